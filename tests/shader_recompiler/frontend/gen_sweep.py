#!/usr/bin/env python3
"""Writes opcode_sweep.s: one instance of every GCN operation that the LLVM assembler knows for this generation.

Usage: gen_sweep.py gcn_opcodes.txt OUTDIR [llvm-mc]

For each operation (and, for the short vector encodings, its promoted three-operand form as well) a list of
candidate operand lists is tried; the first one llvm-mc accepts goes into the sweep, followed by a comment with the
expected operation name. The names llvm-mc rejects in every form go to console_additions.s, hand-encoded. Rerun this when
gcn_opcodes.txt changes; the outputs are kept in the tree.
"""
import itertools
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../shader_recompiler/frontend"))
from gen_gcn_tables import read_opcodes  # noqa: E402


SHORT_VECTOR = ("VOP1", "VOP2", "VOPC")

# LLVM's spellings of operations whose names differ.
LLVM_NAMES = {"V_QSAD_U8": "V_QSAD_PK_U16_U8", "V_MQSAD_U8": "V_MQSAD_PK_U16_U8"}


def llvm_mnemonic(name):
    name = LLVM_NAMES.get(name, name)
    if name.startswith("V_CMP") and name.endswith(("_I32", "_I64", "_U32", "_U64")):
        name = name.replace("_TRU_", "_T_").replace("_LG_", "_NE_")
    return name.lower()


def sregs(width, first):
    return f"s{first}" if width == 1 else f"s[{first}:{first + width - 1}]"


def vregs(width, first):
    return f"v{first}" if width == 1 else f"v[{first}:{first + width - 1}]"


def scalar_candidates(enc, m):
    if enc == "SOP2":
        out = [f"{sregs(d, 4)}, {sregs(a, 0)}, {sregs(b, 2)}" for d, a, b in itertools.product((1, 2), repeat=3)]
        return out + [f"{sregs(a, 0)}, {sregs(b, 2)}" for a, b in itertools.product((1, 2), repeat=2)]
    if enc == "SOP1":
        out = [f"{sregs(d, 4)}, {sregs(a, 0)}" for d, a in itertools.product((1, 2), repeat=2)]
        return out + ["s[4:5]", "s[0:1]", "s1"]
    if enc == "SOPC":
        return [f"{sregs(a, 0)}, {sregs(b, 2)}" for a, b in itertools.product((1, 2), repeat=2)]
    if enc == "SOPK":
        return ["s5, 0x1234", "s5, hwreg(HW_REG_MODE)", "hwreg(HW_REG_MODE), s5", "hwreg(HW_REG_MODE), 0x1234",
                "s[0:1], 4"]
    if enc == "SOPP":
        return ["", "4", "0x1"]
    return []


