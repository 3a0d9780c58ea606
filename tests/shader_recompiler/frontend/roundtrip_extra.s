// Operands, modifiers, literals and resolved branches for the print and reassemble round trip.
start:
  s_mov_b32 vcc_hi, 0x12345678
  s_mov_b64 exec, s[2:3]
  s_mov_b32 m0, -1
  s_add_u32 s0, s1, 64
  s_sub_i32 s3, -16, s4
  s_and_b64 vcc, exec, s[4:5]
  s_lshl_b64 s[0:1], s[2:3], 5
  s_cselect_b32 s1, scc, 0.5
  s_movk_i32 s2, 0x7fff
  s_cmpk_eq_u32 s3, 0x8000
  s_cmp_lg_u32 s1, 0xabcdef
  s_bitcmp1_b64 s[2:3], s4
  s_waitcnt vmcnt(0) lgkmcnt(0)
  s_sendmsg sendmsg(MSG_GS_DONE, GS_OP_NOP)
  s_cbranch_scc0 skip
  s_cbranch_execz start
  s_cbranch_vccnz skip
loop:
  s_nop 7
  s_cbranch_execnz loop
skip:
  s_and_saveexec_b64 s[6:7], vcc
  v_add_f32 v1, 0x40490fdb, v2
  v_add_f32_e64 v1, -|v2|, 0.5 clamp div:2
  v_mul_f32_e64 v3, s1, -v4 mul:4
  v_mad_f32 v1, v2, |v3|, -v4 clamp mul:2
  v_fma_f64 v[0:1], -v[2:3], v[4:5], |v[6:7]|
  v_cndmask_b32 v1, v2, v3, vcc
  v_cndmask_b32_e64 v1, v2, v3, s[8:9]
  v_add_i32 v1, vcc, s5, v3
  v_addc_u32_e64 v1, s[10:11], v2, v3, s[12:13]
  v_cmp_lt_f32 vcc, -1.0, v3
  v_cmp_gt_u32_e64 s[14:15], v1, 4.0
  v_cmpx_class_f64_e64 s[0:1], v[2:3], v4
  v_readfirstlane_b32 s9, v200
  v_readlane_b32 s1, v2, 17
  v_mov_b32 v255, src_lds_direct
  v_mov_b32 v1, exec_lo
  v_cvt_f32_i32 v1, vcc_lo
  v_madak_f32 v1, v2, v3, 0x41200000
  v_madmk_f32 v1, -4.0, 0x41200000, v3
  v_mac_f32 v1, 0x3e800000, v2
  v_bfe_u32 v1, v2, 8, 16
  v_mad_u64_u32 v[0:1], vcc, v2, v3, v[4:5]
  v_div_scale_f32 v1, s[2:3], v2, v3, v4
  v_interp_p1_f32 v1, v2, attr31.w
  v_interp_p2_f32 v3, v4, attr0.y
  v_interp_mov_f32 v5, p0, attr7.z
  s_load_dword s5, s[2:3], s7
  s_load_dwordx8 s[8:15], s[4:5], 0xff
  s_buffer_load_dwordx4 s[16:19], s[8:11], 0x12345
  s_memtime s[20:21]
  ds_write_b32 v1, v2 offset:65535
  ds_write2_b32 v1, v2, v6 offset0:4 offset1:8
  ds_read2st64_b64 v[10:13], v1 offset0:1 offset1:255
  ds_add_rtn_u32 v10, v1, v2 offset:16 gds
  ds_swizzle_b32 v10, v1 offset:0x801f
  buffer_load_dword v1, v2, s[4:7], s1 offen offset:4095 glc slc
  buffer_store_dwordx4 v[1:4], v[2:3], s[8:11], 0 addr64
  buffer_load_format_xyzw v[1:4], v[2:3], s[4:7], s3 idxen offen tfe
  buffer_atomic_cmpswap v[1:2], v3, s[4:7], m0 idxen glc
  tbuffer_load_format_xy v[1:2], v2, s[4:7], s1 format:116 offen offset:32
  image_sample_c_lz_o v[1:3], v[10:13], s[4:11], s[12:15] dmask:0x7 unorm da
  image_load v[1:5], v[10:11], s[4:11] dmask:0xf glc slc tfe
  image_gather4_c v[1:4], v[10:13], s[4:11], s[12:15] dmask:0x8
  image_store v1, v10, s[4:11] dmask:0x2 unorm glc
  image_atomic_add v1, v10, s[4:11] dmask:0x1 unorm glc
  exp mrt0 v1, v2, v3, v4 done vm
  exp pos0 off, v2, off, v4 done
  exp param31 v1, off, off, off
  exp mrtz v1, off, v3, off
  exp mrt0 v0, v0, v7, v7 compr
  exp mrtz off, off, v7, v7 done compr
  // Named registers in fixed-width fields, literals for 64-bit operands and shared literals.
  buffer_load_dword v5, off, ttmp[8:11], s3 offset:4095
  image_sample v5, v1, ttmp[4:11], ttmp[8:11] dmask:0x1
  image_load v5, v1, s[8:15] dmask:0x1 r128
  s_load_dword vcc_lo, vcc, s2
  s_load_dwordx2 ttmp[2:3], flat_scratch, 0x1
  s_load_dword s5, tba, s2
  s_buffer_load_dword tma_hi, ttmp[8:11], s2
  s_memtime vcc
  s_or_b64 s[10:11], 0xaf123456, s[4:5]
  v_cmp_eq_u64 vcc, 0xaf123456, v[2:3]
  v_trunc_f64 v[5:6], 0x3f717273
  s_and_b32 s2, 1234, 1234
  v_madak_f32 v0, 0x11213141, v0, 0x11213141
  v_cvt_f64_i32_e64 v[5:6], v1 clamp
  v_cvt_f32_u32_e64 v5, v1 div:2
  v_cvt_f64_i32_e64 v[5:6], src_lds_direct
  s_branch start
  s_endpgm
