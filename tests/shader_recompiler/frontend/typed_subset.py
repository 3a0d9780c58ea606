#!/usr/bin/env python3
"""Writes the lines of the opcode sweep whose operations the decoder accepts (their format rows carry operand
types), for the print and reassemble round trip and the decoder benchmark.

Usage: typed_subset.py opcode_sweep.s OUTFILE
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../shader_recompiler/frontend"))
from gen_gcn_tables import UNTYPED, UNTYPED_VOP3  # noqa: E402

with open(sys.argv[1]) as source, open(sys.argv[2], "w") as out:
    for line in source:
        if line.startswith("//") or "//" not in line:
            continue
        name = line.rsplit("//", 1)[1].strip()
        promoted = line.split()[0].endswith("_e64")
        if name in UNTYPED or (promoted and name in UNTYPED_VOP3):
            continue
        out.write(line)
