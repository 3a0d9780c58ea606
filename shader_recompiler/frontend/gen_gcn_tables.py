#!/usr/bin/env python3
"""Generates the GCN opcode list and the seventeen instruction-format tables from the operation names.

Usage: gen_gcn_tables.py gcn_opcodes.txt OUTDIR

Writes OUTDIR/gcn_opcodes.inc (one GCN_OPCODE(NAME, value) line per named operation) and
OUTDIR/gcn_format_tables.inc (one constexpr row array per encoding). Every row follows from its name by the rules
below; the few operations whose rows differ from those rules are listed by name.
"""
import re
import sys

# name, opcode base, number of format rows
ENCODINGS = [
    ("SOP2", 0, 45), ("SOPK", 45, 22), ("SOP1", 67, 54), ("SOPC", 121, 17), ("SOPP", 138, 27),
    ("VOPC", 165, 248), ("VOP2", 413, 59), ("VOP1", 473, 86), ("VOP3", 559, 883), ("VINTRP", 1583, 3),
    ("SMRD", 1586, 32), ("DS", 1618, 256), ("MUBUF", 1874, 114), ("MTBUF", 1988, 8), ("MIMG", 1996, 112),
    ("EXP", 2108, 1), ("VOP3P", 2109, 35),
]

CATEGORY = {"ScalarALU": 1, "ScalarMemory": 2, "VectorALU": 3, "VectorMemory": 4, "FlowControl": 5,
            "DataShare": 6, "VectorInterpolation": 7, "Export": 8, "DebugProfile": 9}
TYPES = ["Undefined", "Any", "U16", "U32", "U64", "I16", "I32", "I64", "F16", "F32", "F64"]

ENCODING_CATEGORY = {
    "SOP2": "ScalarALU", "SOPK": "ScalarALU", "SOP1": "ScalarALU", "SOPC": "ScalarALU", "SOPP": "FlowControl",
    "VOPC": "VectorALU", "VOP2": "VectorALU", "VOP1": "VectorALU", "VOP3": "VectorALU", "VOP3P": "VectorALU",
    "SMRD": "ScalarMemory", "VINTRP": "VectorInterpolation", "DS": "DataShare", "MUBUF": "VectorMemory",
    "MTBUF": "VectorMemory", "MIMG": "VectorMemory", "EXP": "Export",
}
FLOW_CONTROL = {"S_GETPC_B64", "S_SETPC_B64", "S_SWAPPC_B64", "S_CBRANCH_JOIN", "S_SETVSKIP", "S_CBRANCH_I_FORK",
                "S_GETREG_B32", "S_SETREG_B32", "S_SETREG_IMM32_B32", "S_CBRANCH_G_FORK", "DS_GWS_BARRIER"}
DEBUG_PROFILE = {"S_INCPERFLEVEL", "S_DECPERFLEVEL", "S_TTRACEDATA"}
UNDEFINED_CATEGORY = {"S_RFE_B64", "S_MOV_FED_B32", "S_SETHALT", "S_CBRANCH_CDBGSYS", "S_CBRANCH_CDBGUSER",
                      "S_CBRANCH_CDBGSYS_OR_USER", "S_CBRANCH_CDBGSYS_AND_USER", "V_MOV_FED_B32", "V_CLREXCP",
                      "V_QSAD_U8", "V_MQSAD_U8", "DS_WRITE_B96", "DS_WRITE_B128", "DS_CONDXCHG32_RTN_B128",
                      "DS_READ_B96", "DS_READ_B128"}

