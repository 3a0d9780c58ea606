# The GPU layer's bridge, booted: a guest bound to a GPU-side library through the symbol registry, and a guest that
# waits for its window to be closed. No native builds: what they check is the binding and the window.
zeltor_add_guest(gpu_probe SOURCES gpu_probe.c)
zeltor_add_guest(gpu_wait SOURCES gpu_wait.c)
