// Vector ALU cases: sources in v0, v1, v2 (pairs v[0:1], v[2:3]), results in v3 (pairs v[4:5]).
v_cndmask_b32 v3, v0, v1, vcc // cndmask_vcc
v_cndmask_b32_e64 v3, v0, v1, s[4:5] // cndmask_pair
v_add_f32_e64 v3, |v0|, -v1 // add_modifiers
v_mul_f32_e64 v3, -v0, v1 clamp mul:2 // mul_output_modifiers
v_mov_b32 v3, 1 // mov_inline_int
v_subrev_f32 v3, v0, v1 // subrev_f32
v_mul_legacy_f32 v3, v0, v1 // mul_legacy
v_mul_f32 v3, v0, v1 // mul_f32
v_min_legacy_f32 v3, v0, v1 // min_legacy
v_max_legacy_f32 v3, v0, v1 // max_legacy
v_mac_f32 v3, v0, v1 // mac
v_madmk_f32 v3, v0, 0x40000000, v1 // madmk
v_madak_f32 v3, v0, v1, 0x40000000 // madak
v_mul_i32_i24 v3, v0, v1 // mul_i24
v_mul_u32_u24 v3, v0, v1 // mul_u24
v_lshr_b32 v3, v0, v1 // lshr
v_lshlrev_b32 v3, v0, v1 // lshlrev
v_ashrrev_i32 v3, v0, v1 // ashrrev
v_bfm_b32 v3, v0, v1 // bfm
v_bcnt_u32_b32 v3, v0, v1 // bcnt
v_mbcnt_lo_u32_b32 v3, v0, v1 // mbcnt_lo
v_mbcnt_hi_u32_b32 v3, v0, v1 // mbcnt_hi
v_xor_b32 v3, v0, v1 // xor
v_ldexp_f32 v3, v0, v1 // ldexp
v_cvt_pkrtz_f16_f32 v3, v0, v1 // pkrtz
v_cvt_pknorm_u16_f32 v3, v0, v1 // pknorm_u16
v_cvt_pk_u16_u32_e64 v3, v0, v1 // pk_u16
v_cvt_off_f32_i4 v3, 8 // cvt_off_inline
v_cvt_off_f32_i4 v3, 0x1f // cvt_off_literal
v_cvt_f32_ubyte2 v3, v0 // ubyte2
v_cvt_rpi_i32_f32 v3, v0 // rpi
v_cvt_flr_i32_f32 v3, v0 // flr
v_cvt_i32_f32 v3, v0 // cvt_i32
v_cvt_u32_f32 v3, v0 // cvt_u32
v_cvt_f32_i32 v3, v0 // cvt_f32_i32
v_cvt_f16_f32 v3, v0 // cvt_f16
v_cvt_f32_f16 v3, v0 // cvt_f32_f16
v_rcp_legacy_f32 v3, v0 // rcp_legacy
v_ffbh_u32 v3, v0 // ffbh_u32
v_ffbh_i32 v3, v0 // ffbh_i32
v_ffbl_b32 v3, v0 // ffbl
v_bfrev_b32 v3, v0 // bfrev
v_fract_f32 v3, v0 // fract
v_rndne_f32 v3, v0 // rndne
v_frexp_exp_i32_f32 v3, v0 // frexp_exp
v_frexp_mant_f32 v3, v0 // frexp_mant
v_mad_f32 v3, v0, v1, v2 // mad
v_mad_i32_i24 v3, v0, v1, v2 // mad_i24
v_bfe_u32 v3, v0, v1, v2 // bfe_u32
v_bfe_i32 v3, v0, v1, v2 // bfe_i32
v_bfi_b32 v3, v0, v1, v2 // bfi
v_min3_f32 v3, v0, v1, v2 // min3_f32
v_med3_f32 v3, v0, v1, v2 // med3_f32
v_med3_i32 v3, v0, v1, v2 // med3_i32
v_max3_u32 v3, v0, v1, v2 // max3_u32
v_sad_u32 v3, v0, v1, v2 // sad
v_sad_u32 v3, 0, v1, v2 // sad_zero
v_cvt_pk_u8_f32 v3, v0, v1, v2 // pk_u8
v_alignbit_b32 v3, v0, v1, v2 // alignbit
v_alignbyte_b32 v3, v0, v1, v2 // alignbyte
v_mul_lo_u32 v3, v0, v1 // mul_lo
v_mul_hi_i32 v3, v0, v1 // mul_hi_i32
v_mul_hi_u32 v3, v0, v1 // mul_hi_u32
v_cubeid_f32 v3, v0, v1, v2 // cubeid
v_cubesc_f32 v3, v0, v1, v2 // cubesc
v_cubema_f32 v3, v0, v1, v2 // cubema
v_cmp_neq_f32 vcc, v0, v1 // cmp_neq_f32
v_cmp_lg_f32 vcc, v0, v1 // cmp_lg_f32
v_cmp_u_f32 vcc, v0, v1 // cmp_u_f32
v_cmp_nge_f32 vcc, v0, v1 // cmp_nge_f32
v_cmp_nlt_f32_e64 s[4:5], v0, v1 // cmp_nlt_f32
v_cmp_lt_i32 vcc, v0, v1 // cmp_lt_i32
v_cmp_lt_u32 vcc, v0, v1 // cmp_lt_u32
v_cmp_ge_f32_e64 s[4:5], v0, v1 // cmp_ge_e64
v_cmpx_gt_f32 vcc, v0, v1 // cmpx_gt_f32
v_cmpx_tru_f32 vcc, v0, v1 // cmpx_tru_f32
v_cmpx_f_u32 vcc, v0, v1 // cmpx_f_u32
v_cmp_eq_u64 vcc, v[0:1], v[2:3] // cmp_eq_u64
v_cmp_lt_f64 vcc, v[0:1], v[2:3] // cmp_lt_f64
v_cmp_nge_f64 vcc, v[0:1], v[2:3] // cmp_nge_f64
v_cmp_class_f32 vcc, v0, v1 // class_register
v_cmp_class_f32_e64 s[4:5], v0, 3 // class_nan
v_cmp_class_f32_e64 s[4:5], v0, 60 // class_negative
v_cmp_class_f32_e64 s[4:5], v0, 64 // class_positive_zero
v_add_i32 v3, vcc, v0, v1 // add_i32
v_add_i32_e64 v3, s[4:5], v0, v1 // add_i32_pair
v_sub_i32 v3, vcc, v0, v1 // sub_i32
v_subrev_i32 v3, vcc, v0, v1 // subrev_i32
v_addc_u32 v3, vcc, v0, v1, vcc // addc_vcc
v_addc_u32_e64 v3, s[4:5], v0, v1, s[6:7] // addc_pair
v_subb_u32 v3, vcc, v0, v1, vcc // subb
v_subbrev_u32 v3, vcc, v0, v1, vcc // subbrev
v_mad_u64_u32 v[4:5], s[6:7], v0, v1, v[2:3] // mad_u64
v_lshl_b64 v[4:5], v[0:1], v2 // lshl_b64
v_ashr_i64 v[4:5], v[0:1], v2 // ashr_i64
v_add_f64 v[4:5], v[0:1], v[2:3] // add_f64
v_fma_f64 v[4:5], v[0:1], v[2:3], v[0:1] // fma_f64
v_cvt_f64_i32 v[4:5], v0 // cvt_f64_i32
v_cvt_i32_f64 v3, v[0:1] // cvt_i32_f64
v_movrels_b32 v3, v10 // movrels
v_movreld_b32 v10, v0 // movreld
v_movrelsd_b32 v11, v10 // movrelsd
v_movrels_b32 v3, v20 // movrels_past_allocated
v_movreld_b32 v20, v0 // movreld_past_allocated
v_cvt_off_f32_i4 v3, v0 // cvt_off_register
v_cmp_o_f32 vcc, v0, v1 // missing
v_nop // nop
// 16-bit operations of the console, hand-encoded: v4 (v3 for the two-operand form) from the halves of v1, v2, v3.
.long 0x64060501 // add_f16
.long 0xd20f0004, 0x040e0501 // lshrrev_b16
.long 0xd20f9004, 0x040e0501 // lshrrev_b16_high
.long 0xd2110004, 0x040e0501 // ashrrev_i16
.long 0xd2af0004, 0x040e0501 // med3_f16
