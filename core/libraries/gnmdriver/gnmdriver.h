// The console's GPU driver library (libSceGnmDriver) on the GPU side.
// TEMPORARY: least form until the library is built: RegisterLib registers no symbols and creates no command
// processor or presenter.
#pragma once

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::GnmDriver {

// Registers the library's entry points into the GPU-side symbol registry.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

}  // namespace Libraries::GnmDriver
