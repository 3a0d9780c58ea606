// A ring load whose soffset register holds no known value.
s_mov_b32 vcc_hi, 0x12345
buffer_load_dword v4, v0, s[4:7], s9 offen
s_endpgm
