// Embedded pixel shader 0: exports zero to colour target 0 as packed halves.
s_mov_b32 vcc_hi, 3
v_mov_b32 v0, 0
v_cvt_pkrtz_f16_f32 v0, v0, v0
s_nop 0
exp mrt0 v0, v0, v0, v0 done compr vm
s_endpgm
