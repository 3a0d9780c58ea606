// An index add into a register that is neither the vertex nor the instance index.
v_add_i32 v1, vcc, s12, v1
s_setpc_b64 s[0:1]
