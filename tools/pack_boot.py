#!/usr/bin/env python3
"""Pack a test guest (an x86-64 ELF linked with tests/guests/guest.ld) into a boot file, version 1 to 6.

What goes into the file:
  image        the PT_LOAD contents at their addresses, from 0 to the end of the last segment (bss as
               zeros); image_size is that length
  entry        the ELF entry point
  segments     one per PT_LOAD: offset = address (a multiple of 4096), size = memory size,
               flags execute 1 / write 2 / read 4
  relocations  from the dynamic relocation tables: RELATIVE -> kind 0 (value = addend);
               64 / GLOB_DAT / JUMP_SLOT against an imported function -> kind 1 (value = import index),
               against an imported object -> kind 2 (value = import index, addend below 4096);
               against a symbol the guest defines itself -> kind 0
  imports      "NID#library" per imported symbol, in order of first use; the library of each symbol
               comes from the imports list (default tests/guests/imports.list)
  v2+          capabilities (--capabilities, default 1)
  v3+          linked module 0 = the whole image, initialiser = the guest's module_init;
               procparam = the address of the guest's 64-byte zeltor_procparam object;
               native bindings: each defined native_fn_NAME / native_data_NAME whose NAME the guest
               imports serves as that import's fallback (kind 1 / 2)
  v4+          the main TLS record from PT_TLS {address, file size, memory size, alignment}
  v6           one dynamic module per --dynamic-module PATH=PREFIX: its exports are the defined functions
               named PREFIX..., exported under the name without PREFIX, sorted by NID; base and size
               span them (other versions check the option and leave the modules out)

Thread-pointer loads `mov %fs:0,%rax` (64 48 8B 04 25 00 00 00 00) in executable segments become the
console's GS form (65 ...). Any other fs-relative access left in executable code is refused.

Knobs for negative tests, applied in this order after the file's records are made:
  --add RECORD=V1,V2,...  append a record; the counts follow. RECORD and its values:
                          segment=offset,size,flags  relocation=offset,kind,value,addend
                          binding=import_index,offset,kind
                          module=base,size,init,tls_offset,tls_total,tls_init,tls_id (versions 5, 6)
                          import=TEXT
  --set FIELD=VALUE       override one stored field (after the counts are computed, so a count can lie):
                          magic image_size entry segment_count relocation_count import_count capabilities
                          procparam module_count binding_count dynamic_count tls.offset|init|total|align
                          module[i].base|size|init|tls_offset|tls_total|tls_init|tls_id
                          binding[i].import_index|offset|kind  segment[i].offset|size|flags
                          dynamic[i].path|base|size|export_count  dynamic[i].export[j].nid|offset
                          import[i]  relocation[i].offset|kind|value|addend
                          Integers take any Python literal (0x10, 0b101) from 0 to 2**64-1. Texts (magic,
                          import[i], path, nid) are NUL-padded to their field; a text as long as the field
                          or longer is cut to it and carries no NUL.
  --truncate N            keep the first N bytes of the output (-N: drop the last N)
  --append N              append N zero bytes
"""

import argparse
import os
import re
import struct
import sys
import tempfile

sys.dont_write_bytecode = True  # run from the build; keep the source tree free of caches
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from guest_imports import ImportListError, load_imports  # noqa: E402
from nid import nid  # noqa: E402

PAGE = 4096
MAX_IMAGE = 0x20000000
MAGIC_PREFIX = b"QXVANTO"
TP_LOAD = bytes.fromhex("64488b042500000000")
TP_LOAD_GS = bytes.fromhex("65488b042500000000")

IMPORT_NAME_SIZE = 128
PATH_SIZE = 64
NID_SIZE = 16

# ELF constants.
PT_LOAD, PT_DYNAMIC, PT_TLS = 1, 2, 7
PF_X, PF_W, PF_R = 1, 2, 4
SHT_SYMTAB = 2
STT_OBJECT, STT_FUNC = 1, 2
SHN_UNDEF = 0
DT_NULL, DT_PLTRELSZ, DT_STRTAB, DT_SYMTAB = 0, 2, 5, 6
DT_RELA, DT_RELASZ, DT_RELAENT, DT_STRSZ, DT_SYMENT = 7, 8, 9, 10, 11
DT_REL, DT_RELSZ, DT_PLTREL, DT_JMPREL = 17, 18, 20, 23
R_X86_64_64, R_X86_64_GLOB_DAT, R_X86_64_JUMP_SLOT, R_X86_64_RELATIVE = 1, 6, 7, 8
RELOC_NAMES = {
    0: "R_X86_64_NONE", 1: "R_X86_64_64", 2: "R_X86_64_PC32", 5: "R_X86_64_COPY",
    6: "R_X86_64_GLOB_DAT", 7: "R_X86_64_JUMP_SLOT", 8: "R_X86_64_RELATIVE", 16: "R_X86_64_DTPMOD64",
    17: "R_X86_64_DTPOFF64", 18: "R_X86_64_TPOFF64", 37: "R_X86_64_IRELATIVE",
}
SYMBOL_TYPES = {0: "NOTYPE", 1: "OBJECT", 2: "FUNC", 3: "SECTION", 4: "FILE", 6: "TLS", 10: "IFUNC"}


