// Parameters 0 and 3 from two ring loads 0x400 bytes apart.
s_mov_b32 vcc_hi, 0x12345
s_movk_i32 s0, 0x0
s_movk_i32 s1, 0x400
buffer_load_dword v4, v0, s[4:7], s0 offen
buffer_load_dword v5, v0, s[4:7], s1 offen
s_waitcnt vmcnt(0)
v_mov_b32 v6, 1.0
exp pos0 v6, v6, v6, v6 done
exp param0 v4, off, off, off
exp param3 off, v5, off, off
s_endpgm
