// Data-share loads, stores, atomics, swizzles and counters, and the cross-lane register moves.
ds_write2_b32 v1, v2, v3 offset0:1 offset1:2 // write2
ds_write2st64_b32 v1, v2, v3 offset0:1 offset1:2 // write2st64
ds_write_b16 v1, v2 offset:2 // write_b16
ds_write_b64 v1, v[2:3] offset:8 // write_b64
ds_write2_b64 v1, v[2:3], v[6:7] offset0:1 offset1:3 // write2_b64
ds_read2st64_b64 v[4:7], v1 offset0:1 // read2st64_b64
ds_read2_b32 v[4:5], v1 offset0:3 offset1:5 // read2_b32
ds_read_b32 v4, v1 offset:0x1234 // read_b32_offset
ds_read_u16 v4, v1 offset:6 // read_u16
ds_read_b64 v[4:5], v1 offset:8 // read_b64
ds_add_u32 v1, v2 // add
ds_add_rtn_u32 v4, v1, v2 // add_rtn
ds_sub_rtn_u32 v4, v1, v2 // sub_rtn
ds_min_i32 v1, v2 // min_i32
ds_min_u32 v1, v2 // min_u32
ds_max_i32 v1, v2 // max_i32
ds_max_rtn_u32 v4, v1, v2 // max_rtn_u32
ds_and_rtn_b32 v4, v1, v2 // and_rtn
ds_or_rtn_b32 v4, v1, v2 // or_rtn
ds_xor_rtn_b32 v4, v1, v2 // xor_rtn
ds_inc_u32 v1, v2 // inc
ds_dec_u32 v1, v2 offset:16 // dec_offset
ds_add_u64 v1, v[2:3] // add_u64
ds_cmpst_b32 v1, v2, v3 // cmpst
ds_cmpst_rtn_b64 v[4:5], v1, v[2:3], v[6:7] // cmpst_rtn_b64
ds_swizzle_b32 v4, v1 offset:swizzle(QUAD_PERM,1,1,1,1) // swizzle_broadcast
ds_swizzle_b32 v4, v1 offset:swizzle(QUAD_PERM,3,2,1,0) // swizzle_reverse
ds_swizzle_b32 v4, v1 offset:0x41f // swizzle_xor
ds_swizzle_b32 v4, v1 offset:0xa0 // swizzle_bitmask_or
ds_swizzle_b32 v4, v1 offset:0x83c // swizzle_bitmask_mixed
ds_append v4 offset:4 // append
ds_consume v4 offset:8 gds // consume
ds_write_b32 v1, v2 gds // write_gds
ds_read_b32 v4, v1 // read_lds
ds_write_b32 v1, v2 offset:256 // fragment_roundtrip
ds_read_b32 v3, v4 offset:256 // fragment_roundtrip
ds_write_b32 v1, v5 offset:512 // fragment_roundtrip
ds_read_b32 v6, v4 offset:512 // fragment_roundtrip
ds_read_b32 v3, v4 offset:256 // fragment_roundtrip
ds_read_b32 v4, v1 offset:4 // fragment_unaligned
ds_write_b64 v1, v[2:3] offset:256 // fragment_b64
ds_min_rtn_i32 v4, v1, v2 // missing
ds_write_b8 v1, v2 // missing
v_readfirstlane_b32 s4, v1 // readfirstlane
v_readlane_b32 s4, v1, s5 // readlane
v_writelane_b32 v2, s4, 33 // writelane
