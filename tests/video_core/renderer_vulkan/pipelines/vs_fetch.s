// Hardware vertex shader: calls the fetch shader at s[2:3] for the position and parameter 0 of its vertex.
s_swappc_b64 s[0:1], s[2:3]
exp pos0 v4, v5, v6, v7 done
exp param0 v8, v9, v10, v11
s_endpgm
