// Compute shader: thread i reads word i of the buffer whose V# is in s[8:11], stores it plus one as word i of the
// buffer at s[12:15], and stores it at texel (i & 7, 0) of mip level i >> 3 of the image whose T# is in s[0:7].
v_lshlrev_b32 v1, 2, v0
buffer_load_dword v2, v1, s[8:11], 0 offen
v_and_b32 v4, 7, v0
v_mov_b32 v5, 0
v_lshrrev_b32 v6, 3, v0
s_waitcnt vmcnt(0)
v_add_i32 v3, vcc, 1, v2
buffer_store_dword v3, v1, s[12:15], 0 offen
image_store_mip v2, v[4:6], s[0:7] dmask:0x1 unorm
s_endpgm
