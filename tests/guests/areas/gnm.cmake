# The GPU driver library driving the GPU front half, booted: two frames of submissions and flips with their fences and
# events. No native build: what it checks is the GPU layer's.
zeltor_add_guest(gnm_frame SOURCES gnm_frame.c VERSIONS 5)
