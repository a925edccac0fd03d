#!/usr/bin/python3
"""Draws every bitmap of the settings applet into bitmaps/<number>.png, and
the engine's notification-area icons into engine/icons/<number>.png.

Run from anywhere:

    /usr/bin/python3 applet/art/make_art.py --land PATH/TO/world-atlas/land-50m.json

With --only engine the engine's icons are drawn alone, without the land data.

The world map (135) is rasterised from Natural Earth's 1:50m land polygons as
the npm package world-atlas 2.0.2 ships them (TopoJSON, public domain data);
everything else is pixel art described below. The output is byte-for-byte
reproducible: no timestamps, no randomness. bitmaps.qrc is rewritten to list
exactly the files drawn.

Colour rules the widgets depend on (they blit with colour keys, not alpha):
  - Ink that a widget greys when disabled is pure black (0, 0, 0): the
    greying step replaces exactly that colour with light grey.
  - Each bitmap's background is the key colour its widget blits it with,
    so nothing of the background reaches the screen.
"""

import argparse
import json
import math
import os

import numpy as np
from PIL import Image

# ---------------------------------------------------------------------------
# Palette. One set of colours for all artwork; the keys are fixed by the
# widgets' blits, the rest is chosen to sit on the page's white background.

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
LIGHT_GREY = (192, 192, 192)    # the widgets' own greying and outline colour
MID_GREY = (128, 128, 128)
NAVY = (0, 0, 128)              # the compass arrow's dark half, here the rose
RED = (255, 0, 0)               # the signal bars' "used" colour
GREEN = (0, 144, 0)
AMBER = (232, 160, 0)
SEA = (178, 210, 240)
LAND = (136, 188, 104)
COAST = (72, 132, 60)

KEY_DIGIT = (128, 0, 0)         # digit display: digits and icons
KEY_FIX = (255, 0, 0)           # fix-quality icon

# ---------------------------------------------------------------------------
# Drawing helpers.


def new(size, background):
  return Image.new("RGB", size, background)


def plot(img, pixels, colour):
  w, h = img.size
  for x, y in pixels:
    if 0 <= x < w and 0 <= y < h:
      img.putpixel((x, y), colour)


def rect(x0, y0, x1, y1):
  """Pixels of the filled rectangle with inclusive corners."""
  return [(x, y) for y in range(y0, y1 + 1) for x in range(x0, x1 + 1)]


def ring(cx, cy, r_in, r_out):
  """Pixels whose centre lies between two radii around a pixel centre."""
  out = []
  for y in range(math.floor(cy - r_out) - 1, math.ceil(cy + r_out) + 2):
    for x in range(math.floor(cx - r_out) - 1, math.ceil(cx + r_out) + 2):
      d = math.hypot(x - cx, y - cy)
      if r_in <= d < r_out:
        out.append((x, y))
  return out


def line(x0, y0, x1, y1):
  """Pixels of a one-pixel line (Bresenham)."""
  out = []
  dx, dy = abs(x1 - x0), -abs(y1 - y0)
  sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
  err = dx + dy
  while True:
    out.append((x0, y0))
    if x0 == x1 and y0 == y1:
      return out
    e2 = 2 * err
    if e2 >= dy:
      err += dy
      x0 += sx
    if e2 <= dx:
      err += dx
      y0 += sy


def from_rows(rows, origin=(0, 0)):
  """Pixels of the '#' characters of a picture written as strings."""
  ox, oy = origin
  return [(ox + x, oy + y) for y, row in enumerate(rows)
          for x, c in enumerate(row) if c == "#"]


# ---------------------------------------------------------------------------
# Large digits and hemisphere letters, 13 x 23 (100 to 115).
#
# Seven bevelled segments three pixels thick, meeting at one-pixel diagonal
# seams, so the glyphs read as a liquid-crystal display. The template's
# letters name the segments; each glyph lists the ones it lights.

SEGMENTS = [
    ".............",
    "..aaaaaaaaa..",
    ".f.aaaaaaa.b.",
    ".ff.aaaaa.bb.",
    ".fff.....bbb.",
    ".fff.....bbb.",
    ".fff.....bbb.",
    ".fff.....bbb.",
    ".fff.....bbb.",
    ".ff.......bb.",
    ".f.ggggggg.b.",
    "..ggggggggg..",
    ".e.ggggggg.c.",
    ".ee.......cc.",
    ".eee.....ccc.",
    ".eee.....ccc.",
    ".eee.....ccc.",
    ".eee.....ccc.",
    ".eee.....ccc.",
    ".ee.ddddd.cc.",
    ".e.ddddddd.c.",
    "..ddddddddd..",
    ".............",
]

