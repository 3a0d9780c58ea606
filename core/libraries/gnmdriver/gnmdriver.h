// The console's GPU driver library (libSceGnmDriver) on the GPU side: its registration, the process-wide command
// processor and presenter, and the two entry points that need the game's SDK version. The entry points live by
// family in gnm_submission, gnm_compute_queues, gnm_builders, gnm_shader_builders, gnm_init_sequences, gnm_events
// and gnm_queries; gnm_exports binds them to their NIDs.
#pragma once

#include <cstdint>
#include <memory>

namespace Core::Loader {
class SymbolsResolver;
}
namespace AmdGpu {
class Liverpool;
}
namespace Vulkan {
class DisplayPresenter;
}

namespace Libraries::GnmDriver {

// The one command processor and the one presenter, created by RegisterLib; read by the video-out library. No exit
// handler destroys them: the GPU and present threads use them until the process ends, and the presenter reads
// tables that the exit handlers of a host exit() would destroy first. Whoever resets them (tests do) resets the
// presenter first: it keeps a pointer to the command processor.
extern std::unique_ptr<AmdGpu::Liverpool>& liverpool;
extern std::unique_ptr<Vulkan::DisplayPresenter>& presenter;

// Creates the command processor and the presenter (the window must exist), reads the game's SDK version, connects
// the GPU-idle interrupt to the submission lock and registers every entry point. Runs once, before guest code can
// call the library.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

// The context-default builder and slice size of the game's SDK version.
std::int32_t sceGnmDrawInitToDefaultContextStateInternalCommand(std::uint32_t* cmdbuf, std::uint32_t size);
std::uint32_t sceGnmDrawInitToDefaultContextStateInternalSize();

}  // namespace Libraries::GnmDriver
