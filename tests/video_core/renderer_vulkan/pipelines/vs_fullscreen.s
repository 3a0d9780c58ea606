// Hardware vertex shader: vertices 0, 1, 2 at (-1, -1), (3, -1), (-1, 3), covering the target; parameter 0 is one.
.include "fullscreen_position.inc"
exp pos0 v1, v2, v3, v4 done
exp param0 v4, v4, v4, v4
s_endpgm
