// The console's video-player library (libSceAvPlayer) on the GPU side.
// TEMPORARY: least form until the library is built: RegisterLib registers no symbols.
#pragma once

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::AvPlayer {

// Registers the library's entry points into the GPU-side symbol registry.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

}  // namespace Libraries::AvPlayer
