// The console's video-player library (libSceAvPlayer) on the GPU side: 26 entry points by NID, each a thin check of
// its arguments in front of the player object.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::AvPlayer {

struct Export {
    std::string_view nid;
    std::string_view name;
    const void* function;
};

// The library's entry points in registration order.
std::span<const Export> Exports();

// Registers the library's entry points into the GPU-side symbol registry.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

}  // namespace Libraries::AvPlayer
