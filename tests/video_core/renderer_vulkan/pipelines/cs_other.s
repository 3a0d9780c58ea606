// Compute shader: stores one constant through the buffer whose V# is in user data s[0:3].
v_mov_b32 v1, 7
buffer_store_dword v1, off, s[0:3], 0
s_endpgm
