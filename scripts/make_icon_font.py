#!/usr/bin/env python3
"""Draws the application's own icon font, assets/fonts/quorvel-icons.otf: five glyphs at
U+E000-U+E004 that Font Awesome has no match for. Needs Debian's python3-fonttools; run it with
/usr/bin/python3. The output is byte-for-byte the same on every run.

  U+E000  keypoints: the dots of a body's keypoints (a keypoints-only recording)
  U+E001  operate: a camera on a fluid head, with the pan arrows below it
  U+E002  pilot: a paper plane (the camera flies with the mouse)
  U+E003  used range: two brackets around a bar
  U+E004  origin: a ring with a cross, the floor origin
"""
import math
import sys
from pathlib import Path

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen

UPM = 1000
ASCENT = 800
DESCENT = -200
ADVANCE = 1000

# Outer contours run counter-clockwise and holes clockwise (PostScript outlines), so that the
# non-zero winding rule of every rasteriser fills them alike.


def polygon(pen, points, hole=False):
    area = sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]))
    if (area < 0) != hole:
        points = points[::-1]
    pen.moveTo(points[0])
    for p in points[1:]:
        pen.lineTo(p)
    pen.closePath()


def rect(pen, x0, y0, x1, y1, hole=False):
    polygon(pen, [(x0, y0), (x1, y0), (x1, y1), (x0, y1)], hole)


def circle(pen, cx, cy, r, hole=False):
    # Four cubic arcs; k places the control points of a quarter circle.
    k = 0.5523 * r
    if not hole:
        pen.moveTo((cx + r, cy))
        pen.curveTo((cx + r, cy + k), (cx + k, cy + r), (cx, cy + r))
        pen.curveTo((cx - k, cy + r), (cx - r, cy + k), (cx - r, cy))
        pen.curveTo((cx - r, cy - k), (cx - k, cy - r), (cx, cy - r))
        pen.curveTo((cx + k, cy - r), (cx + r, cy - k), (cx + r, cy))
    else:
        pen.moveTo((cx + r, cy))
        pen.curveTo((cx + r, cy - k), (cx + k, cy - r), (cx, cy - r))
        pen.curveTo((cx - k, cy - r), (cx - r, cy - k), (cx - r, cy))
        pen.curveTo((cx - r, cy + k), (cx - k, cy + r), (cx, cy + r))
        pen.curveTo((cx + k, cy + r), (cx + r, cy + k), (cx + r, cy))
    pen.closePath()


def round_coords(points):
    return [(round(x), round(y)) for x, y in points]


def keypoints(pen):
    # Head, shoulders, hands, hips, feet: the dots a pose estimator gives.
    for cx, cy, r in [(500, 700, 90), (330, 500, 55), (670, 500, 55), (200, 300, 55),
                      (800, 300, 55), (400, 250, 55), (600, 250, 55), (360, -20, 55),
                      (640, -20, 55)]:
        circle(pen, cx, cy, r)


def operate(pen):
    rect(pen, 150, 330, 650, 680)                                     # camera body
    polygon(pen, [(650, 505), (850, 650), (850, 360)])               # lens hood
    rect(pen, 370, 200, 430, 330)                                    # head post
    polygon(pen, [(120, 60), (260, 160), (260, 90), (740, 90), (740, 160), (880, 60),
                  (740, -40), (740, 30), (260, 30), (260, -40)])     # pan arrows


def pilot(pen):
    polygon(pen, round_coords([(80, 380), (920, 740), (560, -60), (450, 260)]))
    polygon(pen, round_coords([(450, 260), (920, 740), (420, 120), (400, 0)]))


def used_range(pen):
    polygon(pen, [(100, -50), (300, -50), (300, 30), (190, 30), (190, 670), (300, 670),
                  (300, 750), (100, 750)])                           # left bracket
    polygon(pen, [(900, -50), (900, 750), (700, 750), (700, 670), (810, 670), (810, 30),
                  (700, 30), (700, -50)])                            # right bracket
    rect(pen, 300, 280, 700, 420)                                    # the range


def origin(pen):
    circle(pen, 500, 350, 400)
    circle(pen, 500, 350, 300, hole=True)
    rect(pen, 465, -100, 535, 800)
    rect(pen, 50, 315, 950, 385)


GLYPHS = [(0xE000, "keypoints", keypoints), (0xE001, "operate", operate),
          (0xE002, "pilot", pilot), (0xE003, "usedRange", used_range),
          (0xE004, "origin", origin)]


def build(out: Path) -> None:
    names = [".notdef"] + [name for _, name, _ in GLYPHS]
    fb = FontBuilder(UPM, isTTF=False)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({code: name for code, name, _ in GLYPHS})
    charstrings = {}
    for name, draw in [(".notdef", lambda pen: rect(pen, 100, 0, 600, 700))] + \
            [(name, draw) for _, name, draw in GLYPHS]:
        pen = T2CharStringPen(ADVANCE, None)
        draw(pen)
        charstrings[name] = pen.getCharString()
    fb.setupCFF("QuorvelIcons-Regular", {"FullName": "Quorvel Icons"}, charstrings, {})
    metrics = {name: (ADVANCE, 0) for name in names}
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ASCENT, descent=DESCENT)
    fb.setupNameTable({"familyName": "Quorvel Icons", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=DESCENT, usWinAscent=ASCENT,
                usWinDescent=-DESCENT)
    fb.setupPost()
    # Fixed times keep the file the same from run to run.
    fb.font["head"].created = 0
    fb.font["head"].modified = 0
    fb.save(str(out))


if __name__ == "__main__":
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else \
        Path(__file__).resolve().parent.parent / "assets" / "fonts" / "quorvel-icons.otf"
    build(target)
    print(f"wrote {target}")
