"""Tests of the boot-file packer.

The packed guests are read back with a parser of the boot-file layout written here, separately from
the packer, and compared with facts taken straight from the ELF program headers. Tests that need the
built guests (ZELTOR_GUEST_DIR) are skipped without them; the rest use ELF files made on the spot.
"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
sys.path.insert(0, TOOLS)

from nid import nid  # noqa: E402

PACKER = os.environ.get("ZELTOR_PACKER") or os.path.join(TOOLS, "pack_boot.py")
GUEST_DIR = os.environ.get("ZELTOR_GUEST_DIR", "")
IMPORTS = os.path.join(HERE, "imports.list")
FS_LOAD_RAX = bytes.fromhex("64488b042500000000")
GS_LOAD_RAX = bytes.fromhex("65488b042500000000")


class BootFile:
    """A boot file read record by record; the whole file must be consumed."""

    def __init__(self, data):
        self.data = data
        self.pos = 0
        magic = self.take(8)
        if magic[:7] != b"QXVANTO" or magic[7:] not in b"123456":
            raise ValueError(f"bad magic {magic!r}")
        v = self.version = magic[7] - ord("0")
        self.image_size, self.entry, n_seg, n_rel, n_imp = self.words(5)
        self.capabilities = self.word() if v >= 2 else None
        self.modules, self.bindings, self.dynamic = [], [], []
        self.procparam, self.tls = None, None
        n_bind = 0
        if v in (3, 4):
            self.modules = [self.words(6) + [2]]
            n_bind, self.procparam = self.words(2)
            if v == 4:
                self.tls = self.words(4)
        elif v >= 5:
            self.procparam = self.word()
            self.tls = self.words(4)
            self.modules = [self.words(7) for _ in range(self.word())]
            n_bind = self.word()
        self.bindings = [self.words(3) for _ in range(n_bind)]
        if v == 6:
            for _ in range(self.word()):
                path = self.take(64)
                base, size, n_exp = self.words(3)
                exports = [(self.take(16), self.word()) for _ in range(n_exp)]
                self.dynamic.append((path, base, size, exports))
        self.segments = [self.words(3) for _ in range(n_seg)]
        self.imports = [self.take(128) for _ in range(n_imp)]
        self.relocations = [self.words(4) for _ in range(n_rel)]
        self.image = self.take(self.image_size)
        if self.pos != len(data):
            raise ValueError(f"{len(data) - self.pos} bytes after the image")

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("truncated")
        self.pos += n
        return self.data[self.pos - n:self.pos]

    def word(self):
        return struct.unpack("<Q", self.take(8))[0]

    def words(self, n):
        return [self.word() for _ in range(n)]

    def import_index(self, name, library):
        return [cut(n) for n in self.imports].index(f"{nid(name)}#{library}".encode())


def cut(field):
    return field.split(b"\0", 1)[0]


def elf_facts(path):
    """Entry, PT_LOAD list (vaddr, filesz, memsz, flags, file bytes) and PT_TLS of an ELF64 file."""
    with open(path, "rb") as f:
        data = f.read()
    entry, phoff = struct.unpack_from("<QQ", data, 24)
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    loads, tls = [], None
    for i in range(phnum):
        p_type, flags, offset, vaddr, _, filesz, memsz, align = struct.unpack_from(
            "<IIQQQQQQ", data, phoff + i * phentsize)
        if p_type == 1:
            loads.append((vaddr, filesz, memsz, flags, data[offset:offset + filesz]))
        elif p_type == 7:
            tls = [vaddr, filesz, memsz, align]
    return entry, loads, tls


def make_elf(segments, entry=0):
    """A minimal x86-64 executable: segments are (vaddr, flags, content, memsz); no sections."""
    header = b"\x7fELF" + bytes([2, 1, 1]) + bytes(9)
    header += struct.pack("<HHIQQQIHHHHHH", 3, 62, 1, entry, 64, 0, 0, 64, 56, len(segments), 64, 0, 0)
    phdrs, body = b"", b""
    offset = 0x1000
    for vaddr, flags, content, memsz in segments:
        phdrs += struct.pack("<IIQQQQQQ", 1, flags, offset + len(body), vaddr, vaddr, len(content), memsz,
                             0x1000)
        body += content + bytes(-len(content) % 0x1000)
    return header + phdrs + bytes(offset - len(header) - len(phdrs)) + body


def run_packer(*args):
    return subprocess.run([sys.executable, "-B", PACKER, *map(str, args)], capture_output=True, text=True)


class TempDir(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp, name)

    def pack(self, elf, *args):
        """Packs elf and returns the file's bytes; the packer must succeed."""
        out = self.path("out.bin")
        result = run_packer(elf, "--imports", IMPORTS, "-o", out, *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, "rb") as f:
            return f.read()

    def assert_refused(self, args, message):
        result = run_packer(*args)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(message, result.stderr)
        self.assertNotIn("Traceback", result.stderr)

    def write_elf(self, name, segments, entry=0):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(make_elf(segments, entry))
        return path


