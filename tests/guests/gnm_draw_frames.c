/* The gnm_draw guest followed by 64 frames of its triangle and dispatch over two display buffers, about 7 s: enough
 * frames for the GPU profiler's report and a frame capture's windows. */
#define GNM_DRAW_FRAMES 64
#include "gnm_draw.c"