# N and W need diagonals, which seven segments do not have: they are drawn
# whole, with the same stroke weight and bevelled stem ends.
LETTER_ROWS = {
    112: [
        ".............",
        "..#.......#..",
        ".#####...###.",
        ".#####...###.",
        ".#####...###.",
        ".#####...###.",
        ".#####...###.",
        ".###.##..###.",
        ".###.##..###.",
        ".###.##..###.",
        ".###.##..###.",
        ".###..##.###.",
        ".###..##.###.",
        ".###..##.###.",
        ".###..##.###.",
        ".###...#####.",
        ".###...#####.",
        ".###...#####.",
        ".###...#####.",
        ".###....####.",
        ".###....####.",
        "..#.......#..",
        ".............",
    ],
    115: [
        ".............",
        "..#.......#..",
        ".###.....###.",
        ".###.....###.",
        ".###.....###.",
        ".###.....###.",
        ".###.....###.",
        ".###.....###.",
        ".###.....###.",
        ".###.....###.",
        ".###..#..###.",
        ".###.###.###.",
        ".###.###.###.",
        ".###.###.###.",
        ".###.###.###.",
        ".###.###.###.",
        ".###.###.###.",
        ".###.###.###.",
        ".###.###.###.",
        ".#####.#####.",
        "..###...###..",
        "...#.....#...",
        ".............",
    ],
}

BIG_GLYPHS = {
    100: "abcdef",   # 0
    101: "bc",       # 1
    102: "abged",    # 2
    103: "abgcd",    # 3
    104: "fgbc",     # 4
    105: "afgcd",    # 5
    106: "afgedc",   # 6
    107: "abc",      # 7
    108: "abcdefg",  # 8
    109: "abcdfg",   # 9
    110: "g",        # minus
    111: "",         # decimal point, a dot on the baseline
    112: "",         # N, LETTER_ROWS
    113: "afgcd",    # S
    114: "afged",    # E
    115: "",         # W, LETTER_ROWS
}


def big_glyph(number):
  segments = BIG_GLYPHS[number]
  img = new((13, 23), KEY_DIGIT)
  plot(img, [(x, y) for y, row in enumerate(SEGMENTS)
             for x, c in enumerate(row) if c in segments], BLACK)
  if number == 111:
    plot(img, rect(5, 19, 7, 21), BLACK)
  if number in LETTER_ROWS:
    plot(img, from_rows(LETTER_ROWS[number]), BLACK)
  return img


# ---------------------------------------------------------------------------
# Small digits, 4 x 6 (148 to 159): a 3 x 5 face in columns 1-3 and rows
# 1-5, so that the sky view's label offsets (x - 2 for one digit, x - 4 and
# x for two) centre a label on its point either way.

SMALL_FACE = {
    "0": ["###", "#.#", "#.#", "#.#", "###"],
    "1": [".#.", "##.", ".#.", ".#.", "###"],
    "2": ["###", "..#", "###", "#..", "###"],
    "3": ["###", "..#", ".##", "..#", "###"],
    "4": ["#.#", "#.#", "###", "..#", "..#"],
    "5": ["###", "#..", "###", "..#", "###"],
    "6": ["###", "#..", "###", "#.#", "###"],
    "7": ["###", "..#", "..#", ".#.", ".#."],
    "8": ["###", "#.#", "###", "#.#", "###"],
    "9": ["###", "#.#", "###", "..#", "###"],
    ":": ["...", ".#.", "...", ".#.", "..."],
    "-": ["...", "...", "###", "...", "..."],
    "N": ["#.#", "###", "###", "###", "#.#"],
    "W": ["#.#", "#.#", "###", "###", "#.#"],
}

SMALL_GLYPHS = {148 + i: str(i) for i in range(10)}
SMALL_GLYPHS.update({158: ":", 159: "-"})


def small_glyph(number):
  img = new((4, 6), WHITE)
  plot(img, from_rows(SMALL_FACE[SMALL_GLYPHS[number]], (1, 1)), BLACK)
  return img


# ---------------------------------------------------------------------------
# Unit pictures for the digit display, drawn at (digit area right, 0) with
# white as the key: a small lower-case face sitting on the digits' baseline
# (row 23 of a 28-pixel display whose 23-pixel digits are centred).

