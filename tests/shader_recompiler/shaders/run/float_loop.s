// Per lane: id = group * 64 + local x; x = in[id] (a float). A float carried around a uniform loop of four trips:
// out[id] = {x * 0.5 + x + x + x + x, added in that order}.
  s_lshl_b32 s20, s16, 6
  v_add_i32 v1, vcc, s20, v0
  v_lshlrev_b32 v2, 2, v1
  buffer_load_dword v3, v2, s[0:3], 0 offen
  s_waitcnt vmcnt(0)
  v_mul_f32 v6, 0.5, v3
  s_mov_b32 s26, 0
float_loop:
  v_add_f32 v6, v6, v3
  s_add_u32 s26, s26, 1
  s_cmp_lt_u32 s26, 4
  s_cbranch_scc1 float_loop
  v_lshlrev_b32 v8, 2, v1
  buffer_store_dword v6, v8, s[4:7], 0 offen
  s_endpgm