class PackError(Exception):
    pass


def u64(value):
    return struct.pack("<Q", value)


def fixed_text(value, size):
    """NUL-padded to size; as long as the field or longer: cut, without a NUL."""
    return value[:size] if len(value) >= size else value + bytes(size - len(value))


# ---------------------------------------------------------------------------------------------------------
# ELF input


class Symbol:
    __slots__ = ("name", "type", "value", "size", "defined")

    def __init__(self, name, sym_type, value, size, defined):
        self.name = name
        self.type = sym_type
        self.value = value
        self.size = size
        self.defined = defined


class Elf:
    """The parts of a guest ELF64 the packer needs; every read is bounds-checked."""

    def __init__(self, data, path):
        self.data = data
        self.path = path
        if len(data) < 64 or data[:4] != b"\x7fELF":
            raise PackError(f"{path}: not an ELF file")
        if data[4] != 2 or data[5] != 1:
            raise PackError(f"{path}: not a little-endian ELF64 file")
        (e_type, e_machine, _, self.entry, phoff, shoff, _, _, phentsize, phnum, shentsize, shnum, _) = \
            struct.unpack_from("<HHIQQQIHHHHHH", data, 16)
        if e_machine != 62:
            raise PackError(f"{path}: not an x86-64 ELF file (machine {e_machine})")
        if e_type not in (2, 3):
            raise PackError(f"{path}: not a linked executable (ELF type {e_type}); link the guest first")
        if phnum == 0:
            raise PackError(f"{path}: no program headers")
        if phentsize != 56:
            raise PackError(f"{path}: unexpected program header size {phentsize}")
        self.phdrs = []
        for i in range(phnum):
            fields = struct.unpack("<IIQQQQQQ", self.file_bytes(phoff + i * 56, 56, "program headers"))
            self.phdrs.append(dict(zip(("type", "flags", "offset", "vaddr", "paddr", "filesz", "memsz",
                                        "align"), fields)))
        self.sections = []
        if shoff != 0 and shnum != 0:
            if shentsize != 64:
                raise PackError(f"{path}: unexpected section header size {shentsize}")
            for i in range(shnum):
                fields = struct.unpack("<IIQQQQIIQQ", self.file_bytes(shoff + i * 64, 64, "section headers"))
                self.sections.append(dict(zip(("name", "type", "flags", "addr", "offset", "size", "link",
                                               "info", "addralign", "entsize"), fields)))

    def file_bytes(self, offset, size, what):
        if offset < 0 or size < 0 or offset + size > len(self.data):
            raise PackError(f"{self.path}: truncated ELF file ({what} at file offset 0x{offset:x})")
        return self.data[offset:offset + size]

    def loads(self):
        return [p for p in self.phdrs if p["type"] == PT_LOAD]

    def first(self, p_type):
        return next((p for p in self.phdrs if p["type"] == p_type), None)

    def symbols(self):
        """The static symbol table (.symtab), or [] when the file has none."""
        table = next((s for s in self.sections if s["type"] == SHT_SYMTAB), None)
        if table is None:
            return []
        if table["link"] >= len(self.sections):
            raise PackError(f"{self.path}: symbol table names a missing string table")
        strtab = self.sections[table["link"]]
        strings = self.file_bytes(strtab["offset"], strtab["size"], "string table")
        raw = self.file_bytes(table["offset"], table["size"], "symbol table")
        result = []
        for pos in range(0, len(raw) - len(raw) % 24, 24):
            st_name, st_info, _, st_shndx, st_value, st_size = struct.unpack_from("<IBBHQQ", raw, pos)
            result.append(Symbol(c_string(strings, st_name, self.path), st_info & 0xF, st_value, st_size,
                                 st_shndx != SHN_UNDEF))
        return result


def c_string(table, offset, path):
    if offset >= len(table):
        if offset == 0:
            return ""
        raise PackError(f"{path}: symbol name outside its string table")
    end = table.find(b"\0", offset)
    if end < 0:
        raise PackError(f"{path}: unterminated symbol name")
    try:
        return table[offset:end].decode("ascii")
    except UnicodeDecodeError:
        raise PackError(f"{path}: symbol name is not ASCII") from None


# ---------------------------------------------------------------------------------------------------------
# Building the records from the ELF


