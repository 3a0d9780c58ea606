// Geometry shader: reads the position of each of the triangle's three vertices from the export ring (s[0:3]),
// component c at ring offset c * 256 (the scalar offset), and emits it through the geometry ring (s[4:7]),
// component c of output vertex k at byte c * 12 + k * 4, where the copy shader reads it.
.macro emit_vertex offset_reg, at
buffer_load_dword v10, \offset_reg, s[0:3], 0 offen glc slc
buffer_load_dword v11, \offset_reg, s[0:3], s8 offen glc slc
buffer_load_dword v12, \offset_reg, s[0:3], s9 offen glc slc
buffer_load_dword v13, \offset_reg, s[0:3], s10 offen glc slc
s_waitcnt vmcnt(0)
buffer_store_dword v10, off, s[4:7], 0 offset:\at glc slc
buffer_store_dword v11, off, s[4:7], 0 offset:\at+12 glc slc
buffer_store_dword v12, off, s[4:7], 0 offset:\at+24 glc slc
buffer_store_dword v13, off, s[4:7], 0 offset:\at+36 glc slc
s_sendmsg sendmsg(MSG_GS, GS_OP_EMIT, 0)
.endm
s_movk_i32 s8, 0x100
s_movk_i32 s9, 0x200
s_movk_i32 s10, 0x300
// The vertex offsets of a triangle arrive in v0, v1 and v3, counting vertices.
v_lshlrev_b32 v0, 2, v0
v_lshlrev_b32 v1, 2, v1
v_lshlrev_b32 v3, 2, v3
emit_vertex v0, 0
emit_vertex v1, 4
emit_vertex v3, 8
s_sendmsg sendmsg(MSG_GS_DONE, GS_OP_NOP)
s_endpgm
