// A fetch shader whose return is missing.
s_load_dwordx4 s[8:11], s[2:3], 0x4
buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen
s_endpgm