class Image:
    """The memory image with its segments, and bounded reads of the dynamic tables inside it."""

    def __init__(self, elf):
        self.path = elf.path
        loads = sorted(elf.loads(), key=lambda p: p["vaddr"])
        if not loads:
            raise PackError(f"{elf.path}: no loadable segments")
        end = 0
        for p in loads:
            if p["vaddr"] % PAGE != 0:
                raise PackError(f"{elf.path}: segment at 0x{p['vaddr']:x} does not start on a {PAGE}-byte page")
            if p["filesz"] > p["memsz"]:
                raise PackError(f"{elf.path}: segment at 0x{p['vaddr']:x} holds more file than memory bytes")
            if p["vaddr"] < end:
                raise PackError(f"{elf.path}: segment at 0x{p['vaddr']:x} overlaps the one before it")
            end = p["vaddr"] + p["memsz"]
            if end > MAX_IMAGE:
                raise PackError(f"{elf.path}: image of 0x{end:x} bytes exceeds the 512 MiB limit")
        self.size = end
        self.bytes = bytearray(end)
        for p in loads:
            content = elf.file_bytes(p["offset"], p["filesz"], f"segment at 0x{p['vaddr']:x}")
            self.bytes[p["vaddr"]:p["vaddr"] + p["filesz"]] = content
        flag_map = ((PF_X, 1), (PF_W, 2), (PF_R, 4))
        self.segments = [[p["vaddr"], p["memsz"], sum(bit for pf, bit in flag_map if p["flags"] & pf)]
                         for p in elf.phdrs if p["type"] == PT_LOAD]

    def read(self, offset, size, what):
        if offset + size > self.size:
            raise PackError(f"{self.path}: {what} at 0x{offset:x} lies outside the image")
        return bytes(self.bytes[offset:offset + size])

    def in_segment(self, offset, size):
        return any(seg[0] <= offset and offset + size <= seg[0] + seg[1] for seg in self.segments)

    def executable_ranges(self):
        return [(seg[0], seg[0] + seg[1]) for seg in self.segments if seg[2] & 1]


def rewrite_thread_pointer_loads(image):
    """Turn every `mov %fs:0,%rax` in executable code into the GS form; returns the count."""
    count = 0
    for start, end in image.executable_ranges():
        pos = image.bytes.find(TP_LOAD, start, end)
        while pos >= 0:
            image.bytes[pos] = TP_LOAD_GS[0]
            count += 1
            pos = image.bytes.find(TP_LOAD, pos + len(TP_LOAD), end)
    return count


def find_stray_fs_access(image):
    """The first fs:[disp32] access left in executable code (prefix 64, optional REX, optional 0F, an
    opcode, a ModRM with mod 00 r/m 100 and SIB 25), or None."""
    data = image.bytes
    for start, end in image.executable_ranges():
        pos = data.find(0x64, start, end)
        while pos >= 0:
            at = pos + 1
            if at < end and 0x40 <= data[at] <= 0x4F:
                at += 1
            if at < end and data[at] == 0x0F:
                at += 1
            at += 1  # opcode
            if at + 1 < end and (data[at] & 0xC7) == 0x04 and data[at + 1] == 0x25:
                return pos
            pos = data.find(0x64, pos + 1, end)
    return None


def dynamic_entries(elf, image):
    dyn = elf.first(PT_DYNAMIC)
    if dyn is None:
        return {}
    entries = {}
    for pos in range(dyn["vaddr"], dyn["vaddr"] + dyn["memsz"] - 15, 16):
        tag, value = struct.unpack("<QQ", image.read(pos, 16, "dynamic entry"))
        if tag == DT_NULL:
            break
        entries.setdefault(tag, value)
    return entries


class Reloc:
    __slots__ = ("offset", "type", "symbol", "addend")

    def __init__(self, offset, r_type, symbol, addend):
        self.offset = offset
        self.type = r_type
        self.symbol = symbol
        self.addend = addend


def dynamic_relocations(elf, image):
    """The RELA and PLT relocation tables, in table order, each with its dynamic symbol."""
    dyn = dynamic_entries(elf, image)
    if dyn.get(DT_REL) and dyn.get(DT_RELSZ):
        raise PackError(f"{elf.path}: REL relocation tables are not supported (x86-64 uses RELA)")
    tables = []
    if dyn.get(DT_RELASZ):
        if dyn.get(DT_RELAENT, 24) != 24:
            raise PackError(f"{elf.path}: unexpected RELA entry size {dyn[DT_RELAENT]}")
        tables.append((dyn.get(DT_RELA, 0), dyn[DT_RELASZ]))
    if dyn.get(DT_PLTRELSZ):
        if dyn.get(DT_PLTREL, DT_RELA) != DT_RELA:
            raise PackError(f"{elf.path}: the PLT relocation table is not RELA")
        tables.append((dyn.get(DT_JMPREL, 0), dyn[DT_PLTRELSZ]))
    if dyn.get(DT_SYMENT, 24) != 24:
        raise PackError(f"{elf.path}: unexpected dynamic symbol size {dyn[DT_SYMENT]}")
    strtab = image.read(dyn.get(DT_STRTAB, 0), dyn.get(DT_STRSZ, 0), "dynamic string table")
    symbols = {}

    def symbol(index):
        if index not in symbols:
            st_name, st_info, _, st_shndx, st_value, st_size = struct.unpack(
                "<IBBHQQ", image.read(dyn.get(DT_SYMTAB, 0) + index * 24, 24, f"dynamic symbol {index}"))
            symbols[index] = Symbol(c_string(strtab, st_name, elf.path), st_info & 0xF, st_value, st_size,
                                    st_shndx != SHN_UNDEF)
        return symbols[index]

    relocs = []
    for start, size in tables:
        for pos in range(start, start + size - size % 24, 24):
            r_offset, r_info, r_addend = struct.unpack("<QQq", image.read(pos, 24, "relocation"))
            sym_index = r_info >> 32
            relocs.append(Reloc(r_offset, r_info & 0xFFFFFFFF, symbol(sym_index) if sym_index else None,
                                r_addend))
    return relocs


