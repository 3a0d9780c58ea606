// Per lane: id = group * 64 + local x; every lane writes in[id] to LDS word (local x); after a barrier it reads
// words 63 - local x and local x ^ 1. out[id] = {in[group * 64 + 63 - local x], in[group * 64 + (local x ^ 1)]}.
  s_lshl_b32 s20, s16, 6
  v_add_i32 v1, vcc, s20, v0
  v_lshlrev_b32 v2, 2, v1
  buffer_load_dword v3, v2, s[0:3], 0 offen
  v_lshlrev_b32 v4, 2, v0
  s_waitcnt vmcnt(0)
  ds_write_b32 v4, v3
  s_waitcnt lgkmcnt(0)
  s_barrier
  v_sub_i32 v5, vcc, 63, v0
  v_lshlrev_b32 v5, 2, v5
  v_xor_b32 v6, 4, v4
  ds_read_b32 v7, v5
  ds_read_b32 v9, v6
  s_waitcnt lgkmcnt(0)
  v_lshlrev_b32 v8, 3, v1
  buffer_store_dword v7, v8, s[4:7], 0 offen
  buffer_store_dword v9, v8, s[4:7], 0 offen offset:4
  s_endpgm
