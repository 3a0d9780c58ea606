// TEMPORARY, tests only: the GPU driver library's two owning pointers, until its registration lands on this branch.
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/interim/presenter.h"
#include "video_core/amdgpu/liverpool.h"

namespace Libraries::GnmDriver {
std::unique_ptr<AmdGpu::Liverpool> liverpool;
std::unique_ptr<Vulkan::Presenter> presenter;
}  // namespace Libraries::GnmDriver
