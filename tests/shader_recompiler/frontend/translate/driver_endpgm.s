// The smallest program: only the end.
s_endpgm