# Named operations whose rows carry no operand types, so that decoding them stops.
UNTYPED = {"S_CBRANCH_G_FORK", "S_CBRANCH_I_FORK", "S_GETREG_REGRD_B32", "S_CBRANCH_JOIN", "S_MOV_REGRD_B32",
           "S_SETVSKIP", "S_SETKILL", "V_CMP_LT_U16", "V_SUBREV_F16", "V_CLREXCP", "V_LOG_LEGACY_F32",
           "V_EXP_LEGACY_F32", "S_DCACHE_INV", "DS_NOP", "DS_GWS_SEMA_RELEASE_ALL", "DS_GWS_INIT", "DS_GWS_SEMA_V",
           "DS_GWS_SEMA_BR", "DS_GWS_SEMA_P", "DS_GWS_BARRIER", "DS_WRITE_B96", "DS_WRITE_B128",
           "DS_CONDXCHG32_RTN_B128", "DS_READ_B96", "DS_READ_B128", "BUFFER_WBINVL1_SC", "BUFFER_WBINVL1",
           "IMAGE_SAMPLE_CD_CL", "IMAGE_SAMPLE_C_CD", "IMAGE_SAMPLE_C_CD_CL", "IMAGE_SAMPLE_CD_O",
           "IMAGE_SAMPLE_CD_CL_O", "IMAGE_SAMPLE_C_CD_O", "IMAGE_SAMPLE_C_CD_CL_O"}
# The same, for the promoted rows of the three-operand encoding only.
UNTYPED_VOP3 = {"V_CMP_EQ_U16", "V_CMP_LE_U16", "V_CMP_GT_U16", "V_CMP_NE_U16", "V_CMP_GE_U16", "V_NOP",
                "V_CVT_F32_UBYTE0", "V_CVT_F32_UBYTE1", "V_CVT_F32_UBYTE2", "V_CVT_F32_UBYTE3", "V_TRUNC_F64",
                "V_CEIL_F64", "V_RNDNE_F64", "V_FLOOR_F64"}

# Type words of operation names, and the operand type each stands for.
TYPE_WORDS = {"B8": "U32", "U8": "U32", "I8": "I32", "I4": "I32", "B16": "U16", "U16": "U16", "I16": "I16",
              "F16": "F16", "B32": "U32", "U32": "U32", "I32": "I32", "F32": "F32", "U24": "U32", "I24": "I32",
              "B64": "U64", "U64": "U64", "I64": "I64", "F64": "F64"}

# Three-operand-only operations with two sources (all others have three).
VOP3_TWO_SOURCES = {"V_LSHL_B64", "V_LSHR_B64", "V_ASHR_I64", "V_ADD_F64", "V_MUL_F64", "V_MIN_F64", "V_MAX_F64",
                    "V_LDEXP_F64", "V_MUL_LO_U32", "V_MUL_HI_U32", "V_MUL_LO_I32", "V_MUL_HI_I32",
                    "V_TRIG_PREOP_F64", "V_ADD_NC_U16", "V_LSHRREV_B16", "V_ASHRREV_I16", "V_ADD_NC_I16",
                    "V_SUB_NC_I16", "V_SUB_CO_U32", "V_LSHLREV_B16"}
# Two-operand operations that read a third source once promoted (a select mask or a carry-in).
VOP2_THIRD_SOURCE = {"V_CNDMASK_B32", "V_ADDC_U32", "V_SUBB_U32", "V_SUBBREV_U32"}


def name_types(name):
    """(source type, destination type) from the type words of a name: with two or more, the first names the result
    and the last the sources (V_CVT_F32_F16, S_BCNT1_I32_B64, V_MAD_U64_U32)."""
    words = [TYPE_WORDS[w] for w in name.split("_")[1:] if w in TYPE_WORDS]
    if not words:
        return "U32", "U32"
    if len(words) == 1:
        if name.startswith("V_CVT_"):  # V_CVT_F32_UBYTE0: the source is a dword of bytes
            return "U32", words[0]
        return words[0], words[0]
    return words[-1], words[0]


def memory_atomic_types(name):
    wide = name.endswith("_X2")
    if any(k in name for k in ("_SMIN", "_SMAX")):
        t = "I64" if wide else "I32"
    elif any(k in name for k in ("_FCMPSWAP", "_FMIN", "_FMAX")):
        t = "F64" if wide else "F32"
    else:
        t = "U64" if wide else "U32"
    return t, t


