// Pixel shader: lanes whose interpolated attribute is negative are killed before the colour export.
v_interp_p1_f32 v2, v0, attr0.x
v_interp_p2_f32 v2, v1, attr0.x
v_cmpx_le_f32 vcc, 0, v2
s_cbranch_execnz live
exp null off, off, off, off done vm
s_endpgm
live:
exp mrt0 v2, v2, v2, v2 done vm
s_endpgm
