// Every way of forming a ring offset, exports of unloaded registers, and a re-export that takes over an offset.
s_mov_b32 vcc_hi, 0x12345
s_movk_i32 s1, 0x8000
s_addk_i32 s1, 0x10
s_lshl_b32 s2, 1, 10
s_bfm_b32 s3, 4, 8
s_mov_b32 s5, 64
s_mov_b32 s6, s5
s_mov_b32 s7, 0x2000
buffer_load_dword v4, v0, s[8:11], s1 offen
buffer_load_dword v5, v0, s[8:11], 0 offen offset:12
buffer_load_dword v6, v0, s[8:11], s6 offen offset:4
buffer_load_dword v7, v0, s[8:11], s2 offen
buffer_load_dword v8, v0, s[8:11], s3 offen
buffer_load_dword v9, v0, s[8:11], s7 offen
s_waitcnt vmcnt(0)
exp pos0 v4, v5, v6, v7 done
exp param1 v8, v9, off, off
exp param2 v9, off, off, off
exp param7 v70, v71, off, off
exp param5 v20, off, off, off
s_endpgm
