// TEMPORARY: least form; see the header.
#include "gpu/interim/kernel_event_queue.h"

namespace Libraries::Kernel {

void RegisterEventQueue(Core::Loader::SymbolsResolver*) {}

}  // namespace Libraries::Kernel