def types_of(enc, name):
    if enc == "SOPP":
        return "Any", "Any"
    if enc == "SMRD":
        if name.startswith("S_BUFFER_LOAD"):
            return "F32", "F32"
        if name == "S_MEMTIME":
            return "Any", "U64"
        return "U32", "U32"
    if enc == "VINTRP":
        return "F32", "F32"
    if enc == "EXP":
        return "F32", "Any"
    if enc in ("MUBUF", "MTBUF", "MIMG"):
        if "_ATOMIC_" in name:
            return memory_atomic_types(name)
        if name.startswith(("IMAGE_SAMPLE", "IMAGE_GATHER4", "IMAGE_GET_LOD")):
            return "F32", "F32"
        if name == "IMAGE_GET_RESINFO":
            return "U32", "U32"
        return "U32", "F32"
    return name_types(name)


def source_count(enc, name, raw):
    if enc in ("SOP2", "SOPC"):
        return 2
    if enc in ("SOPK", "SOPP"):
        return 0
    if enc == "SOP1":
        return 0 if name == "S_GETPC_B64" else 1
    if enc == "VOPC":
        return 2
    if enc == "VOP2":
        return 2
    if enc == "VOP1":
        return 0 if name in ("V_NOP", "V_CLREXCP") else 1
    if enc == "VOP3":
        if raw < 256:
            return 2
        if raw < 316:
            return 3 if name in VOP2_THIRD_SOURCE else 2
        if 384 <= raw < 470:
            return source_count("VOP1", name, raw - 384)
        return 2 if name in VOP3_TWO_SOURCES else 3
    if enc == "VOP3P":
        return 3 if name.startswith(("V_PK_MAD", "V_PK_FMA", "V_MAD_MIX")) else 2
    if enc == "VINTRP":
        return 1
    if enc == "SMRD":
        return 0 if name in ("S_MEMTIME", "S_DCACHE_INV") else 1
    if enc == "DS":
        return 3
    return 4  # MUBUF, MTBUF, MIMG, EXP


def group_of(enc, name):
    """Family numbers. Only 50 (scalar loads) and 53 (formatted buffer accesses) are relied upon."""
    if enc == "SMRD":
        return 51 if name in ("S_MEMTIME", "S_DCACHE_INV") else 50
    if enc == "MTBUF" or name.startswith(("BUFFER_LOAD_FORMAT", "BUFFER_STORE_FORMAT")):
        return 53
    if enc == "MUBUF":
        return 54 if "_ATOMIC_" in name else 52
    if enc == "MIMG":
        if name.startswith(("IMAGE_SAMPLE", "IMAGE_GATHER4", "IMAGE_GET_LOD")):
            return 56
        return 57 if "_ATOMIC_" in name else 55
    if enc == "DS":
        return 59
    if enc == "EXP":
        return 78
    if enc == "VINTRP":
        return 77
    if name in DEBUG_PROFILE:
        return 79
    if enc == "SOPP":
        return {"S_NOP": 45, "S_WAITCNT": 44}.get(name, 43 if name == "S_ENDPGM" or "BRANCH" in name else 46)
    if name.startswith("S_"):
        if name in ("S_GETPC_B64", "S_SETPC_B64", "S_SWAPPC_B64", "S_RFE_B64") or "BRANCH" in name:
            return 43
        if name.startswith(("S_GETREG", "S_SETREG")):
            return 48
        if name.startswith(("S_MOV", "S_CMOV")):
            return 3
        if name.startswith(("S_BCNT", "S_FF0", "S_FF1", "S_FLBIT")):
            return 8
        if name.endswith("_SAVEEXEC_B64"):
            return 11
        if name.startswith(("S_CMP", "S_BITCMP")):
            return 6
        if name.startswith(("S_AND", "S_OR", "S_XOR", "S_NAND", "S_NOR", "S_XNOR", "S_NOT")):
            return 5
        if name.startswith(("S_LSHL", "S_LSHR", "S_ASHR", "S_BFM", "S_BFE", "S_BREV", "S_BITSET")):
            return 7
        return 2
    if enc == "VOP3P":
        return 20
    if name.startswith(("V_CMP", "V_CMPX", "V_CMPS")):
        return 27
    if name == "V_CNDMASK_B32":
        return 18
    if name in ("V_MAD_U64_U32", "V_MAD_I64_I32"):
        return 35
    if name.startswith(("V_READLANE", "V_WRITELANE", "V_READFIRSTLANE", "V_MBCNT", "V_MOVREL")):
        return 23
    if name.startswith("V_CVT_") or name.startswith("V_FREXP"):
        return 39
    src, _ = name_types(name)
    return 21 if src.startswith("F") else 22


