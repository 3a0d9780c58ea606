// Export shader (the vertex stage ahead of a geometry shader): the position and parameter 0 of vertex v0 from the
// buffer whose V# is in s[0:3], written to the ES-GS ring at dwords 0-3 and 4-7 of the vertex; the parameter's w
// scaled by user-data register s4.
s_mov_b32 vcc_hi, 0x1e5000
v_lshlrev_b32 v1, 5, v0
buffer_load_dwordx4 v[2:5], v1, s[0:3], 0 offen
buffer_load_dwordx4 v[6:9], v1, s[0:3], 0 offen offset:16
s_waitcnt vmcnt(0)
v_mul_f32 v9, s4, v9
buffer_store_dword v2, off, s[4:7], 0 offset:0 glc slc
buffer_store_dword v3, off, s[4:7], 0 offset:4 glc slc
buffer_store_dword v4, off, s[4:7], 0 offset:8 glc slc
buffer_store_dword v5, off, s[4:7], 0 offset:12 glc slc
buffer_store_dword v6, off, s[4:7], 0 offset:16 glc slc
buffer_store_dword v7, off, s[4:7], 0 offset:20 glc slc
buffer_store_dword v8, off, s[4:7], 0 offset:24 glc slc
buffer_store_dword v9, off, s[4:7], 0 offset:28 glc slc
s_endpgm
