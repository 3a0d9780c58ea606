// The runtime's side of the GPU layer's calls up: its guest memory, time, errno, exit, thread, file and fault
// functions, handed to the bridge.
#pragma once

// Connects them; start-up calls it first, and so does a test that runs GPU-side code over the runtime.
void runtime_connect_gpu();