class Defined:
    """The guest's defined functions and objects from .symtab, by name."""

    def __init__(self, elf):
        self.path = elf.path
        self.by_name = {}
        self.ambiguous = set()
        for sym in elf.symbols():
            if not sym.defined or sym.type not in (STT_FUNC, STT_OBJECT) or not sym.name:
                continue
            old = self.by_name.get(sym.name)
            if old is not None and (old.value, old.type) != (sym.value, sym.type):
                self.ambiguous.add(sym.name)
            self.by_name[sym.name] = sym

    def get(self, name, sym_type=None):
        if name in self.ambiguous:
            raise PackError(f"{self.path}: {name} is defined more than once")
        sym = self.by_name.get(name)
        if sym is not None and sym_type is not None and sym.type != sym_type:
            return None
        return sym

    def names(self):
        return sorted(self.by_name)


class Boot:
    """Every record of a boot file, as stored (counts included, so that knobs can make them lie)."""

    def __init__(self, version):
        self.version = version
        self.magic = MAGIC_PREFIX + str(version).encode()
        self.image_size = 0
        self.entry = 0
        self.capabilities = 0
        self.procparam = 0
        self.tls = {"offset": 0, "init": 0, "total": 0, "align": 0}
        self.modules = []
        self.bindings = []
        self.dynamic = []
        self.segments = []
        self.imports = []
        self.relocations = []
        self.image = b""
        self.counts = {}
        # Annotations for --list only.
        self.import_symbols = {}
        self.tp_rewrites = 0

    def compute_counts(self):
        self.counts = {
            "segment_count": len(self.segments), "relocation_count": len(self.relocations),
            "import_count": len(self.imports), "module_count": len(self.modules),
            "binding_count": len(self.bindings), "dynamic_count": len(self.dynamic),
        }
        for module in self.dynamic:
            module["export_count"] = len(module["exports"])


def import_name(imp):
    text = f"{nid(imp.name)}#{imp.library}".encode("ascii")
    if len(text) >= IMPORT_NAME_SIZE:
        raise PackError(f"import name {text.decode()} does not fit in {IMPORT_NAME_SIZE} bytes")
    return text


