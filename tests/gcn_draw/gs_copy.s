// The copy shader of gs_pass: dword d of the emitted vertex from the GS-VS ring at scalar offset 192 d, exported
// as the position (dwords 0-3) and parameter 0 (dwords 4-7).
s_mov_b32 vcc_hi, 0xc0b1
s_movk_i32 s0, 0x0
buffer_load_dword v4, v0, s[4:7], s0 offen
s_movk_i32 s0, 0xc0
buffer_load_dword v5, v0, s[4:7], s0 offen
s_movk_i32 s0, 0x180
buffer_load_dword v6, v0, s[4:7], s0 offen
s_movk_i32 s0, 0x240
buffer_load_dword v7, v0, s[4:7], s0 offen
s_movk_i32 s0, 0x300
buffer_load_dword v8, v0, s[4:7], s0 offen
s_movk_i32 s0, 0x3c0
buffer_load_dword v9, v0, s[4:7], s0 offen
s_movk_i32 s0, 0x480
buffer_load_dword v10, v0, s[4:7], s0 offen
s_movk_i32 s0, 0x540
buffer_load_dword v11, v0, s[4:7], s0 offen
s_waitcnt vmcnt(0)
exp pos0 v4, v5, v6, v7 done
exp param0 v8, v9, v10, v11
s_endpgm
