// The thread module's bracket around guest code called by the runtime, for the ThreadSanitizer build of the
// synchronisation tests, which leaves the thread module (and its guest address space) out.
#include "runtime/threads.h"

void runtime_thread_enter_guest_callback() {}
void runtime_thread_leave_guest_callback() {}
