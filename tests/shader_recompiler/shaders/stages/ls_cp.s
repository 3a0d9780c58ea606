// Local shader feeding the hull shaders: control point <vertex index> i at (x, y) = 2 * (i & 1, i >> 1) - 1 with
// z 0.25 and w 1, then a vector whose x is -0.5, written to LDS at a stride of 32 bytes.
v_and_b32 v1, 1, v0
v_lshrrev_b32 v2, 1, v0
v_cvt_f32_u32 v1, v1
v_cvt_f32_u32 v2, v2
v_mad_f32 v1, v1, 2.0, -1.0
v_mad_f32 v2, v2, 2.0, -1.0
v_mov_b32 v3, 0.25
v_mov_b32 v4, 1.0
v_mov_b32 v5, -0.5
v_mov_b32 v6, 0
ds_write_b64 v6, v[1:2]
ds_write_b64 v6, v[3:4] offset:8
ds_write_b32 v6, v5 offset:16
s_endpgm
