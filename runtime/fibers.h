// Fibers of the console's fiber library.
#pragma once

// The name of the fiber the calling thread runs, or null outside fibers.
const char* runtime_fiber_current();
