// Pass-through hull shader of a triangle patch (registers as in hs_tri): the input control points go on unchanged.
// Every invocation writes the same factors and one patch constant, dword 1 of the patch constant area, which in
// this configuration is addressed from the output base.
s_buffer_load_dwordx4 s[20:23], s[4:7], 0x0     // input stride, output stride, output term, output base
v_bfe_u32 v2, v1, 0, 8                           // relative patch id
s_waitcnt lgkmcnt(0)
v_mul_u32_u24 v3, s22, v2
v_add_i32 v3, vcc, s23, v3
v_mov_b32 v4, 0.5
ds_write_b32 v3, v4 offset:4
v_mov_b32 v10, 3.0
v_mov_b32 v11, 3.0
v_mov_b32 v12, 3.0
v_mov_b32 v13, 1.0
v_mul_u32_u24 v14, 16, v2
buffer_store_dwordx4 v[10:13], v14, s[0:3], s16 offen
s_endpgm
