// Per lane: x = in[local x] (bits). out = {cvt_i32_f32(x), cvt_u32_f32(x), cvt_f32_i32(x), cvt_f32_u32(x),
// cvt_flr_i32_f32(x)}.
  v_lshlrev_b32 v2, 2, v0
  buffer_load_dword v3, v2, s[0:3], 0 offen
  s_waitcnt vmcnt(0)
  v_cvt_i32_f32 v4, v3
  v_cvt_u32_f32 v5, v3
  v_cvt_f32_i32 v6, v3
  v_cvt_f32_u32 v7, v3
  v_cvt_flr_i32_f32 v9, v3
  v_mul_u32_u24 v8, 20, v0
  buffer_store_dword v4, v8, s[4:7], 0 offen
  buffer_store_dword v5, v8, s[4:7], 0 offen offset:4
  buffer_store_dword v6, v8, s[4:7], 0 offen offset:8
  buffer_store_dword v7, v8, s[4:7], 0 offen offset:12
  buffer_store_dword v9, v8, s[4:7], 0 offen offset:16
  s_endpgm
