// G-buffer pixel shader of the moving object: the interpolated parameter 0 as albedo in target 0; targets 1 to 4 get
// the same fixed words as the wall's.
v_interp_p1_f32 v2, v0, attr0.x
v_interp_p2_f32 v2, v1, attr0.x
v_interp_p1_f32 v3, v0, attr0.y
v_interp_p2_f32 v3, v1, attr0.y
v_interp_p1_f32 v4, v0, attr0.z
v_interp_p2_f32 v4, v1, attr0.z
v_mov_b32 v5, 0.5
v_mov_b32 v7, 1.0
v_mov_b32 v8, 0
exp mrt0 v2, v3, v4, v7 vm
exp mrt1 v5, v5, v7, v7 vm
exp mrt2 v8, v5, v5, v7 vm
exp mrt3 v8, v8, v8, v8 vm
exp mrt4 v7, v5, v8, v7 done vm
s_endpgm
