// A shader with an instruction the translator does not handle.
s_mov_b32 vcc_hi, 0x12345678
s_lshr_b64 s[4:5], s[0:1], s2
s_endpgm
