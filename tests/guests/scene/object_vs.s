// Vertex shader of the moving object: vertex v of the 32-byte vertices in the buffer whose V# is in s[0:3] (clip
// position, then parameter 0), its clip x and y moved by w times the NDC offset in the first two floats of the
// constant buffer whose V# is in s[4:7].
v_lshlrev_b32 v1, 5, v0
buffer_load_dwordx4 v[2:5], v1, s[0:3], 0 offen
buffer_load_dwordx4 v[6:9], v1, s[0:3], 0 offen offset:16
s_buffer_load_dwordx2 s[8:9], s[4:7], 0x0
s_waitcnt vmcnt(0) lgkmcnt(0)
v_mad_f32 v2, s8, v5, v2
v_mad_f32 v3, s9, v5, v3
exp pos0 v2, v3, v4, v5 done
exp param0 v6, v7, v8, v9
s_endpgm
