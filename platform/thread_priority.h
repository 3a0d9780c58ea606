// Scheduling priority of the calling thread in five steps around the process's normal priority.
#pragma once

namespace platform {

enum class thread_priority { below_normal, normal, above_normal, highest, time_critical };

// Best effort: false when the host refuses (raising priority needs privilege on Linux). The steps are nice values
// relative to the process's own: +5, 0, -5, -10 and -15.
bool set_thread_priority(thread_priority priority);

// The lowest priority there is for background work: the lowest nice value and the host's idle scheduling class.
// Best effort, false when the host refuses.
bool set_thread_idle();

// Gives every thread of the process that runs below the process's own priority (the idle or batch class, or a
// higher nice value; the graphics driver makes such threads too) the normal class and the process's nice value.
// The process's exit calls it: the last thread out unmaps the whole address space, and a background thread doing
// that on a busy machine takes seconds. True when there was none or each one was lifted (lowering a nice value
// needs privilege on Linux).
bool lift_background_threads();

// The processors of the process's affinity mask (the hardware thread count when it cannot be read), at least 1.
unsigned usable_processors();

}  // namespace platform
