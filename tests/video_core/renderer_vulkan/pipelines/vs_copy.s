// Copy shader: position components 0..3 of an output vertex at geometry-ring offsets 0, 192, 384 and 576.
s_mov_b32 vcc_hi, 0x1234
buffer_load_dword v4, v0, s[0:3], 0 offen offset:0 glc slc
buffer_load_dword v5, v0, s[0:3], 0 offen offset:192 glc slc
buffer_load_dword v6, v0, s[0:3], 0 offen offset:384 glc slc
buffer_load_dword v7, v0, s[0:3], 0 offen offset:576 glc slc
s_waitcnt vmcnt(0)
exp pos0 v4, v5, v6, v7 done
s_endpgm