def row(enc, name, raw, vop3_promoted=False):
    category = ENCODING_CATEGORY[enc]
    if name in FLOW_CONTROL:
        category = "FlowControl"
    elif name in DEBUG_PROFILE:
        category = "DebugProfile"
    cat = 0 if name in UNDEFINED_CATEGORY else CATEGORY[category]
    src, dst = types_of(enc, name)
    if name in UNTYPED or (vop3_promoted and name in UNTYPED_VOP3):
        src = dst = "Undefined"
    return (group_of(enc, name), cat, source_count(enc, name, raw), 1, TYPES.index(src), TYPES.index(dst))


def read_opcodes(source):
    """{encoding: {raw op: name}} in the order of the file."""
    names = {}
    enc = None
    for line in open(source):
        line = line.split("#")[0].strip()
        if not line:
            continue
        if re.fullmatch(r"[A-Z0-9]+", line):
            enc = line
            names[enc] = {}
            continue
        raw, name = line.split()
        names[enc][int(raw)] = name
    return names


def main():
    source, outdir = sys.argv[1], sys.argv[2]
    names = read_opcodes(source)

    bases = {e: b for e, b, _ in ENCODINGS}
    with open(f"{outdir}/gcn_opcodes.inc", "w") as out:
        out.write("// Generated by gen_gcn_tables.py from gcn_opcodes.txt: GCN_OPCODE(name, value).\n")
        for e, base, _ in ENCODINGS:
            for raw, name in sorted(names[e].items()):
                out.write(f"GCN_OPCODE({name}, {base + raw})\n")

    tables = {}
    for e, base, count in ENCODINGS:
        rows = []
        for raw in range(count):
            if e == "VOP3":
                if raw < 248:
                    name, src_enc, src_raw = names["VOPC"].get(raw), "VOPC", raw
                elif 256 <= raw < 316:
                    name, src_enc, src_raw = names["VOP2"].get(raw - 256), "VOP2", raw - 256
                elif 384 <= raw < 470:
                    name, src_enc, src_raw = names["VOP1"].get(raw - 384), "VOP1", raw - 384
                else:
                    name, src_enc, src_raw = names["VOP3"].get(raw), "VOP3", raw
                if name is None:
                    rows.append((0,) * 6)
                    continue
                r = row(src_enc, name, src_raw, vop3_promoted=True)
                if src_enc != "VOP3":
                    r = r[:2] + (source_count("VOP3", name, raw),) + r[3:]
                rows.append(r)
                continue
            name = names[e].get(raw)
            rows.append(row(e, name, raw) if name else (0,) * 6)
        tables[e] = rows

    with open(f"{outdir}/gcn_format_tables.inc", "w") as out:
        out.write("// Generated by gen_gcn_tables.py from gcn_opcodes.txt: {group, category, src_count, dst_count, "
                  "src_type, dst_type} per raw op.\n")
        for e, _, count in ENCODINGS:
            out.write(f"inline constexpr std::array<InstructionFormatRow, {count}> InstructionFormat{e}{{{{\n")
            for r in tables[e]:
                out.write("    {%d, %d, %d, %d, %d, %d},\n" % r)
            out.write("}};\n")


if __name__ == "__main__":
    main()