def build(elf, import_list, list_path, version, capabilities, dynamic_options):
    image = Image(elf)
    boot = Boot(version)
    boot.image_size = image.size
    boot.entry = elf.entry
    boot.capabilities = capabilities
    boot.segments = [list(s) for s in image.segments]

    index_of = {}
    kind_of = {}
    for reloc in dynamic_relocations(elf, image):
        where = f"relocation at 0x{reloc.offset:x}"
        type_name = RELOC_NAMES.get(reloc.type, f"type {reloc.type}")
        if not image.in_segment(reloc.offset, 8):
            raise PackError(f"{where}: target outside the loadable segments")
        if reloc.type == R_X86_64_RELATIVE:
            if reloc.addend < 0:
                raise PackError(f"{where}: negative relative address {reloc.addend}")
            boot.relocations.append([reloc.offset, 0, reloc.addend, 0])
            continue
        if reloc.type not in (R_X86_64_64, R_X86_64_GLOB_DAT, R_X86_64_JUMP_SLOT) or reloc.symbol is None:
            raise PackError(f"{where}: {type_name} cannot be expressed in a boot file")
        sym = reloc.symbol
        if sym.defined:
            # The guest's own symbol: nothing to import, the image address is known now.
            addend = reloc.addend if reloc.type == R_X86_64_64 else 0
            if sym.value + addend < 0:
                raise PackError(f"{where}: negative address for {sym.name}")
            boot.relocations.append([reloc.offset, 0, sym.value + addend, 0])
            continue
        listed = import_list.get(sym.name)
        if listed is None:
            raise PackError(f"{where}: {sym.name} is not in the imports list {list_path}")
        if sym.type == STT_FUNC:
            kind = 1
        elif sym.type == STT_OBJECT:
            kind = 2
        else:
            raise PackError(f"{where}: imported {sym.name} is a {SYMBOL_TYPES.get(sym.type, sym.type)} symbol,"
                            " neither function nor object (link against the stub library)")
        if (kind == 1) != (listed.kind == "func"):
            raise PackError(f"{where}: {sym.name} is listed as {listed.kind} but linked as "
                            f"{'a function' if kind == 1 else 'an object'}")
        if kind == 1 and reloc.addend != 0:
            raise PackError(f"{where}: function import {sym.name} with addend {reloc.addend}")
        if kind == 2 and not 0 <= reloc.addend < PAGE:
            raise PackError(f"{where}: data import {sym.name} with addend {reloc.addend} (must be 0..{PAGE - 1})")
        if sym.name not in index_of:
            index_of[sym.name] = len(boot.imports)
            kind_of[sym.name] = kind
            boot.imports.append(import_name(listed))
            boot.import_symbols[index_of[sym.name]] = sym.name
        boot.relocations.append([reloc.offset, kind, index_of[sym.name], reloc.addend if kind == 2 else 0])

    boot.tp_rewrites = rewrite_thread_pointer_loads(image)
    stray = find_stray_fs_access(image)
    if stray is not None:
        raise PackError(f"{elf.path}: fs-relative access at image offset 0x{stray:x} "
                        f"({image.bytes[stray:stray + 9].hex(' ')}); only `mov %fs:0,%rax` can be prepared "
                        "(reach TLS through ZELTOR_TLS_ADDR)")
    boot.image = bytes(image.bytes)

    defined = Defined(elf)
    if version >= 3:
        init = defined.get("module_init", STT_FUNC)
        if init is None:
            raise PackError(f"{elf.path}: no module_init function (versions 3 to 6 need one)")
        procparam = defined.get("zeltor_procparam", STT_OBJECT)
        if procparam is None:
            raise PackError(f"{elf.path}: no zeltor_procparam object (versions 3 to 6 need one)")
        if procparam.size < 64 or not image.in_segment(procparam.value, 64):
            raise PackError(f"{elf.path}: zeltor_procparam must be a 64-byte object inside a segment")
        boot.procparam = procparam.value
        boot.modules = [{"base": 0, "size": image.size, "init": init.value, "tls_offset": 0, "tls_total": 0,
                         "tls_init": 0, "tls_id": 2 if version <= 4 else 0}]
        boot.bindings = native_bindings(defined, index_of, kind_of, elf.path)
    if version >= 4:
        tls = elf.first(PT_TLS)
        if tls is not None:
            boot.tls = {"offset": tls["vaddr"], "init": tls["filesz"], "total": tls["memsz"],
                        "align": tls["align"]}
    # Checked for every version so that one set of options serves all; only version 6 stores them.
    modules = [dynamic_module(defined, path, prefix, elf.path) for path, prefix in dynamic_options]
    if version == 6:
        boot.dynamic = modules
    boot.compute_counts()
    return boot


def native_bindings(defined, index_of, kind_of, path):
    bindings = []
    for name in defined.names():
        for prefix, sym_type, kind in (("native_fn_", STT_FUNC, 1), ("native_data_", STT_OBJECT, 2)):
            if not name.startswith(prefix):
                continue
            sym = defined.get(name)
            target = name[len(prefix):]
            if sym.type != sym_type:
                raise PackError(f"{path}: {name} must be {'a function' if kind == 1 else 'an object'}")
            if target not in index_of:
                raise PackError(f"{path}: {name} is a fallback for {target}, which the guest does not import")
            if kind_of[target] != kind:
                raise PackError(f"{path}: {name} does not match the kind of import {target}")
            bindings.append({"import_index": index_of[target], "offset": sym.value, "kind": kind})
    bindings.sort(key=lambda b: b["import_index"])
    return bindings


def dynamic_module(defined, module_path, prefix, path):
    encoded = module_path.encode("utf-8")
    if not encoded or len(encoded) >= PATH_SIZE:
        raise PackError(f"dynamic module path {module_path!r} must be 1 to {PATH_SIZE - 1} bytes")
    exports = []
    for name in defined.names():
        if name.startswith(prefix) and len(name) > len(prefix):
            sym = defined.get(name)
            if sym.type == STT_FUNC:
                exports.append((nid(name[len(prefix):]).encode("ascii"), sym, name[len(prefix):]))
    if not exports:
        raise PackError(f"{path}: no function named {prefix}... for dynamic module {module_path}")
    exports.sort(key=lambda e: e[0])
    base = min(sym.value for _, sym, _ in exports)
    end = max(sym.value + max(sym.size, 1) for _, sym, _ in exports)
    return {"path": encoded, "base": base, "size": end - base, "export_count": len(exports),
            "exports": [{"nid": n, "offset": sym.value, "name": name} for n, sym, name in exports]}


