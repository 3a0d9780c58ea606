"""Raw image dumps read back with numpy: names, sizes and texels of an RGBA8 pattern, a 1080p RGBA32F image and a
depth image, as the dump probe wrote them."""
import os
import subprocess
import sys
import tempfile

import numpy as np

with tempfile.TemporaryDirectory() as d:
    env = dict(os.environ, ZELTOR_DUMP_DIR=d)
    out = subprocess.run([os.environ["DUMP_PROBE"]], env=env, check=True, capture_output=True, text=True).stdout
    if f"Dump: frame 3 -> {d}\n" not in out:
        sys.exit("no dump line: " + out)
    names = sorted(os.listdir(d))
    want = ["f003_depth_6x4_f32.raw", "f003_input_7x5_rgba.raw", "f003_previous_history_1920x1080_rgba32f.raw"]
    if names != want:
        sys.exit(f"files {names}, want {want}")
    pattern = np.fromfile(os.path.join(d, want[1]), np.uint8).reshape(5, 7, 4)
    i = np.arange(35).reshape(5, 7)
    expected = np.stack([i, (i * 3) & 255, np.full_like(i, 200), 255 - i], -1).astype(np.uint8)
    if not np.array_equal(pattern, expected):
        sys.exit("RGBA8 pattern differs")
    path = os.path.join(d, want[2])
    if os.path.getsize(path) != 33177600:
        sys.exit(f"1080p RGBA32F dump is {os.path.getsize(path)} bytes")
    big = np.fromfile(path, np.float32).reshape(1080, 1920, 4)
    if not (big == np.array([0.25, -2.0, 1e6, 1.0], np.float32)).all():
        sys.exit("RGBA32F texels differ")
    depth = np.fromfile(os.path.join(d, want[0]), np.float32)
    if depth.shape != (24,) or not (depth == 0.375).all():
        sys.exit(f"depth {depth}")
print("dumps read back")
