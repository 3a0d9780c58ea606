// G-buffer pixel shader of the world-fixed wall: a checker of the perspective-interpolated parameter 0 (x, y) cells,
// t = fract((floor(x) + floor(y)) / 2) x 2, as albedo (0.15 + 0.7 t, 0.5, 0.85 - 0.7 t, 1) in target 0; targets 1 to 4
// get fixed normal, material and lighting words.
v_interp_p1_f32 v2, v0, attr0.x
v_interp_p2_f32 v2, v1, attr0.x
v_interp_p1_f32 v3, v0, attr0.y
v_interp_p2_f32 v3, v1, attr0.y
v_floor_f32 v2, v2
v_floor_f32 v3, v3
v_add_f32 v2, v2, v3
v_mul_f32 v2, 0.5, v2
v_fract_f32 v2, v2
v_add_f32 v2, v2, v2
v_mov_b32 v6, 0x3e19999a
v_madmk_f32 v4, v2, 0x3f333333, v6
v_mov_b32 v7, 0x3f59999a
v_madmk_f32 v6, v2, 0xbf333333, v7
v_mov_b32 v5, 0.5
v_mov_b32 v7, 1.0
v_mov_b32 v8, 0
exp mrt0 v4, v5, v6, v7 vm
exp mrt1 v5, v5, v7, v7 vm
exp mrt2 v8, v5, v5, v7 vm
exp mrt3 v8, v8, v8, v8 vm
exp mrt4 v7, v5, v8, v7 done vm
s_endpgm
