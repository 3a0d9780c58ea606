// Pixel shader: one constant colour to target 0 and another to target 1.
v_mov_b32 v0, 1.0
v_mov_b32 v1, 0
exp mrt0 v0, v1, v0, v0 vm
exp mrt1 v1, v0, v0, v0 done vm
s_endpgm
