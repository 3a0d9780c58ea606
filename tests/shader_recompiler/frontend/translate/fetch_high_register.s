// A fetch shader whose one-component load starts at v253: the four registers of its attribute pass v255.
s_load_dwordx4 s[8:11], s[4:5], 0x0
buffer_load_format_x v253, v0, s[8:11], 0 idxen
s_setpc_b64 s[0:1]
