// buffer_load_format_x v4, v0, s[104:107], 0 idxen: a resource field past the scalar registers, hand-encoded.
.long 0xE0002000, 0x801A0400
s_setpc_b64 s[0:1]
