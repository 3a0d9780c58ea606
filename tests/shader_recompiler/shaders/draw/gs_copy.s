// The copy shader of gs_pass: dword d of the emitted vertex from the GS-VS ring at scalar offset 192 d, exported
// as the position (dwords 0-3) and parameter 0 (dwords 4-7).
s_mov_b32 vcc_hi, 0xc0b1
.irp d, 0, 1, 2, 3, 4, 5, 6, 7
s_movk_i32 s0, 192*\d
buffer_load_dword v[4+\d], v0, s[4:7], s0 offen
.endr
s_waitcnt vmcnt(0)
exp pos0 v4, v5, v6, v7 done
exp param0 v8, v9, v10, v11
s_endpgm
