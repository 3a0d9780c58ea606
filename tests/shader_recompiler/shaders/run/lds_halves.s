// Per lane: id = group * 64 + local x; x = in[id]. Every lane writes the low half of x to LDS halfword (local x);
// after a barrier it reads halfword 63 - local x. out[id] = {in[group * 64 + 63 - local x] & 0xFFFF}.
  s_lshl_b32 s20, s16, 6
  v_add_i32 v1, vcc, s20, v0
  v_lshlrev_b32 v2, 2, v1
  buffer_load_dword v3, v2, s[0:3], 0 offen
  v_lshlrev_b32 v4, 1, v0
  s_waitcnt vmcnt(0)
  ds_write_b16 v4, v3
  s_waitcnt lgkmcnt(0)
  s_barrier
  v_sub_i32 v5, vcc, 63, v0
  v_lshlrev_b32 v5, 1, v5
  ds_read_u16 v7, v5
  s_waitcnt lgkmcnt(0)
  v_lshlrev_b32 v8, 2, v1
  buffer_store_dword v7, v8, s[4:7], 0 offen
  s_endpgm
