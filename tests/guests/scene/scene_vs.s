// Vertex shader: vertex v + s4 of the 32-byte vertices in the buffer whose V# is in s[0:3]: the clip position in the
// first 16 bytes, parameter 0 in the next 16.
v_add_i32 v1, vcc, s4, v0
v_lshlrev_b32 v1, 5, v1
buffer_load_dwordx4 v[2:5], v1, s[0:3], 0 offen
buffer_load_dwordx4 v[6:9], v1, s[0:3], 0 offen offset:16
s_waitcnt vmcnt(0)
exp pos0 v2, v3, v4, v5 done
exp param0 v6, v7, v8, v9
s_endpgm
