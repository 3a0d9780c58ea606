#!/usr/bin/env python3
"""Write a patch file ("QXPATCH2") for a test guest: byte replacements applied to the image at start (--patches).

Layout (integers u64 little-endian): magic "QXPATCH2", link_base, entry_count, then per entry the image offset,
the length (1 to 4096) and that many bytes; then the end of the file.

Entries, in the order given:
  --write PLACE=HEX        the bytes HEX ("b82a000000c3", spaces allowed) at PLACE
  --pointer PLACE=TARGET   eight bytes holding link_base + TARGET: a pointer to image offset TARGET as the image
                           was linked, which the runtime moves to where the image runs
PLACE and TARGET are integers (any Python literal) or, with --elf, a symbol the guest defines, optionally
followed by +N or -N.

Knobs for negative tests, applied after the entries are made:
  --set FIELD=VALUE   magic (a text, NUL-padded or cut to 8 bytes), link_base, entry_count,
                      entry[i].offset, entry[i].length (the stored length; the bytes stay as they are)
  --truncate N        keep the first N bytes (-N: drop the last N)
  --append N          append N zero bytes
"""

import argparse
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pack_boot import Defined, Elf, PackError, apply_size_knobs, fixed_text, parse_int, split_assignment, u64, \
    write_output  # noqa: E402

MAGIC = b"QXPATCH2"
DEFAULT_LINK_BASE = 0


class Patch:
    def __init__(self, link_base):
        self.magic = MAGIC
        self.link_base = link_base
        self.entries = []  # [offset, stored length, bytes]
        self.entry_count = None

    def serialize(self):
        count = len(self.entries) if self.entry_count is None else self.entry_count
        out = bytearray(fixed_text(self.magic, 8)) + u64(self.link_base) + u64(count)
        for offset, length, data in self.entries:
            out += u64(offset) + u64(length) + data
        return bytes(out)


class Places:
    """Integers, or symbols of the guest ELF with an optional +N / -N."""

    def __init__(self, elf_path):
        self.defined = None
        if elf_path:
            try:
                with open(elf_path, "rb") as f:
                    self.defined = Defined(Elf(f.read(), elf_path))
            except OSError as e:
                raise PackError(f"cannot read {elf_path}: {e.strerror}") from None

    def value(self, text, what):
        m = re.fullmatch(r"([A-Za-z_.][\w.]*)(?:([+-])(\w+))?", text)
        if m is None:
            return parse_int(text, what)
        if self.defined is None:
            raise PackError(f"{what}: {m.group(1)} is a symbol; give the guest with --elf")
        sym = self.defined.get(m.group(1))
        if sym is None:
            raise PackError(f"{what}: the guest defines no symbol {m.group(1)}")
        delta = parse_int(m.group(3), what) if m.group(3) else 0
        value = sym.value + delta if m.group(2) != "-" else sym.value - delta
        if not 0 <= value < 1 << 64:
            raise PackError(f"{what}: {text} is outside 0 to 2**64-1")
        return value


def hex_bytes(text, what):
    try:
        data = bytes.fromhex(text)
    except ValueError:
        raise PackError(f"{what}: {text!r} is not hexadecimal bytes") from None
    if not data:
        raise PackError(f"{what}: no bytes")
    return data


def apply_set(patch, text):
    field, value = split_assignment(text, "--set")
    what = f"--set {field}"
    if field == "magic":
        patch.magic = value.encode("utf-8")
    elif field == "link_base":
        patch.link_base = parse_int(value, what)
    elif field == "entry_count":
        patch.entry_count = parse_int(value, what)
    else:
        m = re.fullmatch(r"entry\[(\d+)\]\.(offset|length)", field)
        if m is None:
            raise PackError(f"{what}: unknown field (see --help)")
        index = int(m.group(1))
        if index >= len(patch.entries):
            raise PackError(f"{what}: there is no such entry (the file has {len(patch.entries)})")
        patch.entries[index][0 if m.group(2) == "offset" else 1] = parse_int(value, what)


class EntryAction(argparse.Action):
    """Keeps --write and --pointer in one list, in command-line order."""

    def __call__(self, parser, namespace, values, option_string=None):
        entries = getattr(namespace, self.dest) or []
        entries.append((option_string, values))
        setattr(namespace, self.dest, entries)


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="pack_patch.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-o", "--output", required=True, help="patch file to write (atomically)")
    parser.add_argument("--elf", help="the guest ELF whose symbols PLACE and TARGET may name")
    parser.add_argument("--link-base", default=str(DEFAULT_LINK_BASE),
                        help="the image's link-time base the pointers are computed for (default 0)")
    parser.add_argument("--write", "--pointer", dest="entries", action=EntryAction, default=[],
                        metavar="PLACE=VALUE", help="an entry (repeatable; see above)")
    parser.add_argument("--set", action="append", default=[], metavar="FIELD=VALUE",
                        help="override a stored field (repeatable; see above)")
    parser.add_argument("--truncate", type=int, metavar="N", help="keep N bytes; -N drops the last N")
    parser.add_argument("--append", type=int, metavar="N", help="append N zero bytes")
    return parser.parse_args(argv)


def run(args):
    places = Places(args.elf)
    patch = Patch(parse_int(args.link_base, "--link-base"))
    for option, text in args.entries:
        place_text, value_text = split_assignment(text, option)
        offset = places.value(place_text, option)
        if option == "--write":
            data = hex_bytes(value_text.replace(" ", ""), option)
        else:
            data = u64((patch.link_base + places.value(value_text, option)) % (1 << 64))
        patch.entries.append([offset, len(data), data])
    for text in args.set:
        apply_set(patch, text)
    out = apply_size_knobs(patch.serialize(), args.truncate, args.append)
    write_output(args.output, out)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        run(args)
    except PackError as e:
        print(f"pack_patch: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
