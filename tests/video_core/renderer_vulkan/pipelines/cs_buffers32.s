// Compute shader: the thread index stored through each of 32 V#s of the table at s[0:1].
.set buffers, 32
.include "cs_buffers.inc"
