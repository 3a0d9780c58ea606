// Hardware vertex shader: calls the fetch shader at s[2:3] for the position and parameter 0 of its vertex; the
// parameter's w scaled by user-data register s6.
s_mov_b32 vcc_hi, 0x1d6dac
s_swappc_b64 s[0:1], s[2:3]
v_mul_f32 v11, s6, v11
exp pos0 v4, v5, v6, v7 done
exp param0 v8, v9, v10, v11
s_endpgm