# ---------------------------------------------------------------------------------------------------------
# Serialising


def serialize(boot):
    v = boot.version
    out = bytearray(fixed_text(boot.magic, 8))
    c = boot.counts
    for value in (boot.image_size, boot.entry, c["segment_count"], c["relocation_count"], c["import_count"]):
        out += u64(value)
    if v >= 2:
        out += u64(boot.capabilities)
    tls = [boot.tls[k] for k in ("offset", "init", "total", "align")]
    if v in (3, 4):
        module = boot.modules[0]
        for key in ("base", "size", "init", "tls_offset", "tls_total", "tls_init"):
            out += u64(module[key])
        out += u64(c["binding_count"]) + u64(boot.procparam)
        if v == 4:
            out += b"".join(map(u64, tls))
    elif v >= 5:
        out += u64(boot.procparam) + b"".join(map(u64, tls)) + u64(c["module_count"])
        for module in boot.modules:
            for key in ("base", "size", "init", "tls_offset", "tls_total", "tls_init", "tls_id"):
                out += u64(module[key])
        out += u64(c["binding_count"])
    if v >= 3:
        for binding in boot.bindings:
            out += u64(binding["import_index"]) + u64(binding["offset"]) + u64(binding["kind"])
    if v == 6:
        out += u64(c["dynamic_count"])
        for module in boot.dynamic:
            out += fixed_text(module["path"], PATH_SIZE)
            out += u64(module["base"]) + u64(module["size"]) + u64(module["export_count"])
            for export in module["exports"]:
                out += fixed_text(export["nid"], NID_SIZE) + u64(export["offset"])
    for segment in boot.segments:
        out += b"".join(map(u64, segment))
    for name in boot.imports:
        out += fixed_text(name, IMPORT_NAME_SIZE)
    for reloc in boot.relocations:
        out += b"".join(map(u64, reloc))
    out += boot.image
    return bytes(out)


# ---------------------------------------------------------------------------------------------------------
# Knobs

ADD_FIELDS = {
    "segment": ("offset", "size", "flags"),
    "relocation": ("offset", "kind", "value", "addend"),
    "binding": ("import_index", "offset", "kind"),
    "module": ("base", "size", "init", "tls_offset", "tls_total", "tls_init", "tls_id"),
}
SEGMENT_FIELDS = ADD_FIELDS["segment"]
RELOCATION_FIELDS = ADD_FIELDS["relocation"]
# Fields and the first version that has them.
HEAD_FIELDS = {"image_size": 1, "entry": 1, "segment_count": 1, "relocation_count": 1, "import_count": 1,
               "capabilities": 2, "procparam": 3, "binding_count": 3, "module_count": 5, "dynamic_count": 6}


def parse_int(text, what):
    try:
        value = int(text, 0)
    except ValueError:
        raise PackError(f"{what}: {text!r} is not an integer") from None
    if not 0 <= value < 1 << 64:
        raise PackError(f"{what}: {text} does not fit in 64 unsigned bits")
    return value


def split_assignment(text, option):
    name, sep, value = text.partition("=")
    if not sep or not name:
        raise PackError(f"{option} {text!r}: expected NAME=VALUE")
    return name, value


def record(records, index, what):
    if index >= len(records):
        raise PackError(f"{what}: there is no such record (the file has {len(records)})")
    return records[index]


def need_version(boot, first, what):
    if boot.version < first:
        raise PackError(f"{what}: version {boot.version} has no such field")


def apply_add(boot, text):
    name, value = split_assignment(text, "--add")
    if name == "import":
        boot.imports.append(value.encode("utf-8"))
        return
    fields = ADD_FIELDS.get(name)
    if fields is None:
        raise PackError(f"--add {name}: record must be one of segment, relocation, binding, module, import")
    if name in ("binding", "module"):
        need_version(boot, 3, f"--add {name}")
    if name == "module" and boot.version < 5:
        raise PackError(f"--add module: version {boot.version} holds exactly one linked module")
    values = value.split(",")
    if len(values) != len(fields):
        raise PackError(f"--add {name}: expected {len(fields)} values ({','.join(fields)})")
    numbers = [parse_int(v, f"--add {name}") for v in values]
    if name == "segment":
        boot.segments.append(numbers)
    elif name == "relocation":
        boot.relocations.append(numbers)
    elif name == "binding":
        boot.bindings.append(dict(zip(fields, numbers)))
    else:
        boot.modules.append(dict(zip(fields, numbers)))


