// Compute shader: loads texel (v0, 0) of the image whose T# is in user data s[0:7] and stores it through the
// buffer whose V# is in s[8:11].
v_mov_b32 v1, 0
image_load v[2:5], v[0:1], s[0:7] dmask:0xf unorm
s_waitcnt vmcnt(0)
v_lshlrev_b32 v6, 4, v0
buffer_store_dwordx4 v[2:5], v6, s[8:11], 0 offen
s_endpgm
