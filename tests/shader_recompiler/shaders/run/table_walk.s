// The V#s of both buffers come from a table whose address is in s[0:1].
// Per lane: id = group * 64 + local x; x = in[id] (an integer). out[id] = {x + id, x * 3}.
  s_load_dwordx4 s[4:7], s[0:1], 0x0
  s_load_dwordx4 s[8:11], s[0:1], 0x4
  s_lshl_b32 s20, s16, 6
  v_add_i32 v1, vcc, s20, v0
  v_lshlrev_b32 v2, 2, v1
  s_waitcnt lgkmcnt(0)
  buffer_load_dword v3, v2, s[4:7], 0 offen
  s_waitcnt vmcnt(0)
  v_add_i32 v4, vcc, v3, v1
  v_mul_lo_i32 v5, v3, 3
  v_lshlrev_b32 v8, 3, v1
  buffer_store_dword v4, v8, s[8:11], 0 offen
  buffer_store_dword v5, v8, s[8:11], 0 offen offset:4
  s_endpgm
