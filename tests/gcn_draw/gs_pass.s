// Geometry shader: each vertex of the input triangle (ES-GS ring offsets in v0, v1, v3) read from the ring, dword d
// at scalar offset 256 d, written to the GS-VS ring at 12 d + 4 i for output vertex i, and emitted.
s_mov_b32 vcc_hi, 0x65000
v_lshlrev_b32 v0, 2, v0
v_lshlrev_b32 v1, 2, v1
v_lshlrev_b32 v3, 2, v3
s_movk_i32 s8, 0x0
s_movk_i32 s9, 0x100
s_movk_i32 s10, 0x200
s_movk_i32 s11, 0x300
s_movk_i32 s12, 0x400
s_movk_i32 s13, 0x500
s_movk_i32 s14, 0x600
s_movk_i32 s15, 0x700
buffer_load_dword v16, v0, s[0:3], s8 offen glc slc
buffer_load_dword v17, v0, s[0:3], s9 offen glc slc
buffer_load_dword v18, v0, s[0:3], s10 offen glc slc
buffer_load_dword v19, v0, s[0:3], s11 offen glc slc
buffer_load_dword v20, v0, s[0:3], s12 offen glc slc
buffer_load_dword v21, v0, s[0:3], s13 offen glc slc
buffer_load_dword v22, v0, s[0:3], s14 offen glc slc
buffer_load_dword v23, v0, s[0:3], s15 offen glc slc
s_waitcnt vmcnt(0)
buffer_store_dword v16, off, s[0:3], 0 offset:0 glc slc
buffer_store_dword v17, off, s[0:3], 0 offset:12 glc slc
buffer_store_dword v18, off, s[0:3], 0 offset:24 glc slc
buffer_store_dword v19, off, s[0:3], 0 offset:36 glc slc
buffer_store_dword v20, off, s[0:3], 0 offset:48 glc slc
buffer_store_dword v21, off, s[0:3], 0 offset:60 glc slc
buffer_store_dword v22, off, s[0:3], 0 offset:72 glc slc
buffer_store_dword v23, off, s[0:3], 0 offset:84 glc slc
s_waitcnt vmcnt(0)
s_sendmsg sendmsg(MSG_GS, GS_OP_EMIT, 0)
buffer_load_dword v16, v1, s[0:3], s8 offen glc slc
buffer_load_dword v17, v1, s[0:3], s9 offen glc slc
buffer_load_dword v18, v1, s[0:3], s10 offen glc slc
buffer_load_dword v19, v1, s[0:3], s11 offen glc slc
buffer_load_dword v20, v1, s[0:3], s12 offen glc slc
buffer_load_dword v21, v1, s[0:3], s13 offen glc slc
buffer_load_dword v22, v1, s[0:3], s14 offen glc slc
buffer_load_dword v23, v1, s[0:3], s15 offen glc slc
s_waitcnt vmcnt(0)
buffer_store_dword v16, off, s[0:3], 0 offset:4 glc slc
buffer_store_dword v17, off, s[0:3], 0 offset:16 glc slc
buffer_store_dword v18, off, s[0:3], 0 offset:28 glc slc
buffer_store_dword v19, off, s[0:3], 0 offset:40 glc slc
buffer_store_dword v20, off, s[0:3], 0 offset:52 glc slc
buffer_store_dword v21, off, s[0:3], 0 offset:64 glc slc
buffer_store_dword v22, off, s[0:3], 0 offset:76 glc slc
buffer_store_dword v23, off, s[0:3], 0 offset:88 glc slc
s_waitcnt vmcnt(0)
s_sendmsg sendmsg(MSG_GS, GS_OP_EMIT, 0)
buffer_load_dword v16, v3, s[0:3], s8 offen glc slc
buffer_load_dword v17, v3, s[0:3], s9 offen glc slc
buffer_load_dword v18, v3, s[0:3], s10 offen glc slc
buffer_load_dword v19, v3, s[0:3], s11 offen glc slc
buffer_load_dword v20, v3, s[0:3], s12 offen glc slc
buffer_load_dword v21, v3, s[0:3], s13 offen glc slc
buffer_load_dword v22, v3, s[0:3], s14 offen glc slc
buffer_load_dword v23, v3, s[0:3], s15 offen glc slc
s_waitcnt vmcnt(0)
buffer_store_dword v16, off, s[0:3], 0 offset:8 glc slc
buffer_store_dword v17, off, s[0:3], 0 offset:20 glc slc
buffer_store_dword v18, off, s[0:3], 0 offset:32 glc slc
buffer_store_dword v19, off, s[0:3], 0 offset:44 glc slc
buffer_store_dword v20, off, s[0:3], 0 offset:56 glc slc
buffer_store_dword v21, off, s[0:3], 0 offset:68 glc slc
buffer_store_dword v22, off, s[0:3], 0 offset:80 glc slc
buffer_store_dword v23, off, s[0:3], 0 offset:92 glc slc
s_waitcnt vmcnt(0)
s_sendmsg sendmsg(MSG_GS, GS_OP_EMIT, 0)
s_sendmsg sendmsg(MSG_GS_DONE, GS_OP_NOP)
s_endpgm
