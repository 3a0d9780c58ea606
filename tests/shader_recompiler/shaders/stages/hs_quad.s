// Hull shader of a quad patch, one invocation per output control point (registers as in hs_tri, except that with
// the off-chip LDS enabled the factor buffer base is s17). Each control point writes the edge factor and the patch
// constant dword of its own index; control point 0 also writes the two interior factors.
s_buffer_load_dwordx4 s[20:23], s[4:7], 0x0     // input stride, output stride, output term, output base
s_buffer_load_dword s24, s[4:7], 0x5            // patch constant base
v_bfe_u32 v2, v1, 0, 8                           // relative patch id
v_bfe_u32 v3, v1, 8, 5                           // control point id
s_waitcnt lgkmcnt(0)
// Input control point: relative patch * (4 * input stride) + control point * input stride.
s_lshl_b32 s25, s20, 2
v_mul_u32_u24 v4, s25, v2
v_mad_u32_u24 v4, v3, s20, v4
ds_read2_b32 v[5:6], v4 offset1:1
ds_read_b32 v7, v4 offset:8
// Output control point: relative patch * term + base + control point * output stride.
v_mul_u32_u24 v8, s22, v2
v_add_i32 v8, vcc, s23, v8
v_mad_u32_u24 v8, v3, s21, v8
s_waitcnt lgkmcnt(0)
ds_write2_b32 v8, v5, v6 offset1:1
ds_write_b32 v8, v7 offset:8
// Patch constant dword <control point>.
v_lshlrev_b32 v9, 2, v3
v_add_i32 v9, vcc, s24, v9
ds_write_b32 v9, v7
// Edge factor <control point>: the patch's six factors start at relative patch * 24.
v_mov_b32 v10, 3.0
v_mul_u32_u24 v11, 24, v2
v_lshlrev_b32 v12, 2, v3
v_add_i32 v11, vcc, v11, v12
buffer_store_dword v10, v11, s[0:3], s17 offen
v_cmp_eq_u32 vcc, 0, v3
s_and_saveexec_b64 s[26:27], vcc
s_cbranch_execz done
v_mov_b32 v13, 2.0
v_mov_b32 v14, 2.0
v_mul_u32_u24 v15, 24, v2
buffer_store_dwordx2 v[13:14], v15, s[0:3], s17 offen offset:16
done:
s_or_b64 exec, exec, s[26:27]
s_endpgm
