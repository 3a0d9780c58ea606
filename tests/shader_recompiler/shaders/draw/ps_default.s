// Pixel shader: input 1 (parameter 0 of the vertex stage) interpolated; input 0 is a default value, its w read as
// the fourth component.
s_mov_b32 vcc_hi, 0x1defa0
v_interp_p1_f32 v2, v0, attr1.x
v_interp_p2_f32 v2, v1, attr1.x
v_interp_p1_f32 v3, v0, attr1.y
v_interp_p2_f32 v3, v1, attr1.y
v_interp_p1_f32 v4, v0, attr1.z
v_interp_p2_f32 v4, v1, attr1.z
v_interp_p1_f32 v5, v0, attr0.w
v_interp_p2_f32 v5, v1, attr0.w
exp mrt0 v2, v3, v4, v5 done vm
s_endpgm
