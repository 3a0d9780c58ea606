// Pixel shader: the interpolated parameter's x and y; lanes where y > x leave EXEC and are killed at the export.
s_mov_b32 vcc_hi, 0x1d31ef
v_interp_p1_f32 v2, v0, attr0.x
v_interp_p2_f32 v2, v1, attr0.x
v_interp_p1_f32 v3, v0, attr0.y
v_interp_p2_f32 v3, v1, attr0.y
v_cmpx_le_f32 vcc, v3, v2
exp mrt0 v2, v3, v2, v3 done vm
s_endpgm
