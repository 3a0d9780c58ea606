// A loaded register exported to target 20, which is neither a position nor a parameter (hand-encoded export).
s_mov_b32 vcc_hi, 0x12345
buffer_load_dword v4, v0, s[4:7], 0 offen
.long 0xF8000141, 0x00000004
s_endpgm
