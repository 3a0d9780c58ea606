#!/usr/bin/env python3
"""Builds core/libraries/gnmdriver/gnm_init_sequences_data.inc from the GPU design notes (markdown).

    tools/extract_init_sequences.py NOTES.md > core/libraries/gnmdriver/gnm_init_sequences_data.inc

Every dword comes from the notes' text: the opcode values and register bases from the register-file section, the
streams from the section "Default hardware and context state streams". Headers the notes state are checked against the
headers this script computes from opcode and payload size; any disagreement or unparsed clause is an error.
"""
import re
import sys

NUM = r"0x[0-9A-Fa-f]+|\d+"


def num(text):
    return int(text, 0)


def section(lines, title):
    start = next(i for i, l in enumerate(lines) if re.match(r"^# .*: " + re.escape(title) + r"\s*$", l))
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("# ")), len(lines))
    return lines[start:end]


def main():
    lines = open(sys.argv[1], encoding="utf-8").read().splitlines()

    regs = "\n".join(section(lines, "GPU register file, defaults and register packets"))
    opcodes = {name: num(v) for v, name in re.findall(r"(0x[0-9A-Fa-f]{2}) `(\w+)`", regs)}
    bases = {}
    for op, base in re.findall(r"^\| [^|]+ \| `(Set\w+Reg)` \(0x[0-9A-Fa-f]+\) \| (0x[0-9A-Fa-f]+) \|", regs, re.M):
        bases[op] = num(base)
    for need in ("Nop", "ClearState", "ContextControl", "NumInstances", "AcquireMem", "SetContextReg", "SetShReg",
                 "SetUconfigReg"):
        if need not in opcodes:
            sys.exit(f"opcode {need} not found")
    for need in ("SetContextReg", "SetShReg", "SetUconfigReg"):
        if need not in bases:
            sys.exit(f"register base of {need} not found")

    part = section(lines, "Default hardware and context state streams")
    text = "\n".join(part)

    def header(op, payload, shader_type=0):
        return 0xC0000000 | ((payload - 1) << 16) | (opcodes[op] << 8) | (shader_type << 1)

    def packet(op, values, stated=None):
        h = header(op, len(values))
        if stated is not None and stated != h:
            sys.exit(f"{op}: stated header {stated:#x}, computed {h:#x}")
        return [h] + values

    def reg_packet(op, reg, values):
        off = reg - bases[op]
        if not 0 <= off < 0x10000:
            sys.exit(f"{op}: register {reg:#x} outside its block")
        return packet(op, [off] + values)

    # Register-packet headers as the notes state them, checked against the computed ones.
    m = re.search(r"`SetShReg` writes use header (0x\w+) \(one value\), `SetContextReg` (0x\w+) \(one value\), "
                  r"(0x\w+) \(two values\) or (0x\w+) \(three values\), `SetUconfigReg` (0x\w+)", text)
    if not m:
        sys.exit("register-packet header sentence not found")
    for (op, n), stated in zip([("SetShReg", 1), ("SetContextReg", 1), ("SetContextReg", 2), ("SetContextReg", 3),
                                ("SetUconfigReg", 1)], m.groups()):
        if header(op, n + 1) != num(stated):
            sys.exit(f"{op} with {n} values: stated {stated}, computed {header(op, n + 1):#x}")

    def parse_packet(cell):
        """One packet written as in the tables: `Op` 0xHDR: v, v | `Op` [(n values)] REG = v[, v..] | `Op` [v..]."""
        cell = cell.strip()
        m = re.fullmatch(r"`(\w+)` (0x[0-9A-Fa-f]{8}):? ?((?:(?:%s)(?:, )?)*)" % NUM, cell)
        if m and m.group(1) not in bases:
            vals = [num(v) for v in re.findall(NUM, m.group(3))]
            return packet(m.group(1), vals, num(m.group(2)))
        m = re.fullmatch(r"`(Set\w+Reg)`(?: \((?:one|two|three) values?\))? (0x[0-9A-Fa-f]+) = (.+)", cell)
        if m:
            vals = [num(v) for v in re.split(r", ", m.group(3))]
            return reg_packet(m.group(1), num(m.group(2)), vals)
        m = re.fullmatch(r"`(\w+)`((?: (?:%s),?)*)" % NUM, cell)
        if m and m.group(1) not in bases:
            vals = [num(v) for v in re.findall(NUM, m.group(2))]
            return packet(m.group(1), vals if vals else [0])
        sys.exit(f"unparsed packet: {cell!r}")

    streams = {}

    # The clear-state stream: a numbered list after its name.
    i = next(i for i, l in enumerate(part) if l.startswith("`ClearStateSequence`"))
    clear = []
    j = i + 1
    while j < len(part) and not re.match(r"^\d+\. ", part[j]):
        j += 1
    while j < len(part) and re.match(r"^\d+\. ", part[j]):
        clear += parse_packet(re.sub(r"^\d+\. ", "", part[j]).rstrip("."))
        j += 1
    m = re.match(r"`ClearStateSequence` \((\d+) dwords", part[i])
    streams["ClearStateSequence"] = (clear, int(m.group(1)))

    # The base hardware-default stream: a table of numbered packets.
    i = next(i for i, l in enumerate(part) if l.startswith("`InitSequence` ("))
    base_size = int(re.match(r"`InitSequence` \((\d+) dwords", part[i]).group(1))
    base = {}
    j = i + 1
    while not part[j].startswith("| #"):
        j += 1
    j += 2
    while j < len(part) and part[j].startswith("|"):
        n, cell = [c.strip() for c in part[j].strip("|").split("|")]
        base[int(n)] = parse_packet(cell)
        j += 1
    if sorted(base) != list(range(1, len(base) + 1)):
        sys.exit("packet numbers of the base stream are not 1..n")

    def flatten(pkts):
        return [d for p in pkts for d in p]

    streams["InitSequence"] = (flatten(base[k] for k in sorted(base)), base_size)

    # The variants: changes against the base stream, by its packet numbers.
    variants = {}
    for row in re.findall(r"^\| `(InitSequence\d+)` \| (\d+) \| (.+) \|$", text, re.M):
        name, size, changes = row
        pkts = {k: list(v) for k, v in base.items()}
        after = {}
        m = re.match(r"as `(InitSequence\d+)`, and: (.*)", changes)
        clauses = []
        if m:
            pkts, after = [dict(x) for x in variants[m.group(1)]]
            pkts = {k: list(v) for k, v in pkts.items()}
            after = {k: list(v) for k, v in after.items()}
            changes = m.group(2)
        clauses = [c.strip() for c in changes.split(";")]
        for c in clauses:
            m = re.fullmatch(r"packet (\d+) writes (%s)" % NUM, c)
            if m:
                pkts[int(m.group(1))][-1] = num(m.group(2))
                continue
            m = re.fullmatch(r"packets (\d+) to (\d+) write (.+)", c)
            if m:
                a, b = int(m.group(1)), int(m.group(2))
                vals = [num(v) for v in re.split(r", ", m.group(3))]
                if len(vals) != b - a + 1:
                    sys.exit(f"{name}: value count of {c!r}")
                for k, v in zip(range(a, b + 1), vals):
                    pkts[k][-1] = v
                continue
            m = re.fullmatch(r"after packet (\d+),? (?:a )?(`.+)", c)
            if m:
                after.setdefault(int(m.group(1)), []).extend(parse_packet(m.group(2)))
                continue
            sys.exit(f"{name}: unparsed change {c!r}")
        variants[name] = (pkts, after)
        out = []
        for k in sorted(pkts):
            out += pkts[k] + after.get(k, [])
        streams[name] = (out, int(size))

    # The context-default streams: packets separated by semicolons; the Nop is stored as header and one zero.
    for name, stored, slice_, content in re.findall(r"^\| `(CtxInitSequence\d*)` \| (\d+) / (\d+) \| (.+) \|$",
                                                      text, re.M):
        out = []
        for item in [c.strip() for c in content.split(";")]:
            m = re.fullmatch(r"packets (\d+) to (\d+) of `InitSequence`", item)
            if m:
                out += flatten(base[k] for k in range(int(m.group(1)), int(m.group(2)) + 1))
                continue
            m = re.fullmatch(r"`SetContextReg` ((?:0x[0-9A-Fa-f]+ = (?:%s)(?:, )?)+) \(one packet each, in this order\)"
                             % NUM, item)
            if m:
                for reg, val in re.findall(r"(0x[0-9A-Fa-f]+) = (%s)" % NUM, m.group(1)):
                    out += reg_packet("SetContextReg", num(reg), [num(val)])
                continue
            m = re.fullmatch(r"`Nop` (0x[0-9A-Fa-f]{8}), 0", item)
            if m:
                out += [num(m.group(1)), 0]
                continue
            out += parse_packet(item)
        streams[name] = (out, int(stored))
        streams[name + "@slice"] = int(slice_)

    # The compute default stream that the dispatch builder writes.
    m = re.search(r"^\| `sceGnmDispatchInitDefaultHardwareState` \|[^|]*\|[^|]*\| (.+?) \| \d+ \|$", text, re.M)
    cell = m.group(1)
    m = re.fullmatch(r"compute-typed `SetShReg` \(header (0x\w+)\) (0x\w+) = (0x\w+) and (0x\w+) = (0x\w+); "
                     r"then (0x\w+) = (0x\w+); `AcquireMem` (0x\w+): ((?:(?:%s)(?:, )?)+); "
                     r"a `Nop` covering the rest of the 256 dwords \((0x\w+)\), 0" % NUM, cell)
    if not m:
        sys.exit(f"unparsed dispatch stream: {cell!r}")
    g = m.groups()
    sh_header = num(g[0])
    if sh_header != header("SetShReg", 2, shader_type=1):
        sys.exit("compute-typed SetShReg header")
    dispatch = []
    for reg, val in ((g[1], g[2]), (g[3], g[4]), (g[5], g[6])):
        dispatch += [sh_header, num(reg) - bases["SetShReg"], num(val)]
    dispatch += packet("AcquireMem", [num(v) for v in re.findall(NUM, g[8])], num(g[7]))
    dispatch += [num(g[9]), 0]
    streams["DispatchInitSequence"] = (dispatch, len(dispatch))

    print("// Generated by tools/extract_init_sequences.py from the GPU design notes; regenerate instead of editing.")
    print("// Included by gnm_init_sequences.h inside namespace Libraries::GnmDriver.")
    print("// clang-format off")
    order = ["ClearStateSequence", "InitSequence", "InitSequence175", "InitSequence200", "InitSequence350",
             "CtxInitSequence", "CtxInitSequence400", "DispatchInitSequence"]
    for name in order:
        dwords, size = streams[name]
        if len(dwords) != size:
            sys.exit(f"{name}: {len(dwords)} dwords, stated {size}")
        print()
        if name + "@slice" in streams:
            print(f"inline constexpr std::uint32_t {name}Slice = {streams[name + '@slice']};")
        print(f"inline constexpr std::array<std::uint32_t, {size}> {name} = {{")
        for k in range(0, size, 6):
            print("    " + ", ".join(f"0x{d:08X}" for d in dwords[k:k + 6]) + ",")
        print("};")
    print("// clang-format on")


if __name__ == "__main__":
    main()
