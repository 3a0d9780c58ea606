// Embedded pixel shader 1: exports zero to the first two channels of colour target 0.
s_mov_b32 vcc_hi, 3
v_mov_b32 v2, 0
exp mrt0 v2, v2, off, off done vm
s_endpgm
