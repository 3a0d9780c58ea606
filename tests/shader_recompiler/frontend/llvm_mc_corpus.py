#!/usr/bin/env python3
"""The GCN decoder and printer against LLVM's own assembler tests for this GPU generation.

Usage: llvm_mc_corpus.py LLVM_MC GCN_PRINT GCN_OPCODES CORPUS_DIR

CORPUS_DIR holds llvm/test/MC/AMDGPU/ of Debian's llvm-toolchain-14 source package (scripts/bootstrap puts it in
the dependency prefix). Every instruction line of the files assembled for -mcpu=bonaire is assembled with llvm-mc.
An instruction whose name the opcode list holds must decode, print as a mnemonic and reassemble to its own bytes;
so must one that LLVM names by an alias of a listed operation (v_cmp_ne_i64 for V_CMP_LG_I64); any other must be
refused cleanly, as must those listed in EXCEPTIONS. Nothing may crash or hang.
Exits 77 (skipped) when the corpus is absent, 1 on any failure.
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

SKIP = 77

# What the decoder refuses on purpose, each with the reason: a full match on LLVM's mnemonic and, where only one
# form is refused, the encoding family of its bytes. Each entry must match an instruction of the corpus.
UNTYPED = "the format tables name it but give its row no operand types"
EXCEPTIONS = [
    (r"s_cbranch_(g|i)_fork|s_cbranch_join|s_setvskip|s_setkill", None, UNTYPED),
    (r"s_dcache_inv", None, UNTYPED),
    (r"v_clrexcp(_e32|_e64)?|v_(log|exp)_legacy_f32(_e32|_e64)?", None, UNTYPED),
    (r"v_nop(_e64)?|v_cvt_f32_ubyte[0-3](_e64)?", "VOP3", UNTYPED + " in the three-operand encoding"),
    (r"v_(trunc|ceil|rndne|floor)_f64(_e64)?", "VOP3", UNTYPED + " in the three-operand encoding"),
    (r"ds_nop|ds_gws_\w+", None, UNTYPED),
    (r"ds_(read|write)_b(96|128)", None, UNTYPED),
    (r"buffer_wbinvl1(_vol)?", None, UNTYPED + " (BUFFER_WBINVL1, BUFFER_WBINVL1_SC)"),
    (r"image_sample_c_cd\w*|image_sample_cd_\w+", None, UNTYPED),
    (r"flat_\w+", "FLAT", "the tables have no FLAT encoding"),
    (r"s_dcache_inv_vol", "SMRD", "the tables do not name SMRD op 29"),
    (r"image_atomic_rsub", "MIMG", "the tables do not name MIMG op 19"),
]


def family(data):
    """The encoding family of an instruction's bytes, from its first dword."""
    word = int.from_bytes(data[:4], "little")
    if word >> 26 == 0b110111:
        return "FLAT"
    for mask, value, name in [(0xFF800000, 0xBE800000, "SOP1"), (0xFF800000, 0xBF000000, "SOPC"),
                              (0xFF800000, 0xBF800000, "SOPP"), (0xFE000000, 0x7C000000, "VOPC"),
                              (0xFE000000, 0x7E000000, "VOP1"), (0xFC000000, 0xD0000000, "VOP3"),
                              (0xFC000000, 0xD8000000, "DS"), (0xFC000000, 0xE0000000, "MUBUF"),
                              (0xFC000000, 0xE8000000, "MTBUF"), (0xFC000000, 0xF0000000, "MIMG"),
                              (0xFC000000, 0xF8000000, "EXP"), (0xFC000000, 0xC8000000, "VINTRP"),
                              (0xF8000000, 0xC0000000, "SMRD"), (0xF0000000, 0xB0000000, "SOPK"),
                              (0xC0000000, 0x80000000, "SOP2"), (0x80000000, 0x00000000, "VOP2")]:
        if word & mask == value:
            return name
    return "OTHER"


def assemble(llvm_mc, lines, workdir, name):
    """Assembles each line on its own label; returns, per line, its bytes or None when llvm-mc takes it not (an
    error, or a fixup that leaves bytes open)."""
    source = os.path.join(workdir, name + ".s")
    with open(source, "w") as out:
        for i, line in enumerate(lines):
            out.write(f"zc_{i}:\n{line}\n")
    run = subprocess.run([llvm_mc, "-arch=amdgcn", "-mcpu=bonaire", "-show-encoding", source],
                         capture_output=True, text=True, timeout=120)
    result = [None] * len(lines)
    current, failed = None, set()
    for text in run.stdout.splitlines():
        label = re.match(r"zc_(\d+):", text)
        if label:
            current = int(label.group(1))
            continue
        if current is None:
            continue
        if "fixup" in text:
            failed.add(current)
        encoding = re.search(r"; encoding: \[([^\]]*)\]", text)
        if encoding:
            if result[current] is not None:
                failed.add(current)  # more than one instruction for one line
            try:
                result[current] = bytes(int(b, 16) for b in encoding.group(1).split(","))
            except ValueError:
                failed.add(current)
    for i in failed:
        result[i] = None
    return result


def corpus_lines(path):
    """The instruction lines of one corpus file, comments removed."""
    lines = []
    with open(path, errors="replace") as source:
        for raw in source:
            line = raw.split("//")[0].split(";")[0].strip()
            if not line or line.startswith(".") or line.endswith(":") or "=" in line:
                continue
            lines.append(line)
    return lines


