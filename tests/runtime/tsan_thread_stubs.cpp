// The thread module's bracket around guest code called by the runtime, for the ThreadSanitizer build of the
// synchronisation tests, which leaves the thread module (and its guest address space) out; and the bridge's switch
// reader, which those builds leave out too: it reads the environment at each call.
#include <cstdlib>

#include "gpu/shim/zeltorgpu.h"
#include "runtime/threads.h"

void runtime_thread_enter_guest_callback() {}
void runtime_thread_leave_guest_callback() {}

extern "C" const char* zeltorgpu_switch(const char* name) {
    return std::getenv(name);
}
