// The console's GPU driver library (libSceGnmDriver) on the GPU side.
// TEMPORARY: least form until the library is built: RegisterLib registers no symbols and creates no command
// processor or presenter.
#pragma once

#include <memory>

namespace Core::Loader {
class SymbolsResolver;
}
namespace AmdGpu {
class Liverpool;
}
namespace Vulkan {
class Presenter;
}

namespace Libraries::GnmDriver {

// The one command processor and the one presenter, created by RegisterLib; read by the video-out library.
extern std::unique_ptr<AmdGpu::Liverpool> liverpool;
extern std::unique_ptr<Vulkan::Presenter> presenter;

// Registers the library's entry points into the GPU-side symbol registry.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

}  // namespace Libraries::GnmDriver
