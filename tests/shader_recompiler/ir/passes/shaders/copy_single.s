// One ring load: no distance between ring offsets to derive the vertex step from.
s_mov_b32 vcc_hi, 0x12345
s_movk_i32 s0, 0x0
buffer_load_dword v4, v0, s[4:7], s0 offen
s_waitcnt vmcnt(0)
exp pos0 v4, off, off, off done
s_endpgm
