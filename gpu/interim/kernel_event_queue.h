// TEMPORARY: least form of the GPU-side kernel event-queue library's registration, until the event queues are
// built beside the kernel service thread: it registers no symbols.
#pragma once

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {

void RegisterEventQueue(Core::Loader::SymbolsResolver* sym);

}  // namespace Libraries::Kernel