UNIT_FACE = {   # (rows, rows below the baseline); x-height 5, ascenders 7
    "k": (["#...", "#...", "#..#", "#.#.", "##..", "#.#.", "#..#"], 0),
    "m": (["####.", "#.#.#", "#.#.#", "#.#.#", "#.#.#"], 0),
    "/": (["..#", "..#", ".#.", ".#.", ".#.", "#..", "#.."], 0),
    "h": (["#...", "#...", "###.", "#..#", "#..#", "#..#", "#..#"], 0),
    "p": (["###.", "#..#", "#..#", "#..#", "###.", "#...", "#..."], 2),
    "t": ([".#.", ".#.", "###", ".#.", ".#.", ".#.", "..#"], 0),
    "s": ([".###", "#...", ".##.", "...#", "###."], 0),
}
UNIT_BASELINE = 23   # last row of the digits' ink in the display


def unit_text(text):
  img = new((28, 28), WHITE)
  x = 3
  for c in text:
    rows, below = UNIT_FACE[c]
    plot(img, from_rows(rows, (x, UNIT_BASELINE - len(rows) + 1 + below)), BLACK)
    x += len(rows[0]) + 1
  return img


def unit_degree():
  img = new((8, 28), WHITE)
  # A ring at the height of the digits' top segment (display rows 3-8).
  plot(img, from_rows([".##.", "#..#", "#..#", ".##."], (2, 3)), BLACK)
  return img


# ---------------------------------------------------------------------------
# Icons for the digit display, drawn at (6, 2) with KEY_DIGIT as the key.


def icon_speed():
  """A speedometer: a half dial with ticks and a needle."""
  img = new((32, 24), KEY_DIGIT)
  cx, cy = 15.5, 19.5
  dial = [(x, y) for x, y in ring(cx, cy, 11.0, 13.0) if y <= 20]
  plot(img, dial, BLACK)
  for deg in (180, 135, 90, 45, 0):
    a = math.radians(deg)
    plot(img, [(round(cx + r * math.cos(a)), round(cy - r * math.sin(a)))
               for r in (8.5, 9.5)], BLACK)
  plot(img, line(16, 19, 24, 10), BLACK)
  plot(img, line(15, 19, 23, 10), BLACK)
  plot(img, rect(14, 18, 17, 21), BLACK)
  plot(img, rect(2, 21, 29, 21), BLACK)
  return img


def icon_satellite():
  """A satellite with two solar panels and a dish sending downwards."""
  img = new((32, 24), KEY_DIGIT)
  panel = ["#########", "#.#.#.#.#", "#########", "#.#.#.#.#", "#########"]
  plot(img, from_rows(panel, (1, 5)), BLACK)
  plot(img, from_rows(panel, (22, 5)), BLACK)
  plot(img, rect(10, 7, 12, 7) + rect(19, 7, 21, 7), BLACK)      # struts
  plot(img, from_rows(["#######", "#.....#", "#.###.#", "#.....#",
                       "#######"], (12, 5)), BLACK)              # body
  plot(img, from_rows(["..#..", ".###.", "#####"], (13, 10)), BLACK)  # dish
  for r in (4.5, 7.5):                                            # signal
    plot(img, [(x, y) for x, y in ring(15, 12, r - 0.5, r + 0.5) if y >= 16], BLACK)
  return img


# ---------------------------------------------------------------------------
# Compass rose, 50 x 50, drawn with white as the key; the course arrow
# (radius 21 around pixel (25, 25)) is painted over it.


def compass():
  img = new((50, 50), WHITE)
  plot(img, ring(25, 25, 22.6, 23.6), NAVY)
  plot(img, ring(25, 25, 11.5, 12.3), LIGHT_GREY)
  for deg in range(0, 360, 45):
    a = math.radians(deg)
    inner = 19.5 if deg % 90 == 0 else 21.0
    plot(img, [(round(25 + r * math.cos(a)), round(25 + r * math.sin(a)))
               for r in np.arange(inner, 22.6, 0.5)], NAVY)
  # North: a red pointer on the ring, above where the arrow's tip reaches.
  plot(img, from_rows(["#####", ".###.", "..#.."], (23, 0)), RED)
  return img


# ---------------------------------------------------------------------------
# Sky view background, 72 x 72. The view plots a satellite at
# (50 + r cos, 50 + r sin) with r = (90 - elevation) / 2, so the zenith is
# the point (50, 50): the rings for elevations 60, 30 and 0 are drawn around
# that point and agree with the plotted labels; what falls outside 72 x 72 is
# cut off, as the plot is. White is the background (the view blits it with
# the key (1, 1, 1) when painting and white when enabling: white serves both).

SKY_ZENITH = (50, 50)


