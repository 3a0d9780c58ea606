/*
 * Brings the library up and owns its process-wide command processor and presenter. RegisterLib
 * exports the entry points last, once the objects, the SDK version and the interrupt handler they
 * rely on are in place. The two context-default calls pass the recorded version on to functions
 * that choose by it.
 */
#include "core/libraries/gnmdriver/gnmdriver.h"

#include "common/env.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "core/libraries/gnmdriver/gnm_builders.h"
#include "core/libraries/gnmdriver/gnm_exports.h"
#include "core/libraries/gnmdriver/gnm_init_sequences.h"
#include "core/libraries/gnmdriver/gnm_queries.h"
#include "core/libraries/gnmdriver/gnm_submission.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/videoout/video_out.h"
#include "core/memory.h"
#include "core/platform/irq_controller.h"
#include "video_core/renderer_vulkan/presentation/display_presenter.h"
#include "gpu/shim/bridge.h"
#include "gpu/shim/window.h"
#include "video_core/amdgpu/liverpool.h"

namespace Libraries::GnmDriver {

// The holders themselves live on the heap, so that no static destructor is registered for them.
std::unique_ptr<AmdGpu::Liverpool>& liverpool = *new std::unique_ptr<AmdGpu::Liverpool>;
std::unique_ptr<Vulkan::DisplayPresenter>& presenter = *new std::unique_ptr<Vulkan::DisplayPresenter>;

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    LOG_INFO("Lib.GnmDriver", "Initializing presenter");
    // The presenter is handed a raw pointer to the command processor, so this object has to exist
    // first.
    liverpool = std::make_unique<AmdGpu::Liverpool>();
    presenter = Vulkan::CreatePresenter(*g_window.load(), liverpool.get());

    std::int32_t version = 0;
    // If the query fails, 0 is recorded whatever it left in version, and the choices that depend
    // on the version are then made for 0.
    sdk_version = Libraries::Kernel::sceKernelGetCompiledSdkVersion(&version) == 0
                      ? static_cast<std::uint32_t>(version)
                      : 0;
    if (EmulatorSettingsImpl::IsCopyGpuBuffers())
        liverpool->ReserveCopyBufferSpace();

    Common::Singleton<Platform::IrqController>::Instance()->Register(Platform::InterruptId::GpuIdle,
                                                                      &ResetSubmissionLock, nullptr);
    // The tessellation-ring query makes the memory manager exist through this hook.
    SetEnsureMemoryManagerHook([] { Core::MemoryManager::Instance(); });
    RegisterExports(sym);
}

std::int32_t sceGnmDrawInitToDefaultContextStateInternalCommand(std::uint32_t* cmdbuf, std::uint32_t size) {
    return DrawInitToDefaultContextStateInternalCommandForSdk(sdk_version, cmdbuf, size);
}

// Selects by the same sdk_version as the builder above, so the size the game reserves and the
// commands written into it belong together.
std::uint32_t sceGnmDrawInitToDefaultContextStateInternalSize() {
    return DrawInitToDefaultContextStateInternalSizeForSdk(sdk_version);
}

}  // namespace Libraries::GnmDriver
