// Compute shader: word i of the buffer whose V# is in s[0:3] becomes i.
v_lshlrev_b32 v1, 2, v0
buffer_store_dword v0, v1, s[0:3], 0 offen
s_endpgm