def sky():
  img = new((72, 72), WHITE)
  zx, zy = SKY_ZENITH
  for elevation in (60, 30, 0):
    r = (90 - elevation) // 2
    colour = MID_GREY if elevation == 0 else LIGHT_GREY
    plot(img, ring(zx, zy, r - 0.5, r + 0.5), colour)
  plot(img, [(zx, y) for y in range(0, 72, 2)], LIGHT_GREY)
  plot(img, [(x, zy) for x in range(0, 72, 2)], LIGHT_GREY)
  plot(img, rect(zx - 1, zy - 1, zx + 1, zy + 1), MID_GREY)
  # North and west, just inside the two ends of the horizon on the picture.
  plot(img, from_rows(SMALL_FACE["N"], (zx - 1, zy - 43)), MID_GREY)
  plot(img, from_rows(SMALL_FACE["W"], (zx - 43, zy - 2)), MID_GREY)
  return img


# ---------------------------------------------------------------------------
# Fix-quality icons, 16 x 16, key KEY_FIX: a badge with the fix's kind.

BADGE = [
    "..############..",
    ".##############.",
] + ["################"] * 12 + [
    ".##############.",
    "..############..",
]
BADGE_FACE = {
    "2": ["###", "..#", "###", "#..", "###"],
    "3": ["###", "..#", ".##", "..#", "###"],
    "D": ["##.", "#.#", "#.#", "#.#", "##."],
    "-": ["...", "...", "###", "...", "..."],
}


def fix_badge(text, fill, ink):
  img = new((16, 16), KEY_FIX)
  plot(img, from_rows(BADGE), fill)
  # The face at twice its size, its last row once, so five rows take nine.
  scaled = []
  x = 2
  for c in text:
    for px, py in from_rows(BADGE_FACE[c]):
      scaled += [(x + 2 * px + dx, 3 + 2 * py + dy) for dx in (0, 1) for dy in (0, 1)
                 if py < 4 or dy == 0]
    x += 7
  plot(img, scaled, ink)
  return img


# ---------------------------------------------------------------------------
# Position marker, 18 x 18, white key, centred on the map point: the widget
# draws it at (x - 9, y - 9), so its centre is pixel (9, 9).


def marker():
  img = new((18, 18), WHITE)
  plot(img, ring(9, 9, 6.5, 7.5), BLACK)
  plot(img, ring(9, 9, 4.5, 6.5), RED)
  plot(img, ring(9, 9, 3.5, 4.5), BLACK)
  plot(img, rect(8, 8, 10, 10), RED)
  plot(img, [(9, 9)], BLACK)
  return img


# ---------------------------------------------------------------------------
# The engine's notification-area icons, 32 x 32 with an alpha channel (a
# desktop's panel scales them and shows them on its own background, so no
# key colour here): a target badge, green with a centre dot while the
# receiver has a fix (103), grey and empty without one (104). Fix and no fix
# differ in shape too, not only in colour.

ENGINE_ICON_SIZE = 32
CLEAR = (0, 0, 0, 0)


def opaque(colour):
  return colour + (255,)


def engine_icon(fix):
  img = Image.new("RGBA", (ENGINE_ICON_SIZE, ENGINE_ICON_SIZE), CLEAR)
  c = (ENGINE_ICON_SIZE - 1) / 2
  fill, ink = (GREEN, WHITE) if fix else (LIGHT_GREY, MID_GREY)
  plot(img, ring(c, c, 0, 14.5), opaque(fill))
  plot(img, ring(c, c, 14.5, 15.5), opaque(BLACK if fix else MID_GREY))
  plot(img, ring(c, c, 7.0, 9.0), opaque(ink))
  # Cross hairs, two pixels wide about the centre, from the badge's edge in
  # to the target's ring.
  plot(img, rect(15, 3, 16, 8) + rect(15, 23, 16, 28), opaque(ink))
  plot(img, rect(3, 15, 8, 16) + rect(23, 15, 28, 16), opaque(ink))
  if fix:
    plot(img, ring(c, c, 0, 3.0), opaque(ink))
  return img


ENGINE_ICONS = {103: lambda: engine_icon(True), 104: lambda: engine_icon(False)}


# ---------------------------------------------------------------------------
# Activity animation, 64 x 16 per frame (180 to 187), white key: a block
# running along eight cells with a shrinking trail. Lit parts are black so
# that a disabled animation greys like the other widgets.


def activity(frame):
  img = new((64, 16), WHITE)
  for cell in range(8):
    x0 = 8 * cell + 1
    age = (frame - cell) % 8
    if age == 0:
      plot(img, rect(x0, 5, x0 + 5, 10), BLACK)
    elif age == 1:
      plot(img, rect(x0 + 1, 6, x0 + 4, 9), BLACK)
    elif age == 2:
      plot(img, rect(x0 + 2, 7, x0 + 3, 8), BLACK)
    else:
      plot(img, rect(x0 + 2, 7, x0 + 3, 8), LIGHT_GREY)
  return img


