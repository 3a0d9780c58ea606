// Per lane: id = group * 64 + local x; x = in[id] (an integer); s8 is given.
// out[id] = {s8 + 100, (s8 << 3) + x, s8 * group, (s8 ^ 0xff) - id}.
  s_lshl_b32 s20, s16, 6
  v_add_i32 v1, vcc, s20, v0
  v_lshlrev_b32 v2, 2, v1
  buffer_load_dword v3, v2, s[0:3], 0 offen
  s_add_u32 s21, s8, 100
  s_lshl_b32 s22, s8, 3
  s_mul_i32 s23, s8, s16
  s_xor_b32 s24, s8, 0xff
  s_waitcnt vmcnt(0)
  v_mov_b32 v4, s21
  v_add_i32 v5, vcc, s22, v3
  v_mov_b32 v6, s23
  v_sub_i32 v7, vcc, s24, v1
  v_lshlrev_b32 v8, 4, v1
  buffer_store_dword v4, v8, s[4:7], 0 offen
  buffer_store_dword v5, v8, s[4:7], 0 offen offset:4
  buffer_store_dword v6, v8, s[4:7], 0 offen offset:8
  buffer_store_dword v7, v8, s[4:7], 0 offen offset:12
  s_endpgm
