// The copy shader of gs_emit: position x and y from the ring.
s_mov_b32 vcc_hi, 0x12345
s_movk_i32 s0, 0x0
s_movk_i32 s1, 0x100
buffer_load_dword v4, v0, s[4:7], s0 offen
buffer_load_dword v5, v0, s[4:7], s1 offen
s_waitcnt vmcnt(0)
exp pos0 v4, v5, v5, v4 done
s_endpgm
