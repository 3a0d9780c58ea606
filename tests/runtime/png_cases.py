#!/usr/bin/env python3
"""PNG files with known chunks and pixels, made with zlib and struct, and the pixels a decoder must give.

  png_cases.py DIR   writes DIR/NAME.png and DIR/NAME.rgba for every case, and DIR/cases.txt with one line a case:
      NAME width height colour_space depth flags has_alpha
  and DIR/NAME.png for every damaged file that a decoder must refuse, listed in DIR/damaged.txt.
  NAME.rgba holds the expected 8-bit RGBA pixels: the samples the file stores, whatever its gAMA chunk says, low
  depths scaled to 8 bits, 16-bit samples by their high byte, a palette looked up, and a tRNS chunk as alpha (the
  palette's alphas, or 0 for the colour it names and 255 for every other).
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


def to8(sample, depth):
    if depth == 16:
        return sample >> 8
    return sample * 255 // ((1 << depth) - 1)


def make(rng, colour_type, depth, width, height, interlace=False, trns=False, gamma=None):
    maximum = (1 << depth) - 1
    palette = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(1 << min(depth, 8))] \
        if colour_type == 3 else None
    alphas = [rng.randrange(256) for _ in palette] if trns and palette else None
    pixels = []
    for _ in range(width * height):
        if colour_type == 3:
            pixels.append((rng.randrange(len(palette)),))
        else:
            pixels.append(tuple(rng.randrange(maximum + 1) for _ in range(CHANNELS[colour_type])))
    # A colour key of grey or RGB pictures: the colour of one pixel, given to about a third of them.
    key = None
    if trns and colour_type in (0, 2):
        key = pixels[0]
        for i in range(0, len(pixels), 3):
            pixels[i] = key
    expected = bytearray()
    for samples in pixels:
        if colour_type == 3:
            r, g, b = palette[samples[0]]
            expected += bytes((r, g, b, alphas[samples[0]] if alphas else 255))
            continue
        colour = [to8(s, depth) for s in samples]
        if colour_type in (4, 6):
            alpha = colour[-1]
        elif key is not None:
            alpha = 0 if samples == key else 255
        else:
            alpha = 255
        if colour_type in (0, 4):
            colour = [colour[0]] * 3
        expected += bytes(colour[:3] + [alpha])
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0,
                                                             1 if interlace else 0))
    if gamma is not None:
        png += chunk(b"gAMA", struct.pack(">I", gamma))
    if palette:
        png += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if alphas:
        png += chunk(b"tRNS", bytes(alphas))
    elif key is not None:
        png += chunk(b"tRNS", b"".join(struct.pack(">H", s) for s in key))
    png += chunk(b"IDAT", zlib.compress(scanlines(pixels, width, height, depth, interlace)))
    png += chunk(b"IEND", b"")
    has_alpha = colour_type in (4, 6) or trns
    flags = (1 if interlace else 0) | (2 if trns else 0)
    return png, bytes(expected), f"{width} {height} {COLOUR_SPACE[colour_type]} {depth} {flags} {int(has_alpha)}"


def png_file(chunks):
    return b"\x89PNG\r\n\x1a\n" + b"".join(chunk(kind, data) for kind, data in chunks)


def ihdr(width, height, depth, colour_type, interlace=0):
    return (b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace))


def damaged():
    """Files whose header this module accepts but whose pictures are broken, each one fault."""
    width, height = 9, 6
    rows = b"".join(b"\0" + bytes(range(y, y + width * 3)) for y in range(height))
    good = [ihdr(width, height, 8, 2), (b"IDAT", zlib.compress(rows)), (b"IEND", b"")]
    whole = png_file(good)
    idat_at = whole.index(b"IDAT") - 4
    idat_length = struct.unpack(">I", whole[idat_at:idat_at + 4])[0]
    files = {
        "idat_cut": whole[:idat_at + 8 + idat_length // 2],
        "idat_check_value": whole[:idat_at + 8 + idat_length] + bytes(
            b ^ 0xFF for b in whole[idat_at + 8 + idat_length:idat_at + 12 + idat_length]) +
        whole[idat_at + 12 + idat_length:],
        "idat_length_past_the_end": whole[:idat_at] + struct.pack(">I", 0x7FFFFFF0) + whole[idat_at + 4:],
    }
    compressed = bytearray(zlib.compress(rows))
    for i in range(2, len(compressed) - 4, 5):
        compressed[i] ^= 0x5A
    files["deflate_damaged"] = png_file([good[0], (b"IDAT", bytes(compressed)), good[2]])
    files["filter_type_9"] = png_file([good[0], (b"IDAT", zlib.compress(b"\x09" + rows[1:])), good[2]])
    files["rows_missing"] = png_file([good[0], (b"IDAT", zlib.compress(rows[:len(rows) // 2])), good[2]])
    files["idat_empty"] = png_file([good[0], (b"IDAT", b""), good[2]])
    files["no_idat"] = png_file([good[0], good[2]])
    files["palette_without_plte"] = png_file([ihdr(width, height, 8, 3), (b"IDAT", zlib.compress(
        b"".join(b"\0" + bytes(width) for _ in range(height)))), good[2]])
    files["bit_depth_3"] = png_file([ihdr(width, height, 3, 0)] + good[1:])
    files["rgb_bit_depth_4"] = png_file([ihdr(width, height, 4, 2)] + good[1:])
    files["width_0"] = png_file([ihdr(0, height, 8, 2)] + good[1:])
    files["width_over_a_million"] = png_file([ihdr(1000001, 1, 8, 2)] + good[1:])
    files["interlace_method_2"] = png_file([ihdr(width, height, 8, 2, 2)] + good[1:])
    files["compression_method_1"] = whole[:26] + b"\1" + whole[27:29] + struct.pack(
        ">I", zlib.crc32(whole[12:26] + b"\1" + whole[27:29]) & 0xFFFFFFFF) + whole[33:]
    return files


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
        ("rgba_interlaced", dict(colour_type=6, depth=8, interlace=True)),
        ("grey16_interlaced", dict(colour_type=0, depth=16, interlace=True)),
        ("rgb16_interlaced", dict(colour_type=2, depth=16, interlace=True)),
        ("grey_alpha16_interlaced", dict(colour_type=4, depth=16, interlace=True)),
        ("rgba16_interlaced", dict(colour_type=6, depth=16, interlace=True)),
        ("rgb_linear_gamma", dict(colour_type=2, depth=8, gamma=100000)),
        ("grey_alpha_linear_gamma", dict(colour_type=4, depth=8, gamma=100000)),
        ("rgba16_linear_gamma", dict(colour_type=6, depth=16, gamma=100000)),
        ("rgb_srgb_gamma", dict(colour_type=2, depth=8, gamma=45455)),
        ("grey_key", dict(colour_type=0, depth=8, trns=True)),
        ("grey4_key_interlaced", dict(colour_type=0, depth=4, trns=True, interlace=True)),
        ("rgb_key", dict(colour_type=2, depth=8, trns=True)),
        ("rgb16_key_interlaced", dict(colour_type=2, depth=16, trns=True, interlace=True)),
        ("rgb16_interlaced_1x1", dict(colour_type=2, depth=16, interlace=True)),
        ("grey_alpha16_interlaced_3x2", dict(colour_type=4, depth=16, interlace=True)),
        ("rgba_interlaced_2x9", dict(colour_type=6, depth=8, interlace=True)),
    ]
    # Interlaced pictures smaller than the passes' 8x8 grid leave some passes empty.
    sizes = {"rgb16_interlaced_1x1": (1, 1), "grey_alpha16_interlaced_3x2": (3, 2), "rgba_interlaced_2x9": (2, 9)}
    with open(f"{directory}/cases.txt", "w") as listing:
        for name, args in cases:
            width, height = rng.randint(1, 37), rng.randint(1, 29)
            width, height = sizes.get(name, (width, height))
            png, expected, line = make(rng, width=width, height=height, **args)
            open(f"{directory}/{name}.png", "wb").write(png)
            open(f"{directory}/{name}.rgba", "wb").write(expected)
            listing.write(f"{name} {line}\n")
    with open(f"{directory}/damaged.txt", "w") as listing:
        for name, png in damaged().items():
            open(f"{directory}/{name}.png", "wb").write(png)
            listing.write(f"{name}\n")


if __name__ == "__main__":
    main(sys.argv[1])
