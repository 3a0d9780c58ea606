// Per lane: id = group * 64 + local x; x = in[id]. Lanes 2 and 5 of the register holding x are overwritten with
// scalar values and read back into scalars. out[id] = {77, 99}.
  s_lshl_b32 s20, s16, 6
  v_add_i32 v1, vcc, s20, v0
  v_lshlrev_b32 v2, 2, v1
  buffer_load_dword v3, v2, s[0:3], 0 offen
  s_waitcnt vmcnt(0)
  s_movk_i32 s21, 77
  s_movk_i32 s22, 99
  v_writelane_b32 v3, s21, 2
  v_writelane_b32 v3, s22, 5
  v_readlane_b32 s23, v3, 2
  v_readlane_b32 s24, v3, 5
  v_mov_b32 v4, s23
  v_mov_b32 v5, s24
  v_lshlrev_b32 v8, 3, v1
  buffer_store_dword v4, v8, s[4:7], 0 offen
  buffer_store_dword v5, v8, s[4:7], 0 offen offset:4
  s_endpgm
