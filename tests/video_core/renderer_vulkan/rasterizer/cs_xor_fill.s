// Compute shader: as cs_format_fill, with the value's first word replaced by the exclusive or of its first two.
buffer_load_dwordx4 v[1:4], off, s[0:3], 0
s_waitcnt vmcnt(0)
v_xor_b32 v1, v1, v2
buffer_store_format_xyzw v[1:4], v0, s[4:7], 0 idxen
s_endpgm
