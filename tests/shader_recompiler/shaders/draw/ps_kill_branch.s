// Pixel shader: ps_kill with a branch around the export: a wave whose lanes all leave EXEC exports null with the
// valid mask instead.
s_mov_b32 vcc_hi, 0x1b7a4c
v_interp_p1_f32 v2, v0, attr0.x
v_interp_p2_f32 v2, v1, attr0.x
v_interp_p1_f32 v3, v0, attr0.y
v_interp_p2_f32 v3, v1, attr0.y
v_cmpx_le_f32 vcc, v3, v2
s_cbranch_execnz live
exp null off, off, off, off done vm
s_endpgm
live:
exp mrt0 v2, v3, v2, v3 done vm
s_endpgm
