// Per lane: id = group * 64 + local x; x = in[id] (a signed integer).
// out[id] = {x < 10 ? x : 64, x > 0 ? 1 : 0 (written under EXEC), 5 * x (uniform loop), 3 * (x & 7) (loop whose
// lanes leave at different trips)}.
  s_lshl_b32 s20, s16, 6
  v_add_i32 v1, vcc, s20, v0
  v_lshlrev_b32 v2, 2, v1
  buffer_load_dword v3, v2, s[0:3], 0 offen
  s_waitcnt vmcnt(0)
  v_cmp_gt_i32 vcc, 10, v3
  v_cndmask_b32 v4, 64, v3, vcc
  v_mov_b32 v5, 0
  v_cmp_lt_i32 vcc, 0, v3
  s_and_saveexec_b64 s[24:25], vcc
  s_cbranch_execz positive_done
  v_mov_b32 v5, 1
positive_done:
  s_mov_b64 exec, s[24:25]
  s_mov_b32 s26, 0
  v_mov_b32 v6, 0
uniform_loop:
  v_add_i32 v6, vcc, v6, v3
  s_add_u32 s26, s26, 1
  s_cmp_lt_u32 s26, 5
  s_cbranch_scc1 uniform_loop
  v_and_b32 v9, 7, v3
  v_mov_b32 v10, 0
  s_mov_b64 s[28:29], exec
lane_loop:
  v_cmp_lt_u32 vcc, 0, v9
  s_and_b64 exec, exec, vcc
  s_cbranch_execz lane_done
  v_add_i32 v10, vcc, 3, v10
  v_subrev_i32 v9, vcc, 1, v9
  s_branch lane_loop
lane_done:
  s_mov_b64 exec, s[28:29]
  v_lshlrev_b32 v8, 4, v1
  buffer_store_dword v4, v8, s[4:7], 0 offen
  buffer_store_dword v5, v8, s[4:7], 0 offen offset:4
  buffer_store_dword v6, v8, s[4:7], 0 offen offset:8
  buffer_store_dword v10, v8, s[4:7], 0 offen offset:12
  s_endpgm
