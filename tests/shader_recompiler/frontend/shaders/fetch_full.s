// Two descriptors from one wide load, typed loads with and without a data format, a descriptor held in the user
// data itself, base-vertex and base-instance adds, and a word after the return that must not be decoded.
s_load_dwordx8 s[16:23], s[2:3], 0x10
s_waitcnt lgkmcnt(0)
v_add_i32 v0, vcc, s12, v0
v_add_i32_e64 v3, s[0:1], s13, v3
buffer_load_format_xyz v[4:6], v0, s[16:19], 0 idxen offset:16
tbuffer_load_format_xy v[8:9], v3, s[20:23], 0 format:[BUF_DATA_FORMAT_16_16,BUF_NUM_FORMAT_FLOAT] idxen offset:4
tbuffer_load_format_x v10, v1, s[20:23], 0 format:[BUF_DATA_FORMAT_INVALID,BUF_NUM_FORMAT_FLOAT] idxen
buffer_load_format_x v11, v2, s[8:11], 0 idxen
s_waitcnt vmcnt(0)
s_setpc_b64 s[0:1]
.long 0xDC000000
