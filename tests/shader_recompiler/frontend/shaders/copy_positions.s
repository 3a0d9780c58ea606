// Positions only: two ring loads, the second one exported to three components.
s_mov_b32 vcc_hi, 0x12345
s_movk_i32 s0, 0x0
buffer_load_dword v4, v0, s[4:7], s0 offen
s_movk_i32 s0, 0x100
buffer_load_dword v5, v0, s[4:7], s0 offen
s_waitcnt vmcnt(0)
exp pos0 v4, v5, v5, v5 done
s_endpgm
