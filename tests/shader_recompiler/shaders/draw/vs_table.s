// Hardware vertex shader: as vs_buffer, with the buffer's V# loaded from dword 4 of the descriptor table that s[2:3]
// point to.
s_mov_b32 vcc_hi, 0x17ab1e
s_load_dwordx4 s[8:11], s[2:3], 0x4
v_lshlrev_b32 v1, 5, v0
s_waitcnt lgkmcnt(0)
buffer_load_dwordx4 v[2:5], v1, s[8:11], 0 offen
buffer_load_dwordx4 v[6:9], v1, s[8:11], 0 offen offset:16
s_waitcnt vmcnt(0)
v_mul_f32 v9, s4, v9
exp pos0 v2, v3, v4, v5 done
exp param0 v6, v7, v8, v9
s_endpgm
