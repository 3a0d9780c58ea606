// Geometry shader: one vertex written to the GS-VS ring, emitted, then the stream cut.
v_mov_b32 v4, 1.0
buffer_store_dword v4, off, s[0:3], 0 glc slc
buffer_store_dword v4, off, s[0:3], 0 offset:4 glc slc
s_waitcnt vmcnt(0)
s_sendmsg sendmsg(MSG_GS, GS_OP_EMIT, 0)
s_sendmsg sendmsg(MSG_GS_DONE, GS_OP_NOP)
s_endpgm
