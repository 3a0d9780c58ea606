#!/usr/bin/env python3
"""The test guests' import list: parser, and generator of the stub library the guests link against.

Each non-blank line that is not a comment is "KIND LIBRARY NAME", KIND being "func" or "data".
The stub library only exists so that the linker emits dynamic relocations whose symbols carry the
right type (FUNC or OBJECT); its code never runs.
"""

import os
import re
import sys

KINDS = ("func", "data")
_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")
_LIBRARY = re.compile(r"[A-Za-z0-9_]+\Z")


class ImportListError(Exception):
    pass


class Import:
    __slots__ = ("kind", "library", "name")

    def __init__(self, kind, library, name):
        self.kind = kind
        self.library = library
        self.name = name


def parse_imports(text, source="imports list"):
    """Return {name: Import} in file order."""
    imports = {}
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        where = f"{source}:{number}"
        fields = line.split()
        if len(fields) != 3:
            raise ImportListError(f"{where}: expected 'KIND LIBRARY NAME', got {raw.strip()!r}")
        kind, library, name = fields
        if kind not in KINDS:
            raise ImportListError(f"{where}: kind must be func or data, got {kind!r}")
        if not _LIBRARY.match(library):
            raise ImportListError(f"{where}: bad library name {library!r}")
        if not _NAME.match(name):
            raise ImportListError(f"{where}: bad symbol name {name!r}")
        if name in imports:
            raise ImportListError(f"{where}: {name} is listed twice")
        imports[name] = Import(kind, library, name)
    return imports


def load_imports(path):
    try:
        with open(path, "r", encoding="utf-8") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        raise ImportListError(f"cannot read imports list {path}: {e}") from None
    return parse_imports(text, path)


def stub_source(imports):
    """C source of the stub library. Asm labels keep names such as exit or memset clear of the
    compiler's builtins."""
    lines = ["/* Generated from the guests' imports list; only the symbol types matter. */", ""]
    for index, imp in enumerate(imports.values()):
        if imp.kind == "func":
            lines.append(f'void stub_func_{index}(void) __asm__("{imp.name}");')
            lines.append(f"void stub_func_{index}(void) {{}}")
        else:
            lines.append(f'unsigned long stub_data_{index}[8] __asm__("{imp.name}");')
            lines.append(f"unsigned long stub_data_{index}[8];")
    return "\n".join(lines) + "\n"


def write_if_changed(path, text):
    """Leave an unchanged file alone so that the build does not relink every guest."""
    try:
        with open(path, "r", encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = f"{path}.tmp{os.getpid()}"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    if len(argv) != 3 or argv[0] != "stub":
        print("usage: guest_imports.py stub IMPORTS_LIST OUT.c", file=sys.stderr)
        return 2
    try:
        imports = load_imports(argv[1])
        write_if_changed(argv[2], stub_source(imports))
    except ImportListError as e:
        print(f"guest_imports: error: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"guest_imports: error: cannot write {argv[2]}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
