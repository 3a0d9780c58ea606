"""The files one start of the pipelines guest leaves in its store, read by code of this test's own.

Boots the guest once over empty user and Mesa cache directories, then reads every stored file with Python's struct
module at the fixed offsets of the record layouts: the 16-byte trailer (record length, then the XXH3-64 of the
record, as xxhsum -H3 computes it), the pipeline records (graphics 1600 bytes with their counts at 872, 1264 and
1528 and the multisample state's sType at 1536; compute 16 bytes), the shader meta records' headers, each record's
name against its contents, the SPIR-V modules through spirv-val, and the device profile."""
import os
import pathlib
import re
import struct
import subprocess
import tempfile
import unittest

BUILD = pathlib.Path(os.environ["ZELTOR_BUILD_DIR"])
GUEST = BUILD / "guests" / "pipelines.v5.bin"
ZELTOR = BUILD / "zeltor"


def xxh3(data):
    with tempfile.NamedTemporaryFile() as file:
        file.write(data)
        file.flush()
        line = subprocess.run(["xxhsum", "-H3", file.name], check=True, capture_output=True, text=True).stdout
    # "XXH3 (<name>) = <16 hex>".
    return int(re.search(r"= ([0-9a-f]{16})$", line.strip()).group(1), 16)


def stage_hash(shader, permutation):
    mask = (1 << 64) - 1
    return shader ^ ((permutation + ((shader << 12) & mask) + (shader >> 4) + 0x9E3779B9) & mask)


class PipelinesStore(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        work = pathlib.Path(cls.work.name)
        environment = {key: value for key, value in os.environ.items()
                       if not key.startswith("ZELTOR_") and key != "WAYLAND_DISPLAY"}
        environment.update({"ZELTOR_READBACK_LINEAR": "1", "ZELTOR_READBACKS": "2",
                            "ZELTOR_GPU_USER_DIR": str(work / "user"), "MESA_SHADER_CACHE_DIR": str(work / "mesa"),
                            "HOME": str(work), "XDG_CACHE_HOME": str(work / "xdg")})
        run = subprocess.run(["timeout", "-s", "KILL", "120", str(ZELTOR), str(GUEST)], cwd=work, env=environment,
                             capture_output=True, text=True)
        cls.output = run.stdout + run.stderr
        cls.status = run.returncode
        cls.store = work / "user" / "cache" / "UNKNOWN"
        cls.records = {}
        for path in sorted(cls.store.iterdir()) if cls.store.is_dir() else []:
            cls.records[path.name] = path.read_bytes()

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def setUp(self):
        self.assertEqual(self.status, 0, self.output)
        self.assertIn("pipelines: all checks passed\n", self.output)

    def named(self, pattern):
        return {name: self.record(name) for name in self.records if re.fullmatch(pattern, name)}

    def record(self, name):
        data = self.records[name]
        return data[:-16]

    def test_every_file_ends_in_its_trailer(self):
        self.assertGreater(len(self.records), 0)
        for name, data in self.records.items():
            with self.subTest(name=name):
                self.assertFalse(name.endswith(".tmp"))
                length, checksum = struct.unpack_from("<QQ", data, len(data) - 16)
                self.assertEqual(length, len(data) - 16)
                self.assertEqual(checksum, xxh3(data[:-16]))

    def test_graphics_records(self):
        records = self.named(r"g_0x([0-9a-f]{16})\.key")
        self.assertEqual(len(records), 48)
        for name, record in records.items():
            with self.subTest(name=name):
                self.assertEqual(len(record), 1600)
                self.assertEqual(struct.unpack_from("<II", record, 0), (5, 0))
                key = record[8:360]
                self.assertEqual(int(name[4:20], 16), xxh3(key))
                attributes, bindings, divisors = (struct.unpack_from("<Q", record, at)[0] for at in (872, 1264, 1528))
                self.assertLessEqual(attributes, 32)
                self.assertLessEqual(bindings, 32)
                self.assertLessEqual(divisors, 32)
                s_type, p_next, _, samples = struct.unpack_from("<IxxxxQII", record, 1536)
                self.assertEqual(s_type, 24)
                self.assertEqual(p_next, 0)
                self.assertEqual(samples, 1)
                self.assertEqual(struct.unpack_from("<Q", record, 1560)[0], 0)  # pSampleMask
                self.assertEqual(struct.unpack_from("<QQ", record, 1584), (0, 0))  # no tessellation SPIR-V
        keys = {record[8:360] for record in records.values()}
        self.assertEqual(len(keys), 48, "each draw has a pipeline of its own")

    def test_compute_records(self):
        records = self.named(r"c_0x([0-9a-f]{16})\.key")
        self.assertEqual(len(records), 3)
        for name, record in records.items():
            with self.subTest(name=name):
                version, kind, key = struct.unpack("<IIQ", record)
                self.assertEqual(version, 5)
                self.assertNotEqual(kind, 0)
                self.assertEqual(key, int(name[4:20], 16))

    def test_meta_records_name_a_stored_permutation(self):
        modules = self.named(r"0x([0-9a-f]{16})_(\d+)\.spv")
        stages = {stage_hash(int(name[2:18], 16), int(name[19:-4])) for name in modules}
        records = self.named(r"0x([0-9a-f]{16})\.meta")
        self.assertEqual(len(records), len(modules))
        for name, record in records.items():
            with self.subTest(name=name):
                version, binary_version, stage, permutation = struct.unpack_from("<IIQQ", record, 0)
                self.assertEqual(version, 7)
                self.assertIn(binary_version, (7, 23, 39, 55))
                self.assertEqual(stage, int(name[2:18], 16))
                self.assertIn(stage, stages)
                self.assertLess(permutation, 16)

    def test_spirv_passes_the_validator(self):
        modules = self.named(r"0x([0-9a-f]{16})_(\d+)\.spv")
        # Two vertex permutations (more where the driver state differs), four pixel and three compute shaders.
        self.assertGreaterEqual(len(modules), 9)
        for name, words in modules.items():
            with self.subTest(name=name):
                self.assertEqual(struct.unpack_from("<I", words, 0)[0], 0x07230203)
                with tempfile.NamedTemporaryFile(suffix=".spv") as file:
                    file.write(words)
                    file.flush()
                    check = subprocess.run(["spirv-val", "--target-env", "vulkan1.3", file.name],
                                           capture_output=True, text=True)
                self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_profile(self):
        self.assertEqual(len(self.record("profile.bin")), 64)


if __name__ == "__main__":
    unittest.main()
