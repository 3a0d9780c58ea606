// Hardware vertex shader: a constant position and parameter 0.
v_mov_b32 v1, 1.0
exp pos0 v1, v1, v1, v1 done
exp param0 v1, v1, v1, v1
s_endpgm
