// Compute shader: stores the 16 bytes of the buffer whose V# is in user data s[0:3] as element v0 of the formatted
// buffer whose V# is in s[4:7].
buffer_load_dwordx4 v[1:4], off, s[0:3], 0
s_waitcnt vmcnt(0)
buffer_store_format_xyzw v[1:4], v0, s[4:7], 0 idxen
s_endpgm
