// A fetch shader of three attributes from the descriptor table at s[4:5], and the vertex shader's call of it.
s_load_dwordx4 s[8:11], s[4:5], 0x0
buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen
s_load_dwordx4 s[12:15], s[4:5], 0x4
buffer_load_format_xyzw v[8:11], v0, s[12:15], 0 idxen
s_load_dwordx4 s[16:19], s[4:5], 0x8
buffer_load_format_xyzw v[12:15], v3, s[16:19], 0 idxen
s_setpc_b64 s[0:1]
s_swappc_b64 s[0:1], s[2:3] // call