def vector_candidates(enc, m):
    widths = (1, 2)
    if enc == "VOP1":
        out = [f"{vregs(d, 1)}, {vregs(a, 2)}" for d, a in itertools.product(widths, repeat=2)]
        return out + ["s1, v2", ""]
    if enc == "VOP2":
        out = [f"{vregs(d, 1)}, {vregs(a, 2)}, {vregs(b, 4)}" for d, a, b in itertools.product(widths, repeat=3)]
        return out + ["v1, vcc, v2, v3", "v1, vcc, v2, v3, vcc", "v1, v2, v3, vcc", "s1, v2, s3", "v1, s2, s3",
                      "v1, s2, 3", "v1, v2, 0x1234, v3", "v1, v2, v3, 0x1234"]
    if enc == "VOPC":
        return [f"vcc, {vregs(a, 2)}, {vregs(b, 4)}" for a, b in itertools.product(widths, repeat=2)]
    if enc == "VOP3e":  # promoted forms of the short encodings
        out = [f"{vregs(d, 1)}, {vregs(a, 2)}" for d, a in itertools.product(widths, repeat=2)]
        out += [f"{vregs(d, 1)}, {vregs(a, 2)}, {vregs(b, 4)}" for d, a, b in itertools.product(widths, repeat=3)]
        out += [f"s[6:7], {vregs(a, 2)}, {vregs(b, 4)}" for a, b in itertools.product(widths, repeat=2)]
        return out + ["v1, s[6:7], v2, v3", "v1, s[6:7], v2, v3, s[8:9]", "v1, v2, v3, s[6:7]", "s1, v2, s3",
                      "v1, s2, 3", "s1, v2", ""]
    if enc == "VOP3":
        out = [f"{vregs(d, 1)}, {vregs(a, 2)}, {vregs(b, 4)}, {vregs(c, 6)}"
               for d, a, b, c in itertools.product(widths, repeat=4)]
        out += [f"{vregs(d, 1)}, {vregs(a, 2)}, {vregs(b, 4)}" for d, a, b in itertools.product(widths, repeat=3)]
        out += [f"{vregs(d, 1)}, s[6:7], {vregs(a, 2)}, {vregs(b, 4)}, {vregs(c, 6)}"
                for d, a, b, c in itertools.product(widths, repeat=4)]
        out += [f"{vregs(d, 1)}, vcc, {vregs(a, 2)}, {vregs(b, 4)}, {vregs(c, 6)}"
                for d, a, b, c in itertools.product(widths, repeat=4)]
        out += ["v[10:13], v[2:3], v4, v[6:9]", "v[0:1], v[2:3], v4, v[6:7]"]
        return out
    return []


def memory_candidates(enc, m):
    if enc == "VINTRP":
        return ["v1, v2, attr0.x", "v1, p10, attr0.x"]
    if enc == "SMRD":
        return [f"{sregs(d, 16)}, {sregs(b, 4)}, 0x4" for d in (1, 2, 4, 8, 16) for b in (2, 4)] + ["s[4:5]", ""]
    if enc == "DS":
        # Registers are numbered by slot (v10 result, v1 address, v2 and v6 data), and only operations that
        # return a value get a result, so that the printer can tell the slots of a template apart.
        returns = "_rtn_" in m or m.startswith(("ds_read", "ds_swizzle", "ds_consume", "ds_append",
                                                "ds_ordered_count"))
        out = []
        for d in (1, 2, 3, 4) if returns else (None,):
            for data in (None, 1, 2, 3, 4):
                for two in (False, True):
                    if two and data is None:
                        continue
                    ops = ([vregs(d, 10)] if d else []) + ["v1"]
                    if data:
                        ops.append(vregs(data, 2))
                        if two:
                            ops.append(vregs(data, 6))
                    out.append(", ".join(ops))
        out += ["v10"] if returns else ["v1 gds", "gds", ""]
        return out
    if enc in ("MUBUF", "MTBUF"):
        tail = " format:[BUF_DATA_FORMAT_32,BUF_NUM_FORMAT_FLOAT]" if enc == "MTBUF" else ""
        return [f"{vregs(d, 1)}, off, s[4:7], s1{tail}" for d in (1, 2, 3, 4)] + [""]
    if enc == "MIMG":
        out = []
        for data, mask in ((1, "0x1"), (2, "0x3"), (4, "0xf"), (4, "0x1")):
            for addr in (1, 2, 3, 4, 8):
                out.append(f"{vregs(data, 1)}, {vregs(addr, 10)}, s[4:11], s[12:15] dmask:{mask}")
                out.append(f"{vregs(data, 1)}, {vregs(addr, 10)}, s[4:11] dmask:{mask}")
                out.append(f"{vregs(data, 1)}, {vregs(addr, 10)}, s[4:11] dmask:{mask} glc")
        return out
    if enc == "EXP":
        return ["mrt0 v1, v2, v3, v4"]
    return []


# Opcode bases, for the raw op numbers of hand-encoded operations.
BASES = {"SOP2": 0, "SOPK": 45, "SOP1": 67, "SOPC": 121, "SOPP": 138, "VOPC": 165, "VOP2": 413, "VOP1": 473,
         "VOP3": 559, "VINTRP": 1583, "SMRD": 1586, "DS": 1618, "MUBUF": 1874, "MTBUF": 1988, "MIMG": 1996,
         "EXP": 2108, "VOP3P": 2109}


