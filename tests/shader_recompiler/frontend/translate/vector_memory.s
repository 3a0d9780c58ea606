// Buffer and image memory instructions, one tagged case per line.
buffer_load_dword v5, off, s[8:11], s3 // load_plain
buffer_load_dword v5, v[1:2], s[8:11], s3 idxen offen offset:16 glc slc // load_idx_off
buffer_load_dword v5, v1, s[8:11], 0 offen offset:4095 // load_off_max
buffer_load_dword v5, v1, s[8:11], m0 idxen lds // load_lds_m0
buffer_load_dwordx3 v[5:7], v1, s[8:11], s3 offen // load_x3
buffer_load_format_xy v[5:6], v1, s[8:11], s3 idxen // load_format_xy
tbuffer_load_format_xy v[5:6], v1, s[8:11], dfmt:11, nfmt:7, s3 idxen // tload_format_xy
buffer_load_sbyte v5, v1, s[8:11], s3 offen // load_sbyte
buffer_load_ubyte v5, v1, s[8:11], s3 offen // load_ubyte
buffer_load_sshort v5, v1, s[8:11], s3 offen // load_sshort
buffer_load_ushort v5, v1, s[8:11], s3 offen // load_ushort
buffer_store_dword v5, v1, s[8:11], s3 offen // store_dword
buffer_store_dwordx3 v[5:7], v1, s[8:11], s3 offen // store_x3
buffer_store_format_x v5, v1, s[8:11], s3 idxen // store_format_x
tbuffer_store_format_xy v[5:6], v1, s[8:11], dfmt:4, nfmt:4, s3 idxen // tstore_format_xy
buffer_store_byte v5, v1, s[8:11], s3 offen // store_byte
buffer_store_short v5, v1, s[8:11], s3 offen // store_short
buffer_atomic_add v5, v1, s[8:11], s3 offen // atomic_add
buffer_atomic_add v5, v1, s[8:11], s3 offen glc // atomic_add_glc
buffer_atomic_swap v5, v1, s[8:11], s3 offen glc // atomic_swap
buffer_atomic_cmpswap v[5:6], v1, s[8:11], s3 offen glc // atomic_cmpswap
buffer_atomic_smin v5, v1, s[8:11], s3 offen glc // atomic_smin
buffer_atomic_umin v5, v1, s[8:11], s3 offen glc // atomic_umin
buffer_atomic_smax v5, v1, s[8:11], s3 offen glc // atomic_smax
buffer_atomic_umax v5, v1, s[8:11], s3 offen glc // atomic_umax
buffer_atomic_and v5, v1, s[8:11], s3 offen glc // atomic_and
buffer_atomic_or v5, v1, s[8:11], s3 offen glc // atomic_or
buffer_atomic_xor v5, v1, s[8:11], s3 offen glc // atomic_xor
buffer_atomic_inc v5, v1, s[8:11], s3 offen glc // atomic_inc
buffer_atomic_dec v5, v1, s[8:11], s3 offen // atomic_dec
buffer_atomic_fcmpswap v[5:6], v1, s[8:11], s3 offen glc // atomic_fcmpswap
buffer_atomic_fmin v5, v1, s[8:11], s3 offen glc // atomic_fmin
buffer_atomic_fmax v5, v1, s[8:11], s3 offen // atomic_fmax
buffer_atomic_smin_x2 v[5:6], v1, s[8:11], s3 offen glc // atomic_smin_x2_glc
buffer_atomic_umax_x2 v[5:6], v1, s[8:11], s3 offen // atomic_umax_x2
buffer_atomic_sub v5, v1, s[8:11], s3 offen glc // missing_atomic_sub
buffer_atomic_add_x2 v[5:6], v1, s[8:11], s3 offen glc // missing_atomic_add_x2
image_load v[4:5], v[0:3], s[8:15] dmask:0x9 unorm // image_load_x_w
image_load_mip v[4:7], v[0:3], s[8:15] dmask:0xf da // image_load_mip
image_load v4, v[0:3], s[8:15] dmask:0x1 r128 // image_load_r128
image_load v4, v[254:255], s[8:15] dmask:0x1 // image_load_top
image_store v[4:5], v[0:3], s[8:15] dmask:0x3 unorm // image_store_xy
image_store_mip v[4:5], v[0:3], s[8:15] dmask:0xa // image_store_mip_y_w
image_get_resinfo v[4:6], v0, s[8:15] dmask:0x7 // resinfo_xyz
image_get_resinfo v[4:7], v0, s[8:15] dmask:0xf da // resinfo_xyzw
image_get_lod v[4:7], v[0:3], s[8:15], s[16:19] dmask:0xf // get_lod
image_atomic_add v4, v[0:3], s[8:15] dmask:0x1 // image_atomic_add
image_atomic_swap v4, v[0:3], s[8:15] dmask:0x1 glc da // image_atomic_swap_da
image_atomic_cmpswap v[4:5], v[0:3], s[8:15] dmask:0x3 glc // image_atomic_cmpswap
image_atomic_smin v4, v[0:3], s[8:15] dmask:0x1 glc // image_atomic_smin
image_atomic_umax v4, v[0:3], s[8:15] dmask:0x1 glc // image_atomic_umax
image_atomic_inc v4, v[0:3], s[8:15] dmask:0x1 glc // image_atomic_inc
image_atomic_fmin v4, v[0:3], s[8:15] dmask:0x1 glc // image_atomic_fmin
image_sample v[4:5], v[0:3], s[8:15], s[16:19] dmask:0x5 unorm // sample_x_z
image_sample_c v[4:7], v[0:3], s[8:15], s[16:19] dmask:0xf // sample_c
image_sample_l v4, v[0:3], s[8:15], s[16:19] dmask:0x1 da // sample_l
image_sample_b_o v[4:7], v[0:7], s[8:15], s[16:19] dmask:0xf // sample_b_o
image_sample_c_lz_o v4, v[0:7], s[8:15], s[16:19] dmask:0x1 // sample_c_lz_o
image_sample_d_o v[4:7], v[0:15], s[8:15], s[16:19] dmask:0xf // sample_d_o
image_sample_cd v[4:7], v[0:15], s[8:15], s[16:19] dmask:0xf // sample_cd
image_gather4 v[4:7], v[0:3], s[8:15], s[16:19] dmask:0x4 r128 // gather4_z
image_gather4_c v[4:7], v[0:3], s[8:15], s[16:19] dmask:0x1 // gather4_c
image_gather4_c v[4:7], v[0:3], s[8:15], s[16:19] dmask:0x2 // gather4_c_not_x
image_atomic_sub v4, v[0:3], s[8:15] dmask:0x1 // missing_image_atomic_sub
image_sample_cl v[4:7], v[0:3], s[8:15], s[16:19] dmask:0xf // missing_sample_cl