class NidTest(unittest.TestCase):
    def test_known_answers(self):
        for name, expected in [("__stack_chk_guard", "f7uOxY9mM1U"), ("memset", "8zTFvBIAIN8"),
                               ("exit", "uMei1W9uyNo"), ("strlen", "j4ViWNHEgww"),
                               ("__stack_chk_fail", "Ou3iL1abvng"), ("__progname", "djxxOmW6-aw"),
                               ("Need_sceLibcInternal", "ZT4ODD2Ts9o")]:
            with self.subTest(name=name):
                self.assertEqual(nid(name), expected)
                self.assertEqual(nid(name.encode()), expected)


class HandMadeElfTest(TempDir):
    def test_thread_pointer_loads(self):
        # Two loads back to back in code are both rewritten; the same bytes in data stay.
        code = b"\x90" + FS_LOAD_RAX * 2 + b"\xc3"
        elf = self.write_elf("tp.elf", [(0, 5, code, len(code)), (0x4000, 6, FS_LOAD_RAX, 0x20)])
        boot = BootFile(self.pack(elf, "--version", "2"))
        self.assertEqual(boot.image[:len(code)], b"\x90" + GS_LOAD_RAX * 2 + b"\xc3")
        self.assertEqual(boot.image[0x4000:], FS_LOAD_RAX + bytes(0x20 - 9))
        self.assertEqual(boot.segments, [[0, len(code), 5], [0x4000, 0x20, 6]])

    def test_stray_fs_access_is_refused(self):
        for label, instruction in [("mov %fs:0,%rdx", "64488b142500000000"),
                                   ("mov %fs:0x28,%rax", "64488b042528000000"),
                                   ("movzbl %fs:0,%eax", "640fb6042500000000")]:
            with self.subTest(label):
                code = b"\x90\x90" + bytes.fromhex(instruction) + b"\xc3"
                elf = self.write_elf("fs.elf", [(0, 5, code, len(code))])
                self.assert_refused([elf, "--version", "2", "--imports", IMPORTS, "-o", self.path("x.bin")],
                                    "fs-relative access at image offset 0x2")
                self.assertFalse(os.path.exists(self.path("x.bin")))

    def test_bad_input(self):
        text = self.path("readme.txt")
        with open(text, "w") as f:
            f.write("not a program\n")
        code = b"\xc3"
        plain = self.write_elf("plain.elf", [(0, 5, code, 1)])
        unaligned = self.write_elf("unaligned.elf", [(0, 5, code, 1), (0x4800, 6, b"x", 1)])
        with open(plain, "rb") as f:
            truncated = self.path("truncated.elf")
            with open(truncated, "wb") as g:
                g.write(f.read()[:100])
        out = ["-o", self.path("x.bin"), "--imports", IMPORTS]
        cases = [
            ([text] + out, "not an ELF file"),
            ([truncated] + out, "truncated ELF file"),
            ([self.path("missing.elf")] + out, "cannot read"),
            ([unaligned] + out + ["--version", "2"], "does not start on a 4096-byte page"),
            ([plain] + out + ["--version", "3"], "no module_init"),
            ([plain] + out + ["--version", "1", "--set", "capabilities=1"], "version 1 has no such field"),
            ([plain] + out + ["--version", "2", "--set", "relocation[0].kind=1"], "no such record"),
            ([plain] + out + ["--version", "2", "--set", f"entry={1 << 64}"], "does not fit"),
            ([plain] + out + ["--version", "2", "--set", "entry=-1"], "does not fit"),
            ([plain] + out + ["--version", "2", "--add", "segment=1,2"], "expected 3 values"),
            ([plain] + out + ["--version", "2", "--set", "colour=3"], "unknown field"),
            ([plain, "-o", self.path("x.bin"), "--imports", text, "--version", "2"], "kind must be func or data"),
        ]
        for args, message in cases:
            with self.subTest(message):
                self.assert_refused(args, message)


