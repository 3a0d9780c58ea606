// Domain shader of a triangle patch: v0 and v1 hold the tessellation coordinates u and v, v3 the patch id; s[4:7]
// is the V# of the tessellation constants. The position is the barycentric blend of the three output control
// points; its z, and the third component of the parameter after u and v, is a patch constant.
s_buffer_load_dword s8, s[4:7], 0x1             // output stride
s_buffer_load_dwordx2 s[10:11], s[4:7], 0x2     // output term, output base
s_buffer_load_dword s12, s[4:7], 0x5            // patch constant base
s_waitcnt lgkmcnt(0)
v_mul_u32_u24 v4, s10, v3
v_add_i32 v4, vcc, s11, v4                       // control point 0
v_add_i32 v5, vcc, s8, v4                        // control point 1
v_add_i32 v6, vcc, s8, v5                        // control point 2
ds_read_b64 v[7:8], v4
ds_read_b64 v[9:10], v5
ds_read_b64 v[11:12], v6
v_mov_b32 v13, s12
ds_read_b32 v14, v13 offset:4
v_sub_f32 v15, 1.0, v0
v_sub_f32 v15, v15, v1                           // w = 1 - u - v
s_waitcnt lgkmcnt(0)
v_mul_f32 v16, v0, v7
v_mac_f32 v16, v1, v9
v_mac_f32 v16, v15, v11
v_mul_f32 v17, v0, v8
v_mac_f32 v17, v1, v10
v_mac_f32 v17, v15, v12
v_mov_b32 v18, 1.0
exp pos0 v16, v17, v14, v18 done
exp param0 v0, v1, v14, v18
s_endpgm
