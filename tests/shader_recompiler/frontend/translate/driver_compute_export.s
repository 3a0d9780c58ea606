// A position export, which only a vertex stage can make, in what the test translates as a compute shader.
exp pos0 v0, v0, v0, v0 done
s_endpgm
