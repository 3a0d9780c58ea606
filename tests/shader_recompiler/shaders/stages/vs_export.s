// Vertex shader: a position built from user data s0 and the vertex index, and one parameter.
v_cvt_f32_u32 v1, v0
v_mov_b32 v2, s0
v_mov_b32 v3, 0
v_mov_b32 v4, 1.0
exp pos0 v1, v2, v3, v4 done
exp param0 v4, v2, v1, v4
s_endpgm
