// Compute shader: thread v0 copies the 16-byte element v0 of the buffer whose V# is in user data s[0:3] into the
// buffer whose V# is in s[4:7].
buffer_load_dwordx4 v[1:4], v0, s[0:3], 0 idxen
s_waitcnt vmcnt(0)
buffer_store_dwordx4 v[1:4], v0, s[4:7], 0 idxen
s_endpgm
