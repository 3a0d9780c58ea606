// Parameter interpolation: the two-step interpolation, the parameter moves and inputs past the table.
v_interp_p1_f32 v5, v0, attr3.y // pair
v_interp_p2_f32 v5, v1, attr3.y // pair
v_interp_p1_f32 v5, v0, attr3.w // p1_w
v_interp_p2_f32 v5, v1, attr3.w // p2_w
v_interp_p2_f32 v5, v1, attr3.x // p2_x
v_interp_mov_f32 v5, p0, attr3.y // mov_p0
v_interp_mov_f32 v5, p10, attr3.y // mov_p10
v_interp_mov_f32 v5, p20, attr3.y // mov_p20
v_interp_p2_f32 v5, v9, attr3.y // p2_unknown_barycentric
v_interp_p2_f32 v5, v1, attr32.x // p2_input32
