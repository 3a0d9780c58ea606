// Fetch shader: the clip position of vertex v0 through the V# at dword 0 of the table at s[4:5], and parameter 0 of
// instance v1 (the instance index over step rate 0) through the V# at dword 4.
s_load_dwordx4 s[20:23], s[4:5], 0x0
s_load_dwordx4 s[24:27], s[4:5], 0x4
s_waitcnt lgkmcnt(0)
buffer_load_format_xyzw v[4:7], v0, s[20:23], 0 idxen
buffer_load_format_xyzw v[8:11], v1, s[24:27], 0 idxen
s_waitcnt vmcnt(0)
s_setpc_b64 s[0:1]
