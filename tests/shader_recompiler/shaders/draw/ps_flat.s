// Pixel shader: parameter 0 read flat (the provoking vertex's value), x and y scaled by two constants from the
// buffer whose V# is in s[0:3], and w by user-data register s4.
s_mov_b32 vcc_hi, 0x12abf3
s_buffer_load_dwordx2 s[8:9], s[0:3], 0x0
v_interp_mov_f32 v2, p0, attr0.x
v_interp_mov_f32 v3, p0, attr0.y
v_interp_mov_f32 v4, p0, attr0.z
v_interp_mov_f32 v5, p0, attr0.w
s_waitcnt lgkmcnt(0)
v_mul_f32 v2, s8, v2
v_mul_f32 v3, s9, v3
v_mul_f32 v5, s4, v5
exp mrt0 v2, v3, v4, v5 done vm
s_endpgm
