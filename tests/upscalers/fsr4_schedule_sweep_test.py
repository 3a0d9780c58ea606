"""The v07 dispatch schedules, tiers and SPD schedules over a sweep of sizes, against an independent version
written from the division rules with math.ceil and float logarithms."""
import math
import os
import random
import subprocess
import unittest

PROBE = os.environ["FSR4_SCHEDULE_PROBE"]

# (width divisor, height divisor, height rounded up) per pass: pre, 1 to 12, post, sharpening.
PASSES = [(16, 16, True)] + [(128, 2, False)] * 2 + [(256, 4, False)] * 3 + [(512, 8, False)] * 3 + \
    [(64, 64, True)] + [(256, 4, False)] * 2 + [(128, 2, False)] + [(16, 16, True)] * 2


def expected(w, h):
    words = []
    if 1 <= w <= 7680 and 1 <= h <= 4320:
        a, b = math.ceil(w / 8) * 8, math.ceil(h / 8) * 8
        words += ["dot4", w, h, a, b]
        for xd, yd, yceil in PASSES:
            assert yceil or b % yd == 0
            words += [math.ceil(a / xd), math.ceil(b / yd), 1]
        if w <= 1920 and h <= 1080:
            tier, scratch = "1080", 20880256
        elif w <= 3840 and h <= 2160:
            tier, scratch = "2160", 83232256
        else:
            tier, scratch = "4320", 332352256
    else:
        words += ["dot4", w, h, "none"]
        tier, scratch = "none", 0
    words += ["tier", tier, "scratch", scratch]
    if w == 0 or h == 0:
        words += ["spd", "none"]
    else:
        x, y = math.ceil(w / 64), math.ceil(h / 64)
        m = max(w, h)
        mips = 0 if m < 2 else min(12, int(math.floor(math.log2(m))))
        words += ["spd", x, y, 1, x * y, mips]
    return " ".join(str(v) for v in words)


class ScheduleSweep(unittest.TestCase):
    def test_matches(self):
        rng = random.Random(7)
        sizes = [(w, h) for w in (0, 1, 7, 8, 9, 1919, 1920, 1921, 3840, 3841, 7679, 7680, 7681)
                 for h in (0, 1, 7, 8, 9, 1079, 1080, 1081, 2160, 2161, 4319, 4320, 4321)]
        sizes += [(rng.randint(1, 8000), rng.randint(1, 4500)) for _ in range(3000)]
        sizes += [(1 << k, 1 << j) for k in range(14) for j in range(14)]
        text = "".join(f"{w} {h}\n" for w, h in sizes)
        out = subprocess.run([PROBE], input=text, capture_output=True, text=True, check=True).stdout.splitlines()
        self.assertEqual(len(out), len(sizes))
        for (w, h), line in zip(sizes, out):
            self.assertEqual(line, expected(w, h), f"{w}x{h}")


if __name__ == "__main__":
    unittest.main()