def encode(enc, raw):
    """Words of one instance of an operation LLVM cannot assemble, built from the encoding's bit layout."""
    v = lambda r: 256 + r  # a vector register in a 9-bit source field
    if enc == "SOPK":
        return [0xB0000000 | raw << 23 | 5 << 16 | 0x1234]
    if enc == "SOP1":
        return [0xBE800000 | 5 << 16 | raw << 8 | 1]
    if enc == "VOPC":
        return [0x7C000000 | raw << 17 | 2 << 9 | v(1)]
    if enc == "VOP2":
        return [raw << 25 | 3 << 17 | 2 << 9 | v(1)]
    if enc == "VOP1":
        return [0x7E000000 | 3 << 17 | raw << 9 | v(1)]
    if enc == "VOP3":
        return [0xD0000000 | (raw & 0x1FF) << 17 | (raw >> 9) << 16 | 4, v(1) | v(2) << 9 | v(3) << 18]
    if enc == "VOP3P":
        return [0xCC000000 | raw << 16 | 4, v(1) | v(2) << 9 | v(3) << 18]
    if enc == "DS":
        return [0xD8000000 | raw << 18, 1 | 2 << 8 | 6 << 16 | 10 << 24]
    if enc == "MUBUF":
        return [0xE0000000 | raw << 18, 1 << 16 | 0x80 << 24]
    raise ValueError(enc)


def candidates(enc, m):
    return scalar_candidates(enc, m) or vector_candidates(enc, m) or memory_candidates(enc, m)


def main():
    source, outdir = sys.argv[1], sys.argv[2]
    llvm_mc = sys.argv[3] if len(sys.argv) > 3 else "llvm-mc"
    ops = [(enc, name, raw) for enc, table in read_opcodes(source).items() for raw, name in table.items()]

    # (name, form, mnemonic, candidate) per tried line
    trials = []
    for enc, name, _ in ops:
        mnemonic = llvm_mnemonic(name)
        forms = [(enc, mnemonic)]
        if enc in SHORT_VECTOR:
            forms = [(enc, mnemonic + "_e32"), (enc, mnemonic), ("VOP3e", mnemonic + "_e64")]
        for form, mnemonic in forms:
            for cand in candidates(form, mnemonic):
                trials.append((name, form, mnemonic, cand))

    text = "\n".join(f"{mn} {c}".rstrip() for _, _, mn, c in trials) + "\n"
    result = subprocess.run([llvm_mc, "-arch=amdgcn", "-mcpu=bonaire", "-show-encoding"], input=text,
                            capture_output=True, text=True)
    failed = {int(n) for n in re.findall(r"^<stdin>:(\d+):\d+: error", result.stderr, re.M)}

    chosen = {}
    for index, (name, form, mnemonic, cand) in enumerate(trials, start=1):
        if index in failed or (name, form) in chosen:
            continue
        chosen[(name, form)] = f"{mnemonic} {cand}".rstrip()

    accepted_names = {name for name, _ in chosen}
    with open(f"{outdir}/opcode_sweep.s", "w") as out:
        out.write("// One instance of every operation the LLVM assembler accepts for this generation; each line's\n"
                  "// comment is the operation name the decoder must give. Written by gen_sweep.py.\n")
        for enc, name, _ in ops:
            for form in [enc] if enc not in SHORT_VECTOR else [enc, "VOP3e"]:
                if (name, form) in chosen:
                    out.write(f"{chosen[(name, form)]} // {name}\n")
    with open(f"{outdir}/console_additions.s", "w") as out:
        out.write("// The operations LLVM does not assemble for this generation, hand-encoded from their bit layouts;\n"
                  "// each line's comment is the operation name the decoder must give. Written by gen_sweep.py.\n")
        for enc, name, raw in ops:
            if name not in accepted_names:
                words = ", ".join(f"{w:#010x}" for w in encode(enc, raw))
                out.write(f".long {words} // {name}\n")


if __name__ == "__main__":
    main()
