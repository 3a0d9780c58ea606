// Pixel shader: texel (0, 0) of the image whose T# is in user data s[0:7], its integer channels over 255, to
// target 0.
v_mov_b32 v0, 0
v_mov_b32 v1, 0
image_load v[2:5], v[0:1], s[0:7] dmask:0xf unorm
s_waitcnt vmcnt(0)
v_cvt_f32_i32 v2, v2
v_cvt_f32_i32 v3, v3
v_cvt_f32_i32 v4, v4
v_cvt_f32_i32 v5, v5
v_mul_f32 v2, 0x3b808081, v2
v_mul_f32 v3, 0x3b808081, v3
v_mul_f32 v4, 0x3b808081, v4
v_mul_f32 v5, 0x3b808081, v5
exp mrt0 v2, v3, v4, v5 done vm
s_endpgm
