#!/usr/bin/env python3
"""PNG files with known chunks and pixels, made with zlib and struct, and the pixels a decoder must give.

  png_cases.py DIR   writes DIR/NAME.png and DIR/NAME.rgba for every case, and DIR/cases.txt with one line a case:
      NAME width height colour_space depth flags has_alpha tolerance
  NAME.rgba holds the expected 8-bit RGBA pixels. libpng's simplified reader takes 16-bit samples, and 8-bit ones
  of a gamma far from sRGB's, as linear light and encodes them with the power 1/2.2 through tables that are coarse
  in the darkest values; those are compared within `tolerance`, and 16-bit samples start at 512.
"""
import random
import struct
import sys
import zlib

COLOUR_SPACE = {0: 2, 2: 3, 3: 4, 4: 18, 6: 19}
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def pack_row(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def scanlines(pixels, width, height, depth, interlace):
    """Filter-type-0 scanlines of the image, or of its seven Adam7 passes."""
    out = bytearray()
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        for y in range(y0, height, dy):
            row = [s for x in range(x0, width, dx) for s in pixels[y * width + x]]
            if row:
                out += b"\0" + pack_row(row, depth)
    return bytes(out)


def encode8(linear):
    v = linear ** (1 / 2.2)
    return max(0, min(255, int(v * 255 + 0.5)))


def make(rng, colour_type, depth, width, height, interlace=False, trns=False, gamma=None):
    maximum = (1 << depth) - 1
    # A gamma of 1/2.2 is close enough to sRGB that 8-bit samples are kept as they are; another is converted.
    converts = depth == 16 or (gamma is not None and gamma != 45455)
    palette = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(1 << min(depth, 8))] \
        if colour_type == 3 else None
    alphas = [rng.randrange(256) for _ in palette] if trns else None
    pixels, expected = [], bytearray()
    for _ in range(width * height):
        if colour_type == 3:
            index = rng.randrange(len(palette))
            pixels.append((index,))
            r, g, b = palette[index]
            expected += bytes((r, g, b, alphas[index] if trns else 255))
            continue
        lowest = 512 if depth == 16 else 0
        samples = tuple(rng.randrange(lowest, maximum + 1) for _ in range(CHANNELS[colour_type]))
        if colour_type in (4, 6) and depth == 16:
            samples = samples[:-1] + (65535,)  # partly transparent linear pixels are composed; keep them opaque
        pixels.append(samples)
        if converts:
            colour = [encode8(s / maximum) for s in samples]
            alpha = (samples[-1] * 255 + maximum // 2) // maximum if colour_type in (4, 6) else 255
        else:
            colour = [s * 255 // maximum for s in samples]
            alpha = colour[-1] if colour_type in (4, 6) else 255
        if colour_type in (0, 4):
            colour = [colour[0]] * 3
        expected += bytes(colour[:3] + [alpha])
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0,
                                                             1 if interlace else 0))
    if gamma is not None:
        png += chunk(b"gAMA", struct.pack(">I", gamma))
    if palette:
        png += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if trns:
        png += chunk(b"tRNS", bytes(alphas))
    png += chunk(b"IDAT", zlib.compress(scanlines(pixels, width, height, depth, interlace)))
    png += chunk(b"IEND", b"")
    has_alpha = colour_type in (4, 6) or trns
    flags = (1 if interlace else 0) | (2 if trns else 0)
    tolerance = 2 if converts else 0
    return png, bytes(expected), f"{width} {height} {COLOUR_SPACE[colour_type]} {depth} {flags} {int(has_alpha)} {tolerance}"


def main(directory):
    rng = random.Random(2110)
    cases = []
    for colour_type, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)), (4, (8, 16)), (6, (8, 16))):
        for depth in depths:
            cases.append((f"type{colour_type}_depth{depth}", dict(colour_type=colour_type, depth=depth)))
    cases += [
        ("palette_trns", dict(colour_type=3, depth=8, trns=True)),
        ("palette4_trns_interlaced", dict(colour_type=3, depth=4, trns=True, interlace=True)),
        ("grey2_interlaced", dict(colour_type=0, depth=2, interlace=True)),
        ("rgb_interlaced", dict(colour_type=2, depth=8, interlace=True)),
        # libpng 1.6.39 mixes up the rows of interlaced 16-bit images in this reader, so none is listed.
        ("rgba_interlaced", dict(colour_type=6, depth=8, interlace=True)),
        ("rgb_linear_gamma", dict(colour_type=2, depth=8, gamma=100000)),
        ("rgb_srgb_gamma", dict(colour_type=2, depth=8, gamma=45455)),
    ]
    with open(f"{directory}/cases.txt", "w") as listing:
        for name, args in cases:
            width, height = rng.randint(1, 37), rng.randint(1, 29)
            png, expected, line = make(rng, width=width, height=height, **args)
            open(f"{directory}/{name}.png", "wb").write(png)
            open(f"{directory}/{name}.rgba", "wb").write(expected)
            listing.write(f"{name} {line}\n")


if __name__ == "__main__":
    main(sys.argv[1])