@unittest.skipUnless(os.path.isdir(GUEST_DIR), "needs the built guests (ZELTOR_GUEST_DIR)")
class PackedGuestTest(TempDir):
    def guest(self, name):
        return os.path.join(GUEST_DIR, name)

    def test_hello_matches_its_elf(self):
        entry, loads, _ = elf_facts(self.guest("hello.elf"))
        with open(self.guest("hello.bin"), "rb") as f:
            boot = BootFile(f.read())
        self.assertEqual(boot.version, 6)
        self.assertEqual(boot.image_size, max(vaddr + memsz for vaddr, _, memsz, _, _ in loads))
        self.assertEqual(boot.entry, entry)
        flag_bits = {1: 1, 2: 2, 4: 4}
        self.assertEqual(boot.segments, [[vaddr, memsz, sum(b for f, b in flag_bits.items() if flags & f)]
                                         for vaddr, _, memsz, flags, _ in loads])
        self.assertEqual([s[2] for s in boot.segments], [5, 4, 6])

        # The image is the segments' bytes, bss zero; hello has no thread-pointer load to rewrite.
        for vaddr, filesz, memsz, _, content in loads:
            self.assertNotIn(FS_LOAD_RAX, content)
            self.assertEqual(boot.image[vaddr:vaddr + memsz], content + bytes(memsz - filesz))

        relocs = {r[0]: r[1:] for r in boot.relocations}
        greeting = boot.image.find(b"Hello from the guest")
        self.assertIn([0, greeting, 0], relocs.values())
        self.assertIn([1, boot.import_index("sceKernelWrite", "libkernel"), 0], relocs.values())
        self.assertIn([1, boot.import_index("exit", "libc"), 0], relocs.values())
        self.assertIn([2, boot.import_index("__stack_chk_guard", "libkernel"), 0], relocs.values())
        for offset in relocs:
            self.assertTrue(any(s[0] <= offset and offset + 8 <= s[0] + s[1] for s in boot.segments))

    def test_versions_carry_their_records(self):
        _, loads, elf_tls = elf_facts(self.guest("versions.elf"))
        files = {}
        for v in range(1, 7):
            with open(self.guest(f"versions.v{v}.bin"), "rb") as f:
                files[v] = BootFile(f.read())
        first = files[1]
        # The image is the segments' bytes, bss zero, with only the thread-pointer loads changed.
        for vaddr, filesz, memsz, flags, content in loads:
            placed = first.image[vaddr:vaddr + memsz]
            if flags & 1:
                self.assertIn(FS_LOAD_RAX, content)
                self.assertNotIn(FS_LOAD_RAX, placed)
                self.assertEqual(placed, content.replace(FS_LOAD_RAX, GS_LOAD_RAX) + bytes(memsz - filesz))
            else:
                self.assertEqual(placed, content + bytes(memsz - filesz))
        words = first.import_index("zeltor_words", "libZeltorGuest")
        mix = first.import_index("zeltor_mix", "libZeltorGuest")
        self.assertIn([2, words, 16], [r[1:] for r in first.relocations])
        for v, boot in files.items():
            with self.subTest(version=v):
                self.assertEqual(boot.version, v)
                # Every version holds the same image, segments, imports and relocations.
                for field in ("image", "entry", "segments", "imports", "relocations"):
                    self.assertEqual(getattr(boot, field), getattr(first, field), field)
                self.assertEqual(boot.capabilities, None if v == 1 else 1)
                if v < 3:
                    self.assertEqual((boot.modules, boot.bindings, boot.procparam), ([], [], None))
                    continue
                [module] = boot.modules
                base, size, init, tls_offset, tls_total, tls_init, tls_id = module
                self.assertEqual((base, size, tls_offset, tls_total, tls_init), (0, boot.image_size, 0, 0, 0))
                self.assertEqual(tls_id, 2 if v <= 4 else 0)
                code = [s for s in boot.segments if s[2] & 1]
                self.assertTrue(any(s[0] <= init < s[0] + s[1] for s in code))
                sdk = struct.unpack_from("<I", boot.image, boot.procparam + 16)[0]
                self.assertEqual(sdk, 0x04508101)
                self.assertEqual(sorted((b[0], b[2]) for b in boot.bindings), sorted([(mix, 1), (words, 2)]))
                data_binding = next(b for b in boot.bindings if b[2] == 2)
                self.assertEqual(struct.unpack_from("<4Q", boot.image, data_binding[1]), (11, 22, 33, 44))
                self.assertEqual(boot.tls, None if v == 3 else elf_tls)
                if v < 6:
                    continue
                self.assertEqual([cut(d[0]) for d in boot.dynamic],
                                 [b"/app0/sce_module/libalpha.prx", b"libbeta.prx"])
                expected_exports = [["add", "sub", "twice"], ["square"]]  # NID order differs from name order
                for (_, mod_base, mod_size, exports), names in zip(boot.dynamic, expected_exports):
                    nids = [e[0] for e in exports]
                    self.assertEqual(nids, sorted(nid(n).encode().ljust(16, b"\0") for n in names))
                    for _, offset in exports:
                        self.assertTrue(mod_base <= offset < mod_base + mod_size)
                        self.assertTrue(any(s[0] <= offset < s[0] + s[1] for s in code))

    def test_knobs(self):
        elf = self.guest("hello.elf")
        plain = self.pack(elf)
        boot = BootFile(plain)
        # Each case: packer arguments, and a check of the written bytes.
        long_name = "A" * 130
        cases = [
            (["--set", "segment_count=0"],
             lambda d: self.assertEqual((d[24:32], len(d)), (bytes(8), len(plain)))),
            (["--set", "magic=QXVANTO7-and-more"], lambda d: self.assertEqual(d, b"QXVANTO7" + plain[8:])),
            (["--set", f"import[1]={long_name}"],
             lambda d: self.assertEqual(BootFile(d).imports[1], long_name[:128].encode())),
            (["--set", "import[1]=short"],
             lambda d: self.assertEqual(BootFile(d).imports[1], b"short" + bytes(123))),
            (["--set", "relocation[0].addend=0xffffffffffffffff"],
             lambda d: self.assertEqual(BootFile(d).relocations[0][3], (1 << 64) - 1)),
            (["--add", "relocation=0x8000,0,16,0", "--add", "import=ABCDEFGHIJK#libtest"],
             lambda d: self.assertEqual(
                 (BootFile(d).relocations, BootFile(d).imports),
                 (boot.relocations + [[0x8000, 0, 16, 0]],
                  boot.imports + [b"ABCDEFGHIJK#libtest".ljust(128, b"\0")]))),
            (["--add", "segment=0x10000,0x1000,6", "--set", "segment[3].flags=9"],
             lambda d: self.assertEqual(BootFile(d).segments, boot.segments + [[0x10000, 0x1000, 9]])),
            (["--add", "binding=0,0x10,1", "--set", "binding_count=0"],
             # Version 6: head and capabilities 56 bytes, procparam 8, TLS 32, module count 8, module 56.
             lambda d: self.assertEqual(struct.unpack_from("<Q", d, 160)[0], 0)),
            (["--truncate", "100"], lambda d: self.assertEqual(d, plain[:100])),
            (["--truncate", "-1"], lambda d: self.assertEqual(d, plain[:-1])),
            (["--append", "3"], lambda d: self.assertEqual(d, plain + bytes(3))),
        ]
        for args, check in cases:
            with self.subTest(args=args):
                check(self.pack(elf, *args))

    def test_unlisted_import_is_refused(self):
        trimmed = self.path("imports.list")
        with open(IMPORTS) as f, open(trimmed, "w") as g:
            g.writelines(line for line in f if "sceKernelWrite" not in line)
        self.assert_refused([self.guest("hello.elf"), "--imports", trimmed, "-o", self.path("x.bin")],
                            "sceKernelWrite is not in the imports list")


if __name__ == "__main__":
    unittest.main()
