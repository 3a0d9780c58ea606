# The GPU driver library driving the GPU front half, booted: two frames of submissions and flips with their fences and
# events. No native build: what it checks is the GPU layer's.
# gnm_draw: a triangle and a dispatch drawn by the GPU path, their pixels and words read back.
# pipelines: one frame of 48 graphics pipelines and three compute ones, for the stored pipeline records.
zeltor_add_guest(gnm_frame SOURCES gnm_frame.c VERSIONS 5)
zeltor_add_guest(gnm_draw SOURCES gnm_draw.c VERSIONS 5)
# gnm_draw_frames: the same, then 64 frames over two display buffers, for the profiler and the frame capture.
zeltor_add_guest(gnm_draw_frames SOURCES gnm_draw_frames.c VERSIONS 5)
zeltor_add_guest(pipelines SOURCES pipelines.c VERSIONS 5)
