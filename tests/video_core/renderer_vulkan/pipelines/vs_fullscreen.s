// Hardware vertex shader: vertices 0, 1, 2 at (-1, -1), (3, -1), (-1, 3), covering the target; parameter 0 is one.
v_and_b32 v1, 1, v0
v_and_b32 v2, 2, v0
v_cvt_f32_u32 v1, v1
v_cvt_f32_u32 v2, v2
v_mad_f32 v1, v1, 4.0, -1.0
v_mad_f32 v2, v2, 2.0, -1.0
v_mov_b32 v3, 0
v_mov_b32 v4, 1.0
exp pos0 v1, v2, v3, v4 done
exp param0 v4, v4, v4, v4
s_endpgm
