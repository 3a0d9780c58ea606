// Packed 16-bit and mixed-precision cases: sources in v0, v1, v2, results in v3.
// This generation has no assembler mnemonics for them; each word pair is the encoding that
// llvm-mc -arch=amdgcn -mcpu=gfx1010 gives for the instruction on the line above it, whose layout is the
// console's (that assembler names the mixed-precision multiply-adds v_fma_mix*, with the same opcodes).
; v_pk_mul_lo_u16 v3, v0, v1
.long 0xcc014003, 0x18020300 // mul_lo_u16
; v_pk_add_i16 v3, v0, v1
.long 0xcc024003, 0x18020300 // add_i16
; v_pk_add_i16 v3, v0, v1 clamp
.long 0xcc02c003, 0x18020300 // add_i16_clamp
; v_pk_sub_i16 v3, v0, v1
.long 0xcc034003, 0x18020300 // sub_i16
; v_pk_lshlrev_b16 v3, v0, v1
.long 0xcc044003, 0x18020300 // lshlrev_b16
; v_pk_lshrrev_b16 v3, v0, v1
.long 0xcc054003, 0x18020300 // lshrrev_b16
; v_pk_mad_u16 v3, v0, v1, v2
.long 0xcc094003, 0x1c0a0300 // mad_u16
; v_pk_mad_u16 v3, v0, v1, v2 clamp
.long 0xcc09c003, 0x1c0a0300 // mad_u16_clamp
; v_pk_add_u16 v3, v0, v1
.long 0xcc0a4003, 0x18020300 // add_u16
; v_pk_add_u16 v3, v0, v1 clamp
.long 0xcc0ac003, 0x18020300 // add_u16_clamp
; v_pk_add_u16 v3, v0, v1 op_sel:[1,0] op_sel_hi:[0,1]
.long 0xcc0a4803, 0x10020300 // add_u16_swapped
; v_pk_sub_u16 v3, v0, v1
.long 0xcc0b4003, 0x18020300 // sub_u16
; v_pk_sub_u16 v3, v0, v1 clamp
.long 0xcc0bc003, 0x18020300 // sub_u16_clamp
; v_pk_max_u16 v3, v0, v1
.long 0xcc0c4003, 0x18020300 // max_u16
; v_pk_min_u16 v3, v0, v1
.long 0xcc0d4003, 0x18020300 // min_u16
; v_pk_fma_f16 v3, v0, v1, v2
.long 0xcc0e4003, 0x1c0a0300 // fma_f16
; v_pk_add_f16 v3, v0, v1 op_sel:[1,0] op_sel_hi:[1,0]
.long 0xcc0f4803, 0x08020300 // add_f16_selected
; v_pk_add_f16 v3, v0, v1 clamp
.long 0xcc0fc003, 0x18020300 // add_f16_clamp
; v_pk_mul_f16 v3, v0, v1 neg_lo:[1,0] neg_hi:[0,1]
.long 0xcc104203, 0x38020300 // mul_f16_negated
; v_pk_min_f16 v3, v0, v1
.long 0xcc114003, 0x18020300 // min_f16
; v_pk_max_f16 v3, v0, v1
.long 0xcc124003, 0x18020300 // max_f16
; v_fma_mix_f32 v3, v0, v1, v2 op_sel:[1,0,0] op_sel_hi:[1,0,0]
.long 0xcc200803, 0x0c0a0300 // mix_f32_high_half
; v_fma_mix_f32 v3, v0, v1, v2 op_sel_hi:[1,0,0]
.long 0xcc200003, 0x0c0a0300 // mix_f32_low_half
; v_fma_mix_f32 v3, -v0, v1, |v2|
.long 0xcc200403, 0x240a0300 // mix_f32_modifiers
; v_fma_mix_f32 v3, v0, v1, v2 clamp
.long 0xcc208003, 0x040a0300 // mix_f32_clamp
; v_fma_mixlo_f16 v3, v0, v1, v2 clamp
.long 0xcc218003, 0x040a0300 // mixlo_f16
; v_fma_mixhi_f16 v3, v0, v1, v2 clamp
.long 0xcc228003, 0x040a0300 // mixhi_f16
; v_fma_mixlo_f16 v3, v0, v1, v2 op_sel:[1,0,1] op_sel_hi:[1,1,1]
.long 0xcc216803, 0x1c0a0300 // mixlo_f16_halves
; v_pk_mad_i16 v3, v0, v1, v2
.long 0xcc004003, 0x1c0a0300 // mad_i16
; v_pk_ashrrev_i16 v3, v0, v1
.long 0xcc064003, 0x18020300 // ashrrev_i16
; v_pk_max_i16 v3, v0, v1
.long 0xcc074003, 0x18020300 // max_i16
; v_pk_min_i16 v3, v0, v1
.long 0xcc084003, 0x18020300 // min_i16
