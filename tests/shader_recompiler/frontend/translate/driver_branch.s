// A console-style shader: the vcc_hi marker, a conditional block and the end.
s_mov_b32 vcc_hi, 0x12345678
s_cmp_eq_u32 s0, s1
s_cbranch_scc0 skip
s_add_u32 s2, s0, s1
skip:
s_endpgm
