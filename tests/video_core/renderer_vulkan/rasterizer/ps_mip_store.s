// Pixel shader: stores (1, 0, 0, 1) at texel (0, 0) of level v0 & 3 of the storage image whose T# is in user data
// s[4:11] (a computed level: one binding per level), then writes the colour in s[0:3] to target 0.
v_and_b32 v9, 3, v0
v_mov_b32 v7, 0
v_mov_b32 v8, 0
v_mov_b32 v3, 1.0
v_mov_b32 v4, 0
v_mov_b32 v5, 0
v_mov_b32 v6, 1.0
image_store_mip v[3:6], v[7:9], s[4:11] dmask:0xf unorm
v_mov_b32 v0, s0
v_mov_b32 v1, s1
v_mov_b32 v2, s2
v_mov_b32 v3, s3
exp mrt0 v0, v1, v2, v3 done vm
s_endpgm
