// Full-screen pixel shader: the texel under the pixel of the image whose T# is in s[0:7], to target 0. Its inputs
// are the perspective centre (v0, v1) and the pixel's x and y (v2, v3).
v_cvt_u32_f32 v4, v2
v_cvt_u32_f32 v5, v3
image_load v[6:9], v[4:5], s[0:7] dmask:0xf unorm
s_waitcnt vmcnt(0)
exp mrt0 v6, v7, v8, v9 done vm
s_endpgm
