// Hardware vertex shader: the position and parameter 0 of vertex v0 from the buffer whose V# is in s[0:3], one
// 32-byte record per vertex; the parameter's w scaled by user-data register s4.
s_mov_b32 vcc_hi, 0x11445e
v_lshlrev_b32 v1, 5, v0
buffer_load_dwordx4 v[2:5], v1, s[0:3], 0 offen
buffer_load_dwordx4 v[6:9], v1, s[0:3], 0 offen offset:16
s_waitcnt vmcnt(0)
v_mul_f32 v9, s4, v9
exp pos0 v2, v3, v4, v5 done
exp param0 v6, v7, v8, v9
s_endpgm
