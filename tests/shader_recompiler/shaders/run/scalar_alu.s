// Per lane: id = group * 64 + local x; x = in[id] (an integer); s8 is given.
// out[id] = {s8 + 100, (s8 << 3) + x, s8 * group, (s8 ^ 0xff) - id, SOPK compares (bit n: compare n holds)}.
  s_lshl_b32 s20, s16, 6
  v_add_i32 v1, vcc, s20, v0
  v_lshlrev_b32 v2, 2, v1
  buffer_load_dword v3, v2, s[0:3], 0 offen
  s_add_u32 s21, s8, 100
  s_lshl_b32 s22, s8, 3
  s_mul_i32 s23, s8, s16
  s_xor_b32 s24, s8, 0xff
  // The SOPK compares against immediates above 0x7fff: a = s8 * 100 (above 0xffff), b = 0xffff, c = 0xffff8000.
  s_mul_i32 s25, s8, 100
  s_mov_b32 s26, 0xffff
  s_movk_i32 s27, 0x8000
  s_mov_b32 s28, 0
  s_cmpk_eq_u32 s26, 0xffff
  s_cselect_b32 s29, 1, 0
  s_or_b32 s28, s28, s29
  s_cmpk_lg_u32 s26, 0xffff
  s_cselect_b32 s29, 2, 0
  s_or_b32 s28, s28, s29
  s_cmpk_gt_u32 s25, 0x8000
  s_cselect_b32 s29, 4, 0
  s_or_b32 s28, s28, s29
  s_cmpk_ge_u32 s25, 0xffff
  s_cselect_b32 s29, 8, 0
  s_or_b32 s28, s28, s29
  s_cmpk_lt_u32 s25, 0x8000
  s_cselect_b32 s29, 16, 0
  s_or_b32 s28, s28, s29
  s_cmpk_le_u32 s26, 0x8000
  s_cselect_b32 s29, 32, 0
  s_or_b32 s28, s28, s29
  s_cmpk_gt_i32 s26, 0xffff
  s_cselect_b32 s29, 64, 0
  s_or_b32 s28, s28, s29
  s_cmpk_eq_i32 s27, 0x8000
  s_cselect_b32 s29, 0x80, 0
  s_or_b32 s28, s28, s29
  s_waitcnt vmcnt(0)
  v_mov_b32 v4, s21
  v_add_i32 v5, vcc, s22, v3
  v_mov_b32 v6, s23
  v_sub_i32 v7, vcc, s24, v1
  v_mov_b32 v9, s28
  v_mul_u32_u24 v8, 20, v1
  buffer_store_dword v4, v8, s[4:7], 0 offen
  buffer_store_dword v5, v8, s[4:7], 0 offen offset:4
  buffer_store_dword v6, v8, s[4:7], 0 offen offset:8
  buffer_store_dword v7, v8, s[4:7], 0 offen offset:12
  buffer_store_dword v9, v8, s[4:7], 0 offen offset:16
  s_endpgm
