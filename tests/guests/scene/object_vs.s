// Vertex shader of the moving object: its clip position and parameter 0 from the fetch shader at s[2:3], the clip x
// and y moved by w times the NDC offset in the first two floats of the constant buffer whose V# is in s[8:11].
s_swappc_b64 s[0:1], s[2:3]
s_buffer_load_dwordx2 s[16:17], s[8:11], 0x0
s_waitcnt lgkmcnt(0)
v_mad_f32 v4, s16, v7, v4
v_mad_f32 v5, s17, v7, v5
exp pos0 v4, v5, v6, v7 done
exp param0 v8, v9, v10, v11
s_endpgm
