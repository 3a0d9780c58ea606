// A loop whose back edge goes to the first instruction, with a counter read before it is written.
entry:
s_add_u32 s26, s26, 1
s_cmp_lt_u32 s26, 4
s_cbranch_scc1 entry
s_endpgm