# ---------------------------------------------------------------------------
# The receiver switch, 32 x 32 (137 off, 136 on), white key: a round badge
# with the power sign, open and black while off, green while on. The toggle
# greys a disabled switch by its black pixels, so both faces carry black ink.

SWITCH_SIZE = 32


def power_sign(img, colour):
  c = (SWITCH_SIZE - 1) / 2
  plot(img, [(x, y) for x, y in ring(c, c, 6.0, 8.0) if not (y < c and abs(x - c) < 3.5)],
       colour)
  plot(img, rect(15, 6, 16, 15), colour)


def switch_face(on):
  img = new((SWITCH_SIZE, SWITCH_SIZE), WHITE)
  c = (SWITCH_SIZE - 1) / 2
  if on:
    plot(img, ring(c, c, 0, 14.5), GREEN)
  plot(img, ring(c, c, 13.5, 15.5), BLACK)
  power_sign(img, WHITE if on else BLACK)
  return img


# ---------------------------------------------------------------------------
# The GPS page's pictures, white key. Sleep mode, 20 x 29, beside its
# slider: a crescent moon while the machine may sleep (slider at 0, 145), an
# open eye while the engine keeps it awake (slider at 1, 144). Sound, 24 x 24:
# a loudspeaker with waves (on, 166) or crossed out (off, 167). In place of
# the receiver switch while a log is replayed or recorded, 32 x 32: the
# switch's badge with a green triangle (192) or a red disc (193).


def sleep_picture(awake):
  img = new((20, 29), WHITE)
  if awake:
    eye = [(x, y) for x in range(1, 19) for y in range(8, 21)
           if abs(y - 14) <= 6 - abs(x - 9.5) * 6 / 9.5 + 0.5]
    plot(img, eye, BLACK)
    inner = [(x, y) for x in range(2, 18) for y in range(9, 20)
             if abs(y - 14) <= 5 - abs(x - 9.5) * 6 / 9.5]
    plot(img, inner, WHITE)
    plot(img, ring(9.5, 14, 0, 3.5), NAVY)
    plot(img, rect(9, 13, 10, 15), BLACK)
  else:
    moon = [(x, y) for x, y in ring(9, 14, 0, 8.5) if math.hypot(x - 13, y - 11) >= 7]
    plot(img, moon, NAVY)
    plot(img, from_rows(["#.#", ".#.", "#.#"], (14, 3)), BLACK)
  return img


def sound_picture(on):
  img = new((24, 24), WHITE)
  plot(img, rect(2, 9, 5, 14), BLACK)
  plot(img, [(x, y) for x in range(6, 12) for y in range(4, 20) if abs(y - 11.5) <= x - 3], BLACK)
  if on:
    for r in (4.5, 7.5):
      plot(img, [(x, y) for x, y in ring(11, 11.5, r, r + 1.2) if x > 13], BLACK)
  else:
    plot(img, line(14, 8, 21, 15) + line(14, 15, 21, 8) + line(15, 8, 22, 15) + line(15, 15, 22, 8),
         RED)
  return img


def source_badge(sign):
  img = new((SWITCH_SIZE, SWITCH_SIZE), WHITE)
  c = (SWITCH_SIZE - 1) / 2
  plot(img, ring(c, c, 13.5, 15.5), BLACK)
  if sign == "play":
    plot(img, [(x, y) for x in range(11, 24) for y in range(8, 24)
               if abs(y - 15.5) <= (23.5 - x) * 0.62], GREEN)
  else:
    plot(img, ring(c, c, 0, 7.5), RED)
  return img


# ---------------------------------------------------------------------------
# The Log page's command buttons, 44 x 46 (the control's size), white key:
# a framed face with the command's sign and its name in small capitals.
# Three faces each: unavailable (all grey), available (black frame, the
# sign in its colour) and active (a double frame around a grey field, as a
# button held down).

COMMAND_W, COMMAND_H = 44, 46
LABEL_FACE = {
    "C": ["###", "#..", "#..", "#..", "###"],
    "D": ["##.", "#.#", "#.#", "#.#", "##."],
    "E": ["###", "#..", "##.", "#..", "###"],
    "L": ["#..", "#..", "#..", "#..", "###"],
    "P": ["###", "#.#", "###", "#..", "#.."],
    "R": ["##.", "#.#", "##.", "#.#", "#.#"],
    "S": ["###", "#..", "###", "..#", "###"],
    "T": ["###", ".#.", ".#.", ".#.", ".#."],
    "Y": ["#.#", "#.#", ".#.", ".#.", ".#."],
}