SET_PATTERNS = [
    (re.compile(r"tls\.(offset|init|total|align)\Z"), "tls"),
    (re.compile(r"module\[(\d+)\]\.(base|size|init|tls_offset|tls_total|tls_init|tls_id)\Z"), "module"),
    (re.compile(r"binding\[(\d+)\]\.(import_index|offset|kind)\Z"), "binding"),
    (re.compile(r"dynamic\[(\d+)\]\.(path|base|size|export_count)\Z"), "dynamic"),
    (re.compile(r"dynamic\[(\d+)\]\.export\[(\d+)\]\.(nid|offset)\Z"), "export"),
    (re.compile(r"segment\[(\d+)\]\.(offset|size|flags)\Z"), "segment"),
    (re.compile(r"import\[(\d+)\]\Z"), "import"),
    (re.compile(r"relocation\[(\d+)\]\.(offset|kind|value|addend)\Z"), "relocation"),
]


def apply_set(boot, text):
    field, value = split_assignment(text, "--set")
    what = f"--set {field}"
    if field == "magic":
        boot.magic = value.encode("utf-8")
        return
    if field in HEAD_FIELDS:
        need_version(boot, HEAD_FIELDS[field], what)
        number = parse_int(value, what)
        if field in boot.counts:
            boot.counts[field] = number
        else:
            setattr(boot, field, number)
        return
    for pattern, kind in SET_PATTERNS:
        m = pattern.match(field)
        if m:
            break
    else:
        raise PackError(f"{what}: unknown field (see --help)")
    groups = m.groups()
    if kind == "tls":
        need_version(boot, 4, what)
        boot.tls[groups[0]] = parse_int(value, what)
    elif kind == "module":
        need_version(boot, 3, what)
        if groups[1] == "tls_id":
            need_version(boot, 5, what)
        record(boot.modules, int(groups[0]), what)[groups[1]] = parse_int(value, what)
    elif kind == "binding":
        need_version(boot, 3, what)
        record(boot.bindings, int(groups[0]), what)[groups[1]] = parse_int(value, what)
    elif kind in ("dynamic", "export"):
        need_version(boot, 6, what)
        module = record(boot.dynamic, int(groups[0]), what)
        if kind == "dynamic":
            module[groups[1]] = value.encode("utf-8") if groups[1] == "path" else parse_int(value, what)
        else:
            export = record(module["exports"], int(groups[1]), what)
            export[groups[2]] = value.encode("utf-8") if groups[2] == "nid" else parse_int(value, what)
    elif kind == "segment":
        record(boot.segments, int(groups[0]), what)[SEGMENT_FIELDS.index(groups[1])] = parse_int(value, what)
    elif kind == "import":
        record(boot.imports, int(groups[0]), what)
        boot.imports[int(groups[0])] = value.encode("utf-8")
    else:
        record(boot.relocations, int(groups[0]), what)[RELOCATION_FIELDS.index(groups[1])] = \
            parse_int(value, what)


def apply_size_knobs(data, truncate, append):
    if truncate is not None:
        if truncate >= 0:
            data = data[:truncate]
        elif -truncate > len(data):
            raise PackError(f"--truncate {truncate}: the file has only {len(data)} bytes")
        else:
            data = data[:len(data) + truncate]
    if append:
        if append < 0:
            raise PackError("--append needs a count of at least 0")
        data += bytes(append)
    return data


# ---------------------------------------------------------------------------------------------------------
# Listing


def show_text(raw, size):
    raw = fixed_text(raw, size)
    end = raw.find(b"\0")
    text = (raw if end < 0 else raw[:end]).decode("utf-8", "replace")
    return repr(text) + ("" if end >= 0 else " (no NUL)")


