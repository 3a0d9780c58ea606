// Every lane applies one atomic of each kind to the accumulator words of buffer 2 (V# in s[8:11]), all lanes on
// the same word per kind. Per lane: id = group * 64 + local x; x = in[id]; h = x * 2654435761.
//   word 0 add x (returns), 1 smin 500 - x, 2 umax h, 3 and ~(1 << (x & 31)), 4 or 1 << (x & 31), 5 xor h,
//   6 swap x (returns), 7 cmpswap x if equal to 0x5A5A5A5A (returns).
// out[id] = {add's old value, swap's old value, cmpswap's old value}.
  s_mov_b32 s21, 0x9e3779b1
  s_mov_b32 s22, 0x5a5a5a5a
  s_lshl_b32 s20, s16, 6
  v_add_i32 v1, vcc, s20, v0
  v_lshlrev_b32 v2, 2, v1
  buffer_load_dword v3, v2, s[0:3], 0 offen
  v_mov_b32 v10, 0
  s_waitcnt vmcnt(0)
  v_mov_b32 v4, v3
  buffer_atomic_add v4, v10, s[8:11], 0 offen glc
  v_sub_i32 v5, vcc, 500, v3
  buffer_atomic_smin v5, v10, s[8:11], 0 offen offset:4
  v_mul_lo_u32 v6, v3, s21
  buffer_atomic_umax v6, v10, s[8:11], 0 offen offset:8
  v_lshl_b32 v7, 1, v3
  v_not_b32 v8, v7
  buffer_atomic_and v8, v10, s[8:11], 0 offen offset:12
  buffer_atomic_or v7, v10, s[8:11], 0 offen offset:16
  buffer_atomic_xor v6, v10, s[8:11], 0 offen offset:20
  v_mov_b32 v9, v3
  buffer_atomic_swap v9, v10, s[8:11], 0 offen offset:24 glc
  v_mov_b32 v12, v3
  v_mov_b32 v13, s22
  buffer_atomic_cmpswap v[12:13], v10, s[8:11], 0 offen offset:28 glc
  s_waitcnt vmcnt(0)
  v_mul_lo_u32 v14, v1, 12
  buffer_store_dword v4, v14, s[4:7], 0 offen
  buffer_store_dword v9, v14, s[4:7], 0 offen offset:4
  buffer_store_dword v12, v14, s[4:7], 0 offen offset:8
  s_endpgm
