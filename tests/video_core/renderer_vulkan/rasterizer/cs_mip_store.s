// Compute shader: thread v0 stores (1, 0, 0, 1) at texel (v0, 0) of level v0 & 3 of the storage image whose T# is
// in user data s[0:7] (a computed level: one binding per level), then at texel (v0, 0) of the storage image whose
// T# is in s[8:15].
v_mov_b32 v1, 0
v_and_b32 v2, 3, v0
v_mov_b32 v3, 1.0
v_mov_b32 v4, 0
v_mov_b32 v5, 0
v_mov_b32 v6, 1.0
image_store_mip v[3:6], v[0:2], s[0:7] dmask:0xf unorm
image_store v[3:6], v[0:1], s[8:15] dmask:0xf unorm
s_endpgm
