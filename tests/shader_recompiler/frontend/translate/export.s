// Exports to render targets, depth, positions and parameters.
exp mrt0 v1, v2, v3, v4 // mrt0
exp mrt1 v1, v2, v3, v4 // mrt1
exp mrt0 v1, v1, v2, v2 compr // mrt0_compr
exp mrt0 v1, v2, v3, v4 vm // mrt0_vm
exp mrtz v1, off, off, off // mrtz_x
exp mrtz v1, v2, v3, v4 // mrtz_all
exp mrtz v1, v1, v2, v2 compr // mrtz_compr
exp pos0 v1, v2, v3, v4 done vm // pos0
exp pos1 v1, off, off, off // pos1_x
exp pos1 off, v2, off, off // pos1_y
exp pos2 v1, off, off, off // pos2_x
exp param5 v1, off, v3, off // param5
exp null v1, off, off, off // null
exp param0 v1, v1, v2, v2 compr // param_compr
