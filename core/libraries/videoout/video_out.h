// The console's video-out library (libSceVideoOut) on the GPU side.
// TEMPORARY: least form until the library is built: RegisterLib registers no symbols and creates no video-out driver.
#pragma once

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::VideoOut {

// Registers the library's entry points into the GPU-side symbol registry.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

}  // namespace Libraries::VideoOut
