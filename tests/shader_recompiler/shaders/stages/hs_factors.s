// Hull shader: stores a tessellation factor to the factor ring.
v_mov_b32 v4, 1.0
buffer_store_dword v4, v0, s[0:3], 0 offen
s_endpgm
