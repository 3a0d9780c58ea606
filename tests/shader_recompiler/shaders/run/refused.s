// An instruction the translator does not handle: the system stops the shader.
  s_lshr_b64 s[4:5], s[0:1], s2
  s_endpgm
