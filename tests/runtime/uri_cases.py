#!/usr/bin/env python3
"""Random byte strings (no zero byte) and their escaping by urllib.parse.quote(s, safe='-._~'), one line each:
the input in hexadecimal, then the escaped text ("-" for the empty input)."""
import random
import urllib.parse

rng = random.Random(2108)
for _ in range(400):
    data = bytes(rng.randrange(1, 256) for _ in range(rng.randrange(0, 40)))
    print(data.hex() or "-", urllib.parse.quote(data, safe="-._~") or "-")