def run_print(gcn_print, data, workdir, name):
    """(exit code or 'crash'/'hang', printed lines, standard error) for raw code."""
    path = os.path.join(workdir, name + ".bin")
    with open(path, "wb") as out:
        out.write(data)
    try:
        run = subprocess.run([gcn_print, path], capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        return "hang", [], ""
    code = run.returncode if run.returncode in (0, 2) else "crash"
    return code, run.stdout.splitlines(), run.stderr


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    llvm_mc, gcn_print, opcode_list, corpus = sys.argv[1:]
    files = []
    if os.path.isdir(corpus):
        for root, _, names in os.walk(corpus):
            for name in sorted(names):
                path = os.path.join(root, name)
                if name.endswith(".s") and re.search(r"RUN:.*-mcpu=bonaire", open(path, errors="replace").read()):
                    files.append(path)
    if not files:
        print(f"SKIP: the llvm-mc corpus is not in {corpus} (scripts/bootstrap installs it)")
        return SKIP
    files.sort()
    with open(opcode_list) as table:
        named = {line.split()[1] for line in table if re.match(r"\d+ \w+$", line.strip())}
    named.add("EXP")

    failures = []
    counts = {"sampled": 0, "round-tripped": 0, "of them under the table's own name for an LLVM alias": 0,
              "refused as expected": 0, "refused, not named": 0}
    aliases = {}
    matched_exceptions = set()
    with tempfile.TemporaryDirectory() as workdir:
        samples = []  # (file, line, bytes)
        def assemble_file(path):
            lines = corpus_lines(path)
            encoded = assemble(llvm_mc, lines, workdir, "in_" + os.path.basename(path))
            return [(os.path.relpath(path, corpus), line, data) for line, data in zip(lines, encoded) if data]
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for found in pool.map(assemble_file, files):
                samples.extend(found)
        counts["sampled"] = len(samples)

        # One printer run over all the code, each instruction after a marker that resynchronises the listing; an
        # instruction whose lines do not stand alone between two markers is printed again on its own.
        marker = bytes.fromhex("050080bf")  # s_nop 5
        code, lines, _ = run_print(gcn_print, marker, workdir, "marker")
        if code != 0 or len(lines) != 1:
            print(f"FAIL: the marker s_nop 5 does not print on its own line: {code} {lines}")
            return 1
        marker_line = lines[0]
        unique = sorted({data for _, _, data in samples})
        code, lines, _ = run_print(gcn_print, b"".join(marker + data for data in unique) + marker, workdir, "all")
        printed = {}
        if code in (0, 2):
            groups, current = [], None
            for line in lines:
                if line == marker_line:
                    if current is not None:
                        groups.append(current)
                    current = []
                elif current is not None:
                    current.append(line)
            if len(groups) == len(unique):
                for data, group in zip(unique, groups):
                    if len(group) == 1:
                        refused = group[0].startswith(".long") and "// refused: " in group[0]
                        printed[data] = (2 if refused else 0, group)
        alone = [data for data in unique if data not in printed]
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for data, result in zip(alone, pool.map(
                    lambda d: run_print(gcn_print, d, workdir, "one_" + d.hex()), alone)):
                printed[data] = result[:2]

        # Reassemble every mnemonic line in one call.
        mnemonic_of = {data: result[1][0].split("//")[0].strip() for data, result in printed.items()
                       if result[0] == 0 and len(result[1]) == 1 and not result[1][0].startswith(".long")}
        order = sorted(mnemonic_of)
        reassembled = dict(zip(order, assemble(llvm_mc, [mnemonic_of[d] for d in order], workdir, "printed")))

        for path, line, data in samples:
            mnemonic = line.split()[0].lower()
            exception = next((e for e in EXCEPTIONS
                              if re.fullmatch(e[0], mnemonic) and e[1] in (None, family(data))), None)
            name = re.sub(r"_E(32|64)$", "", mnemonic.upper())
            status, out = printed[data]
            where = f"{path}: {line} [{data.hex()}]"
            if status in ("crash", "hang"):
                failures.append(f"{where}: the printer ends in a {status}")
            elif status == 2:
                refused = bool(out) and "// refused: " in out[0]
                if not refused:
                    failures.append(f"{where}: exit code 2 without a refusal: {out}")
                elif exception:
                    matched_exceptions.add(exception[0])
                    counts["refused as expected"] += 1
                elif name not in named:
                    counts["refused, not named"] += 1
                else:
                    failures.append(f"{where}: named, but refused: {out[0]}")
            elif data not in mnemonic_of:
                failures.append(f"{where}: not printed as a mnemonic: {out}")
            elif reassembled.get(data) != data:
                again = reassembled.get(data)
                failures.append(f"{where}: printed as `{mnemonic_of[data]}`, which reassembles to "
                                f"{again.hex() if again else 'nothing'}")
            elif exception:
                failures.append(f"{where}: listed as refused ({exception[2]}), but round-trips")
            else:
                counts["round-tripped"] += 1
                if name not in named:
                    counts["of them under the table's own name for an LLVM alias"] += 1
                    aliases[mnemonic] = out[0].split("// ")[-1]
    for pattern, _, why in EXCEPTIONS:
        if pattern not in matched_exceptions:
            failures.append(f"exception {pattern} ({why}) matched no instruction of the corpus")
    for failure in failures:
        print("FAIL:", failure)
    if aliases:
        print("LLVM aliases decoded by the table's name:",
              ", ".join(f"{k} ({v})" for k, v in sorted(aliases.items())))
    print(f"llvm-mc corpus: {len(files)} files, " + ", ".join(f"{v} {k}" for k, v in counts.items()) +
          f", {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
