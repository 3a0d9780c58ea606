"""Writes the synthetic replay initializer (test asset) of the exact size."""
import sys

with open(sys.argv[1], "wb") as f:
    f.write(bytes((i * 7 + 3) & 255 for i in range(131072)))
