#!/usr/bin/env python3
"""What fontTools reads from a TrueType face, as a reference for the font library.

  font_reference.py FONT CODE...   prints "units U", then for each code point with a glyph
      CODE advance xMin yMin xMax yMax contours
  (a glyph without outline has the box 0 0 0 0 and 0 contours); code points without a glyph are left out.
"""
import sys

from fontTools.ttLib import TTFont

font = TTFont(sys.argv[1])
glyf = font["glyf"]
cmap = font.getBestCmap()
print("units", font["head"].unitsPerEm)
for text in sys.argv[2:]:
    code = int(text)
    if code not in cmap:
        continue
    name = cmap[code]
    glyph = glyf[name]
    advance = font["hmtx"][name][0]
    if glyph.numberOfContours == 0:
        box, contours = (0, 0, 0, 0), 0
    else:
        box = (glyph.xMin, glyph.yMin, glyph.xMax, glyph.yMax)
        _, ends, _ = glyph.getCoordinates(glyf)
        contours = len(ends)
    print(code, advance, *box, contours)
