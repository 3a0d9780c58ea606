// A shifted offset formed from a register instead of two inline constants.
s_mov_b32 vcc_hi, 0x12345
s_lshl_b32 s2, s1, 10
s_endpgm
