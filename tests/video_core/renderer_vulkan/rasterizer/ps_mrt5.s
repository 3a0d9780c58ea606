// Pixel shader: the colour in user data s[0:3] to targets 0 to 4, as a G-buffer pass writes its five targets.
v_mov_b32 v0, s0
v_mov_b32 v1, s1
v_mov_b32 v2, s2
v_mov_b32 v3, s3
exp mrt0 v0, v1, v2, v3 vm
exp mrt1 v0, v1, v2, v3 vm
exp mrt2 v0, v1, v2, v3 vm
exp mrt3 v0, v1, v2, v3 vm
exp mrt4 v0, v1, v2, v3 done vm
s_endpgm
