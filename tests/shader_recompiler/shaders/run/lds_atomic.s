// Lane 0 clears LDS word 0; after a barrier every lane adds in[id] to it atomically; after another barrier every
// lane reads it. out[id] = {the sum of in[] over the lane's workgroup}.
  s_lshl_b32 s20, s16, 6
  v_add_i32 v1, vcc, s20, v0
  v_lshlrev_b32 v2, 2, v1
  buffer_load_dword v3, v2, s[0:3], 0 offen
  v_mov_b32 v5, 0
  v_cmp_eq_u32 vcc, 0, v0
  s_and_saveexec_b64 s[24:25], vcc
  ds_write_b32 v5, v5
  s_mov_b64 exec, s[24:25]
  s_waitcnt vmcnt(0) lgkmcnt(0)
  s_barrier
  ds_add_u32 v5, v3
  s_waitcnt lgkmcnt(0)
  s_barrier
  ds_read_b32 v6, v5
  s_waitcnt lgkmcnt(0)
  buffer_store_dword v6, v2, s[4:7], 0 offen
  s_endpgm
