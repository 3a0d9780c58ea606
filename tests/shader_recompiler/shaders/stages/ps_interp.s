// Pixel shader: attribute 0 interpolated at the centre, written to colour target 0.
v_interp_p1_f32 v2, v0, attr0.x
v_interp_p2_f32 v2, v1, attr0.x
v_interp_p1_f32 v3, v0, attr0.y
v_interp_p2_f32 v3, v1, attr0.y
v_mov_b32 v4, 0
v_mov_b32 v5, 1.0
exp mrt0 v2, v3, v4, v5 done vm
s_endpgm
