// TEMPORARY: least form of the GPU driver library (libSceGnmDriver); see the header.
#include "core/libraries/gnmdriver/gnmdriver.h"

#include "gpu/interim/presenter.h"
#include "gpu/shim/bridge.h"
#include "video_core/amdgpu/liverpool.h"

namespace Libraries::GnmDriver {

std::unique_ptr<AmdGpu::Liverpool> liverpool;
std::unique_ptr<Vulkan::Presenter> presenter;

// Creates the command processor and the presenter; registers no entry points yet.
void RegisterLib(Core::Loader::SymbolsResolver*) {
    liverpool = std::make_unique<AmdGpu::Liverpool>();
    presenter = std::make_unique<Vulkan::Presenter>(*g_window.load(), liverpool.get());
}

}  // namespace Libraries::GnmDriver
