// Scalar ALU cases: 32-bit forms compute s2 from s0 and s1; the tag after each instruction names its case.
s_add_u32 s2, s0, s1 // add_u32
s_sub_u32 s2, s0, s1 // sub_u32
s_add_i32 s2, s0, s1 // add_i32
s_sub_i32 s2, s0, s1 // sub_i32
s_addc_u32 s2, s0, s1 // addc_u32
s_subb_u32 s2, s0, s1 // subb_u32
s_min_u32 s2, s0, s1 // min_u32
s_min_i32 s2, s0, s1 // min_i32
s_max_u32 s2, s0, s1 // max_u32
s_max_i32 s2, s0, s1 // max_i32
s_cselect_b32 s2, s0, s1 // cselect_b32
s_and_b32 s2, s0, s1 // and_b32
s_andn2_b32 s2, s0, s1 // andn2_b32
s_nand_b32 s2, s0, s1 // nand_b32
s_or_b32 s2, s0, s1 // or_b32
s_xor_b32 s2, s0, s1 // xor_b32
s_lshl_b32 s2, s0, s1 // lshl_b32
s_lshr_b32 s2, s0, s1 // lshr_b32
s_ashr_i32 s2, s0, s1 // ashr_i32
s_bfm_b32 s2, s0, s1 // bfm_b32
s_mul_i32 s2, s0, s1 // mul_i32
s_bfe_u32 s2, s0, s1 // bfe_u32
s_bfe_i32 s2, s0, s1 // bfe_i32
s_absdiff_i32 s2, s0, s1 // absdiff_i32
s_mov_b32 s2, s0 // mov_b32
s_mov_b32 s2, -16 // mov_inline_neg
s_mov_b32 s2, 0x12345678 // mov_literal
s_mov_b32 s2, scc // mov_scc
s_not_b32 s2, s0 // not_b32
s_brev_b32 s2, s0 // brev_b32
s_bcnt1_i32_b32 s2, s0 // bcnt1_b32
s_ff1_i32_b32 s2, s0 // ff1_b32
s_flbit_i32_b32 s2, s0 // flbit_b32
s_bitset0_b32 s2, s0 // bitset0_b32
s_bitset1_b32 s2, s0 // bitset1_b32
s_abs_i32 s2, s0 // abs_i32
s_cmp_eq_u32 s0, s1 // cmp_eq_u32
s_cmp_lg_i32 s0, s1 // cmp_lg_i32
s_cmp_lt_i32 s0, s1 // cmp_lt_i32
s_cmp_lt_u32 s0, s1 // cmp_lt_u32
s_cmp_ge_i32 s0, s1 // cmp_ge_i32
s_cmp_le_u32 s0, s1 // cmp_le_u32
s_bitcmp0_b32 s0, s1 // bitcmp0_b32
s_bitcmp1_b32 s0, s1 // bitcmp1_b32
s_movk_i32 s2, 0x8000 // movk
s_cmovk_i32 s2, 0x7fff // cmovk
s_cmpk_eq_i32 s2, 0xffff // cmpk_eq_i32
s_cmpk_eq_u32 s2, 0xffff // cmpk_eq_u32
s_cmpk_lt_u32 s2, 0xffff // cmpk_lt_u32
s_cmpk_gt_i32 s2, 0xfffe // cmpk_gt_i32
s_addk_i32 s2, 0x1 // addk_i32
s_mulk_i32 s2, 0xfffd // mulk_i32
s_and_b64 s[4:5], s[0:1], s[2:3] // and_b64
s_andn2_b64 s[4:5], s[0:1], s[2:3] // andn2_b64
s_nand_b64 s[4:5], s[0:1], s[2:3] // nand_b64
s_or_b64 s[4:5], s[0:1], s[2:3] // or_b64
s_orn2_b64 s[4:5], s[0:1], s[2:3] // orn2_b64
s_nor_b64 s[4:5], s[0:1], s[2:3] // nor_b64
s_xor_b64 s[4:5], s[0:1], s[2:3] // xor_b64
s_xnor_b64 s[4:5], s[0:1], s[2:3] // xnor_b64
s_lshl_b64 s[4:5], s[0:1], s2 // lshl_b64
s_ashr_i64 s[4:5], s[0:1], s2 // ashr_i64
s_cselect_b64 s[4:5], s[0:1], s[2:3] // cselect_b64
s_mov_b64 s[4:5], s[0:1] // mov_b64
s_mov_b64 s[4:5], -1 // mov_b64_inline
s_not_b64 s[4:5], s[0:1] // not_b64
s_wqm_b64 s[4:5], s[0:1] // wqm_b64
s_bcnt1_i32_b64 s4, s[0:1] // bcnt1_b64
s_ff1_i32_b64 s4, s[0:1] // ff1_b64
s_flbit_i32_b64 s4, s[0:1] // flbit_b64
s_bitset1_b64 s[4:5], s2 // bitset1_b64
s_bitset0_b64 s[4:5], s2 // bitset0_b64
s_bitcmp1_b64 s[0:1], s2 // bitcmp1_b64
s_and_saveexec_b64 s[4:5], s[0:1] // and_saveexec
s_orn2_saveexec_b64 s[4:5], s[0:1] // orn2_saveexec
s_and_saveexec_b64 s[0:1], s[0:1] // saveexec_same_pair
s_mov_b64 exec, s[0:1] // write_exec
s_mov_b64 s[4:5], exec // read_exec
s_mov_b64 vcc, s[0:1] // write_vcc
s_mov_b64 s[4:5], vcc // read_vcc
