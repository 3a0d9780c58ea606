// Compute shader: stores the thread index through the buffer whose V# is in user data s[0:3].
v_lshlrev_b32 v1, 2, v0
buffer_store_dword v0, v1, s[0:3], 0 offen
s_endpgm