def listing(boot, size):
    v = boot.version
    c = boot.counts
    lines = [f"boot file version {v}, {size} bytes",
             f"magic {fixed_text(boot.magic, 8)!r}", f"image_size 0x{boot.image_size:x}", f"entry 0x{boot.entry:x}"]
    if v >= 2:
        lines.append(f"capabilities {boot.capabilities}")
    if v >= 3:
        lines.append(f"procparam 0x{boot.procparam:x}")
    if v >= 4:
        lines.append("tls offset 0x{offset:x} init 0x{init:x} total 0x{total:x} align {align}".format(**boot.tls))
    if v >= 3:
        lines.append(f"modules {c['module_count']}")
        for i, m in enumerate(boot.modules):
            lines.append(f"  [{i}] base 0x{m['base']:x} size 0x{m['size']:x} init 0x{m['init']:x} tls "
                         f"offset 0x{m['tls_offset']:x} total 0x{m['tls_total']:x} init 0x{m['tls_init']:x} "
                         f"id {m['tls_id']}")
        lines.append(f"bindings {c['binding_count']}")
        for i, b in enumerate(boot.bindings):
            name = boot.import_symbols.get(b["import_index"], "?")
            lines.append(f"  [{i}] import {b['import_index']} ({name}) offset 0x{b['offset']:x} kind {b['kind']}")
    if v == 6:
        lines.append(f"dynamic modules {c['dynamic_count']}")
        for i, m in enumerate(boot.dynamic):
            lines.append(f"  [{i}] {show_text(m['path'], PATH_SIZE)} base 0x{m['base']:x} size 0x{m['size']:x} "
                         f"exports {m['export_count']}")
            for e in m["exports"]:
                lines.append(f"      {show_text(e['nid'], NID_SIZE)} 0x{e['offset']:x} {e.get('name', '')}")
    lines.append(f"segments {c['segment_count']}")
    for i, (offset, seg_size, flags) in enumerate(boot.segments):
        text = "".join(ch if flags & bit else "-" for ch, bit in (("R", 4), ("W", 2), ("X", 1)))
        lines.append(f"  [{i}] offset 0x{offset:x} size 0x{seg_size:x} flags {flags} {text}")
    lines.append(f"imports {c['import_count']}")
    for i, name in enumerate(boot.imports):
        lines.append(f"  [{i}] {show_text(name, IMPORT_NAME_SIZE)} {boot.import_symbols.get(i, '')}".rstrip())
    lines.append(f"relocations {c['relocation_count']}")
    kinds = {0: "relative", 1: "function", 2: "data"}
    for offset, kind, value, addend in boot.relocations:
        target = f"0x{value:x}" if kind == 0 else f"import {value} {boot.import_symbols.get(value, '')}".rstrip()
        extra = f" + {addend}" if addend else ""
        lines.append(f"  0x{offset:x} {kinds.get(kind, kind)} {target}{extra}")
    lines.append(f"thread-pointer loads rewritten {boot.tp_rewrites}")
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------------------------------------


def write_atomically(path, data):
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(dir=directory, prefix="." + os.path.basename(path) + ".")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def write_output(path, data):
    """write_atomically, with a failure reported as a PackError."""
    try:
        write_atomically(path, data)
    except OSError as e:
        raise PackError(f"cannot write {path}: {e.strerror}") from None


def default_imports_list():
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "guests", "imports.list")


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="pack_boot.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("elf", help="the linked guest ELF")
    parser.add_argument("-o", "--output", help="boot file to write (atomically)")
    parser.add_argument("--version", type=int, default=6, choices=range(1, 7), metavar="1..6",
                        help="boot file version (default 6)")
    parser.add_argument("--imports", default=None, help="imports list (default tests/guests/imports.list)")
    parser.add_argument("--capabilities", default="1", help="capabilities field, versions 2 to 6 (default 1)")
    parser.add_argument("--dynamic-module", action="append", default=[], metavar="PATH=PREFIX",
                        help="version 6: list the functions named PREFIX... as a dynamic module at PATH")
    parser.add_argument("--add", action="append", default=[], metavar="RECORD=V1,V2,...",
                        help="append a record (repeatable; see above)")
    parser.add_argument("--set", action="append", default=[], metavar="FIELD=VALUE",
                        help="override a stored field (repeatable; see above)")
    parser.add_argument("--truncate", type=int, metavar="N", help="keep N bytes; -N drops the last N")
    parser.add_argument("--append", type=int, metavar="N", help="append N zero bytes")
    parser.add_argument("--list", action="store_true", help="print what is written")
    parser.add_argument("-v", "--verbose", action="store_true", help="report the rewrites on stderr")
    args = parser.parse_args(argv)
    if args.output is None and not args.list:
        parser.error("nothing to do: give -o OUT and/or --list")
    return args


def run(args):
    list_path = args.imports or default_imports_list()
    import_list = load_imports(list_path)
    try:
        with open(args.elf, "rb") as f:
            data = f.read()
    except OSError as e:
        raise PackError(f"cannot read {args.elf}: {e.strerror}") from None
    dynamic_options = []
    for option in args.dynamic_module:
        path, sep, prefix = option.rpartition("=")
        if not sep or not path or not prefix:
            raise PackError(f"--dynamic-module {option!r}: expected PATH=PREFIX")
        dynamic_options.append((path, prefix))
    capabilities = parse_int(args.capabilities, "--capabilities")
    boot = build(Elf(data, args.elf), import_list, list_path, args.version, capabilities, dynamic_options)
    if args.verbose:
        print(f"pack_boot: {args.elf}: {boot.tp_rewrites} thread-pointer loads rewritten", file=sys.stderr)
    for text in args.add:
        apply_add(boot, text)
    boot.compute_counts()
    for text in args.set:
        apply_set(boot, text)
    out = apply_size_knobs(serialize(boot), args.truncate, args.append)
    if args.list:
        sys.stdout.write(listing(boot, len(out)))
    if args.output:
        write_output(args.output, out)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        run(args)
    except (PackError, ImportListError) as e:
        print(f"pack_boot: error: {e}", file=sys.stderr)
        return 1
    except (struct.error, ValueError, IndexError, OverflowError) as e:
        # Every read is checked; this is the last guard against a malformed input slipping through.
        print(f"pack_boot: error: malformed input: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
