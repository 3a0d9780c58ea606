// Fetch shader of the moving object: the clip position and parameter 0 of vertex v0 through the two V#s at dwords 0
// and 4 of the table at s[4:5], loaded clear of the constant buffer's V# in s[8:11].
s_load_dwordx4 s[20:23], s[4:5], 0x0
s_load_dwordx4 s[24:27], s[4:5], 0x4
s_waitcnt lgkmcnt(0)
buffer_load_format_xyzw v[4:7], v0, s[20:23], 0 idxen
buffer_load_format_xyzw v[8:11], v0, s[24:27], 0 idxen
s_waitcnt vmcnt(0)
s_setpc_b64 s[0:1]
