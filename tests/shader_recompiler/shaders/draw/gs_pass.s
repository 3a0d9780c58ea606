// Geometry shader: each vertex i of the input triangle (ES-GS ring offsets in v0, v1, v3) read from the ring, dword
// d at scalar offset 256 d, written to the GS-VS ring at 12 d + 4 i and emitted; v[i + i/2] is vertex i's offset.
s_mov_b32 vcc_hi, 0x65000
v_lshlrev_b32 v0, 2, v0
v_lshlrev_b32 v1, 2, v1
v_lshlrev_b32 v3, 2, v3
.irp d, 0, 1, 2, 3, 4, 5, 6, 7
s_movk_i32 s[8+\d], 256*\d
.endr
.irp i, 0, 1, 2
.irp d, 0, 1, 2, 3, 4, 5, 6, 7
buffer_load_dword v[16+\d], v[\i+\i/2], s[0:3], s[8+\d] offen glc slc
.endr
s_waitcnt vmcnt(0)
.irp d, 0, 1, 2, 3, 4, 5, 6, 7
buffer_store_dword v[16+\d], off, s[0:3], 0 offset:12*\d+4*\i glc slc
.endr
s_waitcnt vmcnt(0)
s_sendmsg sendmsg(MSG_GS, GS_OP_EMIT, 0)
.endr
s_sendmsg sendmsg(MSG_GS_DONE, GS_OP_NOP)
s_endpgm
