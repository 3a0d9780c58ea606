// Vertex shader: position i = the 16 bytes at 16 i of the buffer whose V# is in s[0:3]; parameter 0 the same.
v_lshlrev_b32 v1, 4, v0
buffer_load_dwordx4 v[2:5], v1, s[0:3], 0 offen
s_waitcnt vmcnt(0)
exp pos0 v2, v3, v4, v5 done
exp param0 v2, v3, v4, v5
s_endpgm
