// Compute shader: thread v0 copies element v0 of the formatted buffer whose V# is in user data s[0:3] into the
// formatted buffer whose V# is in s[4:7].
buffer_load_format_x v1, v0, s[0:3], 0 idxen
s_waitcnt vmcnt(0)
buffer_store_format_x v1, v0, s[4:7], 0 idxen
s_endpgm
