#!/usr/bin/env python3
"""Writes a compute shader of about N GCN instructions: mixed scalar and vector ALU in two uniform branches, the
results stored so that no pass can drop the work. Usage: generate_corpus.py N output.s"""
import sys

BODY = [
    "v_add_f32 v1, v0, v1",
    "v_mul_f32 v2, v1, v2",
    "v_mad_f32 v3, v1, v2, v3",
    "v_xor_b32 v4, v3, v4",
    "s_add_u32 s8, s8, s9",
    "s_and_b32 s9, s8, s10",
    "v_add_i32 v5, vcc, s8, v5",
    "v_and_b32 v6, v5, v4",
    "v_cvt_f32_u32 v7, v6",
    "s_lshl_b32 s10, s9, 1",
]
# v7 depends on every other register of the body.
STORES = ["buffer_store_dword v7, v0, s[0:3], 0 offen"]


def main():
    total = int(sys.argv[1])
    head = ["s_mov_b32 vcc_hi, 0x12345678", "s_mov_b32 s8, s4", "s_mov_b32 s9, s5", "s_mov_b32 s10, s6"]
    tail = STORES + ["s_endpgm"]
    # Two branches, each two instructions and a label, at a third and two thirds of the body.
    body = total - len(head) - len(tail) - 4
    lines = list(head)
    for i in range(max(body, 0)):
        if i in (body // 3, 2 * body // 3):
            n = 1 if i == body // 3 else 2
            lines += ["s_cmp_eq_u32 s8, s9", f"s_cbranch_scc0 skip{n}"]
        lines.append(BODY[i % len(BODY)])
        if i in (body // 3 + body // 6, 2 * body // 3 + body // 6):
            lines.append(f"skip{1 if i < 2 * body // 3 else 2}:")
    lines += tail
    with open(sys.argv[2], "w") as out:
        out.write("\n".join(lines) + "\n")


main()
