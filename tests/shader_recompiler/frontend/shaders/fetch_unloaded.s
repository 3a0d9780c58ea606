// A descriptor in registers that no scalar load filled and that lie past the user data.
buffer_load_format_x v4, v0, s[20:23], 0 idxen
s_setpc_b64 s[0:1]
