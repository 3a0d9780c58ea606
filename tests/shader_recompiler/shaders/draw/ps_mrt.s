// Pixel shader: the interpolated parameter 0 to colour target 0 and its components reversed to colour target 1.
s_mov_b32 vcc_hi, 0x12a846
v_interp_p1_f32 v2, v0, attr0.x
v_interp_p2_f32 v2, v1, attr0.x
v_interp_p1_f32 v3, v0, attr0.y
v_interp_p2_f32 v3, v1, attr0.y
v_interp_p1_f32 v4, v0, attr0.z
v_interp_p2_f32 v4, v1, attr0.z
v_interp_p1_f32 v5, v0, attr0.w
v_interp_p2_f32 v5, v1, attr0.w
exp mrt0 v2, v3, v4, v5
exp mrt1 v5, v4, v3, v2 done vm
s_endpgm
