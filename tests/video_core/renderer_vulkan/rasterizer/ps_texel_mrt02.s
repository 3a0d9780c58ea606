// Pixel shader: texel (63, 63) of the image whose T# is in user data s[4:11] to targets 0 and 2.
v_mov_b32 v0, 63
v_mov_b32 v1, 63
image_load v[2:5], v[0:1], s[4:11] dmask:0xf unorm
s_waitcnt vmcnt(0)
exp mrt0 v2, v3, v4, v5 vm
exp mrt2 v2, v3, v4, v5 done vm
s_endpgm