def frame(x0, y0, x1, y1):
  """The outline of a rectangle with its corner pixels left out."""
  return (rect(x0 + 1, y0, x1 - 1, y0) + rect(x0 + 1, y1, x1 - 1, y1)
          + rect(x0, y0 + 1, x0, y1 - 1) + rect(x1, y0 + 1, x1, y1 - 1))


def sign_record(colour):
  return [(ring(21.5, 17.5, 0, 7.5), colour)]


def sign_stop(colour):
  return [(rect(16, 12, 27, 23), colour)]


def sign_play(colour):
  return [([(x, y) for x in range(17, 29) for y in range(11, 25)
            if abs(y - 17.5) <= (28.5 - x) * 0.6], colour)]


def sign_properties(colour):
  page = frame(15, 9, 28, 26) + rect(24, 10, 27, 13)
  text = rect(18, 14, 25, 14) + rect(18, 17, 25, 17) + rect(18, 20, 25, 20) + rect(18, 23, 22, 23)
  return [(page, BLACK), (text, colour)]


def sign_delete(colour):
  can = rect(15, 10, 28, 11) + rect(19, 8, 24, 9) + frame(16, 12, 27, 26)
  slats = rect(19, 15, 19, 23) + rect(21, 15, 22, 23) + rect(24, 15, 24, 23)
  return [(can, BLACK), (slats, colour)]


COMMANDS = {   # label -> (sign, colour of the sign)
    "REC": (sign_record, RED),
    "STP": (sign_stop, BLACK),
    "PLY": (sign_play, GREEN),
    "PRP": (sign_properties, NAVY),
    "DEL": (sign_delete, RED),
}


def command_face(label, face):
  img = new((COMMAND_W, COMMAND_H), WHITE)
  sign, colour = COMMANDS[label]
  ink = LIGHT_GREY if face == "unavailable" else BLACK
  if face == "active":
    plot(img, rect(2, 2, COMMAND_W - 3, COMMAND_H - 3), LIGHT_GREY)
    plot(img, frame(1, 1, COMMAND_W - 2, COMMAND_H - 2), BLACK)
  plot(img, frame(0, 0, COMMAND_W - 1, COMMAND_H - 1), ink)
  for pixels, c in sign(LIGHT_GREY if face == "unavailable" else colour):
    plot(img, pixels, LIGHT_GREY if face == "unavailable" else c)
  x = (COMMAND_W - (4 * len(label) - 1)) // 2
  for letter in label:
    plot(img, from_rows(LABEL_FACE[letter], (x, 34)), ink)
    x += 4
  return img


# Resource numbers of the faces: label -> (unavailable, available, active).
COMMAND_FACES = {
    "REC": (205, 204, 206),
    "STP": (202, 201, 201),
    "PLY": (196, 195, 197),
    "PRP": (188, 189, 191),
    "DEL": (175, 176, 199),
}


def command_bitmaps():
  table = {}
  for label, numbers in COMMAND_FACES.items():
    for face, number in zip(("unavailable", "available", "active"), numbers):
      table.setdefault(number, lambda label=label, face=face: command_face(label, face))
  return table


# ---------------------------------------------------------------------------
# Small icons on white, 16 x 16: the Log page's folder (174) and the log
# information dialog's date (194), time (200) and size (198).


def icon_folder():
  img = new((16, 16), WHITE)
  plot(img, rect(1, 4, 14, 13), AMBER)
  plot(img, rect(1, 2, 6, 3), AMBER)
  plot(img, [(x, y) for x, y in rect(1, 2, 14, 13)
             if (x in (1, 14) and y >= 4) or y == 13 or (y == 4 and x >= 7)
             or (y == 2 and x <= 6) or (x in (1, 6) and y <= 3)], BLACK)
  return img


def icon_calendar():
  img = new((16, 16), WHITE)
  plot(img, rect(1, 2, 14, 5), RED)
  plot(img, [(x, y) for x, y in rect(1, 2, 14, 14) if x in (1, 14) or y in (2, 14)], BLACK)
  plot(img, rect(4, 0, 4, 3) + rect(11, 0, 11, 3), BLACK)
  for row in (7, 10):
    for col in (3, 6, 9, 12):
      plot(img, rect(col, row, col + 1, row + 1), MID_GREY)
  return img


def icon_clock():
  img = new((16, 16), WHITE)
  plot(img, ring(7.5, 7.5, 6.0, 7.5), BLACK)
  plot(img, line(7, 3, 7, 8) + line(8, 8, 11, 8), NAVY)
  return img


