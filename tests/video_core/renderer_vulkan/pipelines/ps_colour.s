// Pixel shader: (1, 0, 0.5, 1) to target 0.
v_mov_b32 v0, 1.0
v_mov_b32 v1, 0
v_mov_b32 v2, 0.5
exp mrt0 v0, v1, v2, v0 done vm
s_endpgm
