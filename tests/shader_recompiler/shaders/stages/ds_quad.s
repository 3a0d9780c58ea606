// Domain shader of a quad patch (registers as in ds_tri): the position is the bilinear blend of the four output
// control points in the order (0,0), (1,0), (0,1), (1,1); its z is the mean of patch constant dwords 2 and 3.
s_buffer_load_dword s8, s[4:7], 0x1             // output stride
s_buffer_load_dwordx2 s[10:11], s[4:7], 0x2     // output term, output base
s_buffer_load_dword s12, s[4:7], 0x5            // patch constant base
s_waitcnt lgkmcnt(0)
v_mul_u32_u24 v4, s10, v3
v_add_i32 v4, vcc, s11, v4                       // control point 0
v_add_i32 v5, vcc, s8, v4                        // control point 1
v_add_i32 v6, vcc, s8, v5                        // control point 2
v_add_i32 v7, vcc, s8, v6                        // control point 3
ds_read2_b32 v[8:9], v4 offset1:1
ds_read2_b32 v[10:11], v5 offset1:1
ds_read2_b32 v[12:13], v6 offset1:1
ds_read2_b32 v[14:15], v7 offset1:1
v_mov_b32 v16, s12
ds_read_b64 v[17:18], v16 offset:8
s_waitcnt lgkmcnt(0)
// Along u on the edges v = 0 and v = 1, then along v.
v_sub_f32 v19, v10, v8
v_mad_f32 v19, v0, v19, v8
v_sub_f32 v20, v14, v12
v_mad_f32 v20, v0, v20, v12
v_sub_f32 v20, v20, v19
v_mad_f32 v19, v1, v20, v19
v_sub_f32 v21, v11, v9
v_mad_f32 v21, v0, v21, v9
v_sub_f32 v22, v15, v13
v_mad_f32 v22, v0, v22, v13
v_sub_f32 v22, v22, v21
v_mad_f32 v21, v1, v22, v21
v_add_f32 v23, v17, v18
v_mul_f32 v23, 0.5, v23
v_mov_b32 v24, 1.0
exp pos0 v19, v21, v23, v24 done
exp param0 v0, v1, v23, v24
s_endpgm
