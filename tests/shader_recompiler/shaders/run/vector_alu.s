// Per lane: id = group * 64 + local x; x = in[id] (a float); out[id] = {1.0 + x, x * x, x * 2.0 + (1.0 + x), id * id + 7}.
  s_lshl_b32 s20, s16, 6
  v_add_i32 v1, vcc, s20, v0
  v_lshlrev_b32 v2, 2, v1
  buffer_load_dword v3, v2, s[0:3], 0 offen
  s_waitcnt vmcnt(0)
  v_add_f32 v4, 1.0, v3
  v_mul_f32 v5, v3, v3
  v_mad_f32 v6, v3, 2.0, v4
  v_mad_u32_u24 v8, v1, v1, 7
  v_lshlrev_b32 v7, 4, v1
  buffer_store_dword v4, v7, s[4:7], 0 offen
  buffer_store_dword v5, v7, s[4:7], 0 offen offset:4
  buffer_store_dword v6, v7, s[4:7], 0 offen offset:8
  buffer_store_dword v8, v7, s[4:7], 0 offen offset:12
  s_endpgm