def icon_size():
  """A stack of three disks: the file's size."""
  img = new((16, 16), WHITE)
  for top in (2, 6, 10):
    plot(img, [(x, y) for x, y in rect(2, top, 13, top + 3)
               if x in (2, 13) or y in (top, top + 3)], BLACK)
    plot(img, rect(3, top + 1, 12, top + 2), LIGHT_GREY)
  return img


# ---------------------------------------------------------------------------
# World map, 232 x 100.
#
# The map picture places a position with integer arithmetic that truncates
# toward zero (W = 232):
#   x = 116 + (116 * (lon / 10000)) / 1800
#   y =  58 - ( 58 * (lat / 10000)) /  900
# Each pixel shows exactly the places that this arithmetic sends to it: the
# land is rasterised on a 0.05-degree grid, the centre of every grid cell is
# sent through the same arithmetic, and the share of land among the cells
# that reach a pixel decides its colour: LAND from half, COAST (the shore
# passes through) from SHORE_SHARE, else SEA. Because of the truncation,
# column 116 and row 58 each take two pixels' worth of degrees, the western
# and northern halves sit one pixel further right and down than a plain
# floor would put them, and column 0 and row 0 are reached only by exactly
# 180 W and 90 N (they repeat their neighbour). South of 65 S is off the map.

MAP_W, MAP_H = 232, 100
FINE = 20                # grid cells per degree
LAND_SHARE = 0.5
SHORE_SHARE = 0.01       # a few square kilometres: keeps islands and capes


def tdiv(a, b):
  """Integer division truncating toward zero, as the widget's C does."""
  q = abs(a) // abs(b)
  return q if (a >= 0) == (b > 0) else -q


def mark_x(lon_e5):
  half = MAP_W // 2
  return half + tdiv(half * tdiv(lon_e5, 10000), 1800)


def mark_y(lat_e5):
  quarter = MAP_W // 2 // 2
  return quarter - tdiv(quarter * tdiv(lat_e5, 10000), 900)


def land_polygons(path):
  """The rings of every land polygon, as (lon, lat) lists, outer ring first."""
  with open(path, encoding="utf-8") as f:
    topo = json.load(f)
  (sx, sy), (tx, ty) = topo["transform"]["scale"], topo["transform"]["translate"]
  arcs = []
  for arc in topo["arcs"]:
    x = y = 0
    pts = []
    for dx, dy in arc:
      x += dx
      y += dy
      pts.append((x * sx + tx, y * sy + ty))
    arcs.append(pts)

  def ring_of(indices):
    pts = []
    for i in indices:
      a = arcs[i] if i >= 0 else arcs[~i][::-1]
      pts.extend(a if not pts else a[1:])
    return pts

  polygons = []
  for geometry in topo["objects"]["land"]["geometries"]:
    parts = geometry["arcs"] if geometry["type"] == "MultiPolygon" else [geometry["arcs"]]
    for polygon in parts:
      polygons.append([ring_of(r) for r in polygon])
  return polygons


def unwrapped(ring_pts):
  """The ring without jumps across 180 degrees: a ring that crosses the
  antimeridian continues past it (drawn again 360 degrees over), and one that
  goes round a pole is closed along that pole."""
  out = [ring_pts[0]]
  for lon, lat in ring_pts[1:]:
    prev = out[-1][0]
    lon += 360 * round((prev - lon) / 360)
    out.append((lon, lat))
  turn = out[-1][0] - out[0][0]
  if abs(turn) > 180:
    pole = 90 if sum(lat for _, lat in out) > 0 else -90
    out += [(out[-1][0], pole), (out[0][0], pole)]
  return out


def land_grid(polygons):
  """A FINE-per-degree boolean grid, row 0 at 90 N, column 0 at 180 W."""
  from PIL import ImageDraw
  grid = Image.new("L", (360 * FINE, 180 * FINE), 0)
  draw = ImageDraw.Draw(grid)

  def to_grid(ring_pts, shift):
    return [((lon + shift + 180) * FINE - 0.5, (90 - lat) * FINE - 0.5)
            for lon, lat in ring_pts]

  for rings in polygons:
    for shift in (-360, 0, 360):
      draw.polygon(to_grid(unwrapped(rings[0]), shift), fill=1)
      for hole in rings[1:]:
        draw.polygon(to_grid(unwrapped(hole), shift), fill=0)
  return np.asarray(grid, dtype=np.float64)


def group_sums(values, groups, count, axis):
  """Sums of `values` along `axis` per group index in 0..count-1."""
  out_shape = list(values.shape)
  out_shape[axis] = count
  out = np.zeros(out_shape)
  for g in range(count):
    sel = np.nonzero(groups == g)[0]
    if sel.size:
      index = [slice(None)] * values.ndim
      index[axis] = g
      out[tuple(index)] = values.take(sel, axis=axis).sum(axis=axis)
  return out


