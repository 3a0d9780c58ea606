"""FSR 1's table-driven float-to-half conversion against numpy: float16 rounded toward zero, 0x7BFF past the
largest half (and for infinities and NaN)."""
import os
import pathlib
import subprocess
import unittest

import numpy

PROBE = pathlib.Path(os.environ["FSR_HALF_PROBE"])


def truncated_half(values):
    """numpy rounds to nearest; step one half towards zero wherever that overshot the float's magnitude."""
    rounded = values.astype(numpy.float16)
    bits = rounded.view(numpy.uint16).copy()
    overshot = numpy.abs(rounded.astype(numpy.float32)) > numpy.abs(values)
    bits[overshot] -= 1
    # Infinite inputs saturate to the largest half too.
    bits[(bits & 0x7FFF) == 0x7C00] -= 1
    return bits


class TruncatingHalf(unittest.TestCase):
    def test_matches_numpy(self):
        rng = numpy.random.default_rng(19)
        edge = numpy.array([0.0, -0.0, 1.0, -1.0, 0.8408964, 0.5, 0.25, 65504.0, 65519.0, 65520.0, 1e9, -1e9,
                            2.0 ** -14, 2.0 ** -15, 2.0 ** -24, 2.0 ** -25, 3e-8, 6e-8, 1e-30, 1.5e-5,
                            numpy.finfo(numpy.float32).max, numpy.finfo(numpy.float32).tiny, numpy.inf, -numpy.inf],
                           dtype=numpy.float32)
        # Random bit patterns across every exponent, and random values in the range the filters use.
        patterns = rng.integers(0, 2 ** 32, 200000, dtype=numpy.uint64).astype(numpy.uint32).view(numpy.float32)
        patterns = patterns[numpy.isfinite(patterns)]
        everyday = rng.uniform(-4.0, 4.0, 50000).astype(numpy.float32)
        values = numpy.concatenate([edge, patterns, everyday])
        text = "\n".join(f"{b:08x}" for b in values.view(numpy.uint32)) + "\n"
        out = subprocess.run([str(PROBE)], input=text, capture_output=True, text=True, check=True).stdout.split()
        got = numpy.array([int(h, 16) for h in out], dtype=numpy.uint16)
        want = truncated_half(values)
        mismatches = numpy.nonzero(got != want)[0]
        self.assertEqual(len(got), len(values))
        self.assertEqual(len(mismatches), 0,
                         [(float(values[i]), hex(got[i]), hex(want[i])) for i in mismatches[:10]])
        # Infinities and NaN saturate like large values.
        nan = subprocess.run([str(PROBE)], input="7fc00000\n", capture_output=True, text=True,
                             check=True).stdout.split()
        self.assertEqual(nan, ["7bff"])


if __name__ == "__main__":
    unittest.main()
