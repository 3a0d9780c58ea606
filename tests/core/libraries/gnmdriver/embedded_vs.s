// The embedded vertex shader: a rectangle over the screen from the vertex index alone.
// For vertex index v0: x = ((id & 1) << 1) - 1, y = (id & ~1) - 1, as floats; z = 0, w = 1; one parameter of ones.
s_mov_b32 vcc_hi, 7
v_and_b32 v1, 1, v0
v_lshlrev_b32 v1, 1, v1
v_and_b32 v0, -2, v0
v_add_i32 v1, vcc, -1, v1
v_add_i32 v0, vcc, -1, v0
v_cvt_f32_i32 v1, v1
v_cvt_f32_i32 v0, v0
v_mov_b32 v2, 0
v_mov_b32 v3, 1.0
exp pos0 v1, v0, v2, v3 done
exp param0 v3, v3, v3, v3
s_endpgm
