// Scalar flow control, messages, scalar memory and the translator's handling of unsupported instructions.
s_nop 0 // pad
s_nop 0 // pad
s_nop 0 // pad
s_nop 0 // pad
s_getpc_b64 s[4:5] // getpc
s_barrier // barrier
s_sendmsg sendmsg(MSG_GS, GS_OP_EMIT, 1) // gs_emit_stream1
s_sendmsg sendmsg(MSG_GS, GS_OP_CUT, 0) // gs_cut
s_sendmsg sendmsg(MSG_GS_DONE, GS_OP_NOP) // gs_done
s_sendmsg sendmsg(MSG_GS, GS_OP_EMIT_CUT, 0) // gs_emit_cut
s_waitcnt vmcnt(0) lgkmcnt(0) // no_ir
s_nop 3 // no_ir
s_setprio 2 // no_ir
s_endpgm // no_ir
s_sleep 1 // sleep
s_load_dwordx4 s[8:11], s[6:7], 0x4 // load_x4
s_buffer_load_dword s12, s[8:11], s1 // buffer_load_reg
s_buffer_load_dwordx2 s[12:13], s[8:11], 0x100 // buffer_load_literal
s_memtime s[4:5] // memtime
s_lshr_b64 s[4:5], s[0:1], s2 // missing
s_add_u32 s6, s0, s1 // missing
s_ttracedata // debug_profile
ds_rsub_u32 v1, v0 // family_unbuilt
s_swappc_b64 s[0:1], s[2:3] // swappc
