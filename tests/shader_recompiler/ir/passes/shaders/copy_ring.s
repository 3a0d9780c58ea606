// Four ring loads 0x100 apart: position x and y, parameter 0 y and position export 1 x.
s_mov_b32 vcc_hi, 0x12345
s_movk_i32 s0, 0x0
s_movk_i32 s1, 0x100
s_movk_i32 s2, 0x200
s_movk_i32 s3, 0x300
buffer_load_dword v4, v0, s[4:7], s0 offen
buffer_load_dword v5, v0, s[4:7], s1 offen
buffer_load_dword v6, v0, s[4:7], s2 offen
buffer_load_dword v7, v0, s[4:7], s3 offen
s_waitcnt vmcnt(0)
exp pos0 v4, v5, off, off
exp pos1 v7, off, off, off done
exp param0 off, v6, off, off
s_endpgm
