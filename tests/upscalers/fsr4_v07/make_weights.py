"""Writes the synthetic weight files (test assets) of the exact sizes: a byte pattern from a fixed seed."""
import random
import sys

initializers, pre_weights = sys.argv[1], sys.argv[2]
rng = random.Random(4)
with open(initializers, "wb") as f:
    f.write(bytes(rng.randrange(256) for _ in range(89216)))
with open(pre_weights, "wb") as f:
    f.write(bytes(rng.randrange(256) for _ in range(1024)))
