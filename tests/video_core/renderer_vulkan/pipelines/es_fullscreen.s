// Export shader: the full-target triangle of vs_fullscreen, its position stored to the export ring (s[0:3]).
.include "fullscreen_position.inc"
buffer_store_dword v1, off, s[0:3], 0 offset:0 glc slc
buffer_store_dword v2, off, s[0:3], 0 offset:4 glc slc
buffer_store_dword v3, off, s[0:3], 0 offset:8 glc slc
buffer_store_dword v4, off, s[0:3], 0 offset:12 glc slc
s_endpgm
