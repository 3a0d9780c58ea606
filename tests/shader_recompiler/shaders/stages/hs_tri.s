// Hull shader of a triangle patch, one invocation per output control point. v0 holds the patch id, v1 the
// relative patch id (bits 0-7) and the control point id (bits 8-12); s[0:3] is the V# of the factor buffer, s[4:7]
// that of the tessellation constants, s16 the factor buffer base.
s_buffer_load_dwordx4 s[20:23], s[4:7], 0x0     // input stride, output stride, output term, output base
s_buffer_load_dword s24, s[4:7], 0x5            // patch constant base
v_bfe_u32 v2, v1, 0, 8                           // relative patch id
v_bfe_u32 v3, v1, 8, 5                           // control point id
s_waitcnt lgkmcnt(0)
// Input control point: relative patch * (3 * input stride) + control point * input stride.
s_mul_i32 s25, s20, 3
v_mul_u32_u24 v4, s25, v2
v_mad_u32_u24 v4, v3, s20, v4
ds_read_b64 v[5:6], v4
ds_read_b32 v7, v4 offset:16
// Output control point: relative patch * term + base + control point * output stride.
v_mul_u32_u24 v8, s22, v2
v_add_i32 v8, vcc, s23, v8
v_mad_u32_u24 v8, v3, s21, v8
s_waitcnt lgkmcnt(0)
v_add_f32 v7, 1.0, v7
ds_write_b64 v8, v[5:6]
ds_write_b32 v8, v7 offset:16
s_barrier
// Control point 0 copies dword 4 of output control point 2 to patch constant dword 1 and writes the three edge
// factors and the interior factor of its patch.
v_cmp_eq_u32 vcc, 0, v3
s_and_saveexec_b64 s[26:27], vcc
s_cbranch_execz done
s_lshl_b32 s28, s21, 1
v_mul_u32_u24 v9, s22, v2
v_add_i32 v9, vcc, s23, v9
v_add_i32 v9, vcc, s28, v9
ds_read_b32 v9, v9 offset:16
v_mov_b32 v15, s24
s_waitcnt lgkmcnt(0)
ds_write_b32 v15, v9 offset:4
v_mov_b32 v10, 4.0
v_mov_b32 v11, 4.0
v_mov_b32 v12, 4.0
v_mov_b32 v13, 2.0
v_mul_u32_u24 v14, 16, v2
buffer_store_dwordx4 v[10:13], v14, s[0:3], s16 offen
done:
s_or_b64 exec, exec, s[26:27]
s_endpgm
