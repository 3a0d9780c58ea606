// Compute shader: the thread index stored through each of 31 V#s of the table at s[0:1].
.set buffers, 31
.include "cs_buffers.inc"
