#!/usr/bin/env python3
"""PNG pictures made by ImageMagick, with the RGBA bytes ImageMagick reads back from each.

  png_pictures.py DIR   writes DIR/NAME.png for every case and, for those ImageMagick reads, DIR/NAME.rgba
                        (`convert NAME.png -depth 8 rgba:-`)

The source is noise from a fixed seed, so that every PNG filter and every palette entry is used.
"""
import os
import random
import subprocess
import sys

# name: (size, ImageMagick options before the output, output prefix)
CASES = {
    "palette": ("61x37", ["-colors", "200"], "PNG8"),
    "grey": ("61x37", ["-colorspace", "Gray", "-alpha", "off", "-define", "png:color-type=0", "-depth", "8"], "PNG"),
    "grey_alpha": ("61x37", ["-colorspace", "Gray", "-define", "png:color-type=4", "-depth", "8"], "PNG"),
    "rgb": ("61x37", ["-alpha", "off"], "PNG24"),
    "rgba": ("61x37", [], "PNG32"),
    "rgba16": ("61x37", [], "PNG64"),
    "rgb16": ("61x37", ["-alpha", "off"], "PNG48"),
    "interlaced": ("61x37", ["-interlace", "PNG"], "PNG32"),
    "one_pixel": ("1x1", [], "PNG32"),
}


def noise(path, width, height, rng, maxval):
    """An RGBA PAM of noise whose alpha runs over the whole range; 16-bit samples for a maxval above 255."""
    with open(path, "wb") as out:
        out.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL %d\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (width, height, maxval))
        count = width * height * 4
        if maxval > 255:
            out.write(b"".join(rng.randrange(65536).to_bytes(2, "big") for _ in range(count)))
        else:
            out.write(bytes(rng.randrange(256) for _ in range(count)))


def convert(*args):
    subprocess.run(["convert", *args], check=True)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(27)
    for name, (size, options, prefix) in CASES.items():
        width, height = (int(v) for v in size.split("x"))
        source = os.path.join(out, name + ".pam")
        noise(source, width, height, rng, 65535 if name.endswith("16") else 255)
        png = os.path.join(out, name + ".png")
        convert(source, *options, f"{prefix}:{png}")
        os.remove(source)
    # The largest picture taken, and one a column wider than that.
    convert("-size", "4096x4096", "gradient:red-blue", "PNG24:" + os.path.join(out, "largest.png"))
    convert("-size", "4097x10", "xc:red", "PNG24:" + os.path.join(out, "too_wide.png"))
    for name in [*CASES, "largest"]:
        png = os.path.join(out, name + ".png")
        with open(os.path.join(out, name + ".rgba"), "wb") as rgba:
            subprocess.run(["convert", png, "-depth", "8", "rgba:-"], check=True, stdout=rgba)
    # Cut in the middle of the image data, and no bytes at all.
    with open(os.path.join(out, "rgba.png"), "rb") as whole:
        data = whole.read()
    with open(os.path.join(out, "truncated.png"), "wb") as cut:
        cut.write(data[: len(data) // 2])
    open(os.path.join(out, "empty.png"), "wb").close()


if __name__ == "__main__":
    main()