def world_map(land_path):
  grid = land_grid(land_polygons(land_path))
  step = 100000 // FINE     # one grid cell in 1/100000 degree
  # The centre of each grid cell, in the widget's unit, through its arithmetic.
  cols = np.array([mark_x(-18000000 + k * step + step // 2) for k in range(360 * FINE)])
  rows = np.array([mark_y(9000000 - m * step - step // 2) for m in range(180 * FINE)])
  land = group_sums(group_sums(grid, rows, MAP_H, 0), cols, MAP_W, 1)
  cells = np.outer(np.bincount(rows[rows < MAP_H], minlength=MAP_H),
                   np.bincount(cols, minlength=MAP_W))
  empty = cells == 0
  share = np.where(empty, 0.0, land / np.maximum(cells, 1))
  # Column 0 and row 0 are reached by 180 W and 90 N alone: repeat a neighbour.
  share[:, 0] = np.where(empty[:, 0], share[:, 1], share[:, 0])
  share[0, :] = np.where(empty[0, :], share[1, :], share[0, :])
  img = new((MAP_W, MAP_H), SEA)
  for y in range(MAP_H):
    for x in range(MAP_W):
      if share[y, x] >= LAND_SHARE:
        img.putpixel((x, y), LAND)
      elif share[y, x] >= SHORE_SHARE:
        img.putpixel((x, y), COAST)
  return img


# ---------------------------------------------------------------------------
# The table of bitmaps: number -> drawing. README.md lists the same, with
# sizes and roles.


def bitmaps(land_path):
  table = {n: (lambda n=n: big_glyph(n)) for n in BIG_GLYPHS}
  table.update({n: (lambda n=n: small_glyph(n)) for n in SMALL_GLYPHS})
  table.update({
      133: icon_satellite,
      135: lambda: world_map(land_path),
      139: icon_speed,
      142: compass,
      160: sky,
      161: lambda: fix_badge("--", LIGHT_GREY, BLACK),
      162: lambda: fix_badge("2D", AMBER, BLACK),
      163: lambda: fix_badge("3D", GREEN, WHITE),
      164: marker,
      165: unit_degree,
      177: lambda: unit_text("km/h"),
      178: lambda: unit_text("mph"),
      179: lambda: unit_text("kts"),
      136: lambda: switch_face(True),
      137: lambda: switch_face(False),
      144: lambda: sleep_picture(True),
      145: lambda: sleep_picture(False),
      166: lambda: sound_picture(True),
      167: lambda: sound_picture(False),
      192: lambda: source_badge("play"),
      193: lambda: source_badge("record"),
  })
  table.update(command_bitmaps())
  table.update({174: icon_folder, 194: icon_calendar, 198: icon_size, 200: icon_clock})
  table.update({180 + f: (lambda f=f: activity(f)) for f in range(8)})
  return table


def write_qrc(path, numbers):
  lines = ['<!DOCTYPE RCC><RCC version="1.0">', '<qresource prefix="/bitmaps">']
  lines += [f'  <file alias="{n}.png">bitmaps/{n}.png</file>' for n in numbers]
  lines += ["</qresource>", "</RCC>", ""]
  with open(path, "w", encoding="utf-8") as f:
    f.write("\n".join(lines))


def main():
  here = os.path.dirname(os.path.abspath(__file__))
  parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
  parser.add_argument("--land",
                      help="land-50m.json of the npm package world-atlas 2.0.2")
  parser.add_argument("--out", default=here, help="folder holding bitmaps/ and bitmaps.qrc")
  parser.add_argument("--engine-out", default=os.path.join(here, "..", "..", "engine", "icons"),
                      help="folder for the engine's icons")
  parser.add_argument("--only", choices=("applet", "engine"),
                      help="draw only the applet's bitmaps or only the engine's icons")
  args = parser.parse_args()

  if args.only != "engine":
    if not args.land:
      parser.error("the applet's bitmaps need --land")
    table = bitmaps(args.land)
    os.makedirs(os.path.join(args.out, "bitmaps"), exist_ok=True)
    for number in sorted(table):
      table[number]().save(os.path.join(args.out, "bitmaps", f"{number}.png"), optimize=True)
    write_qrc(os.path.join(args.out, "bitmaps.qrc"), sorted(table))
  if args.only != "applet":
    os.makedirs(args.engine_out, exist_ok=True)
    for number in sorted(ENGINE_ICONS):
      ENGINE_ICONS[number]().save(os.path.join(args.engine_out, f"{number}.png"), optimize=True)


if __name__ == "__main__":
  main()
