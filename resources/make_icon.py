#!/usr/bin/env python3
"""Draws the launcher's application icon and writes it as a Windows .ico file.

usage: make_icon.py OUTPUT.ico

The picture is a heraldic shield split into a light and a dark blue half, with a gold rim and
a white "H". It is drawn from geometry on a 32-unit grid whose edges fall on even units, so the
16-pixel image stays crisp; the 256-colour images smooth the edges that cross a pixel by
averaging a 4x4 grid of samples, the 16-colour image takes the material of most samples.

The images, in the order the executable's icon group lists them:
  16x16, 256 colours (8 bits per pixel, palette)
  32x32,  16 colours (4 bits per pixel, the standard VGA palette)
  32x32, 256 colours (8 bits per pixel, palette)
Each is a BMP-style icon image: BITMAPINFOHEADER with twice the height, palette, colour
bitmap, then the 1-bit AND mask that makes the corners and the outside of the shield
transparent. Integer arithmetic only: the output is byte-identical on every run and machine.
"""
import os
import struct
import sys

GRID = 32          # design units per icon side
SUB = 4            # samples per pixel side

# Materials of the drawing.
OUTSIDE, RIM, LIGHT, DARK, LETTER, SHADOW = range(6)

# Shield geometry in design units: a flat top, straight sides down to the shoulder, then a
# parabolic curve that meets in the bottom point.
LEFT, RIGHT, TOP, SHOULDER, BOTTOM = 2, 30, 2, 16, 30
CENTRE = (LEFT + RIGHT) // 2
RIM_WIDTH = 2

# The letter: two posts and a bar, all edges on even units.
POSTS = ((8, 12), (20, 24))
POST_TOP, POST_BOTTOM = 6, 22
BAR = (12, 16)

# Colours (R, G, B).
COLOURS = {
    RIM: (222, 170, 34),
    LIGHT: (58, 112, 214),
    DARK: (20, 44, 128),
    LETTER: (250, 246, 232),
    SHADOW: (10, 22, 70),
}
# A soft vertical shading of the two blue halves: lighter at the top, 1/256 steps.
SHADE_TOP, SHADE_BOTTOM = 288, 200

# The 16-colour image uses the standard VGA palette and fixed entries for the materials.
VGA_PALETTE = (
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
)
VGA_INDEX = {OUTSIDE: 0, RIM: 11, LIGHT: 12, DARK: 4, LETTER: 15, SHADOW: 0}


def half_width(y_num, den):
    """The shield's half width at height y = y_num / den, as (numerator, denominator).

    Above the shoulder the width is constant; below it shrinks as 1 - t*t, t running from
    0 at the shoulder to 1 at the bottom point.
    """
    full = CENTRE - LEFT
    if y_num <= SHOULDER * den:
        return full, 1
    t_num = y_num - SHOULDER * den            # t = t_num / t_den
    t_den = (BOTTOM - SHOULDER) * den
    return full * (t_den * t_den - t_num * t_num), t_den * t_den


def inside_shield(x_num, y_num, den, inset):
    """Whether the point (x_num/den, y_num/den) lies in the shield shrunk by `inset` units."""
    if y_num < (TOP + inset) * den or y_num > (BOTTOM - inset) * den:
        return False
    w_num, w_den = half_width(y_num, den)
    dx = abs(x_num - CENTRE * den)            # in units of 1/den
    # dx / den <= w_num / w_den - inset   <=>   dx * w_den <= (w_num - inset * w_den) * den
    return dx * w_den <= (w_num - inset * w_den) * den


def in_letter(x_num, y_num, den, shift=0):
    """Whether the point lies in the letter moved right and down by shift/den units."""
    x = x_num - shift
    y = y_num - shift
    if y < POST_TOP * den or y >= POST_BOTTOM * den:
        return False
    for left, right in POSTS:
        if left * den <= x < right * den:
            return True
    return POSTS[0][1] * den <= x < POSTS[1][0] * den and BAR[0] * den <= y < BAR[1] * den


def material(x_num, y_num, den, pixel):
    """Material at the design point (x_num/den, y_num/den); `pixel` design units make a pixel,
    the letter's shadow falls one pixel to the lower right at every size."""
    if not inside_shield(x_num, y_num, den, 0):
        return OUTSIDE
    if not inside_shield(x_num, y_num, den, RIM_WIDTH):
        return RIM
    if in_letter(x_num, y_num, den):
        return LETTER
    if in_letter(x_num, y_num, den, pixel * den):
        return SHADOW
    return LIGHT if x_num < CENTRE * den else DARK


def shaded(mat, y_num, den):
    """The colour of a material at height y, the blue halves darkening towards the point."""
    r, g, b = COLOURS[mat]
    if mat not in (LIGHT, DARK):
        return r, g, b
    span = (BOTTOM - TOP) * den
    k_num = SHADE_TOP * span - (SHADE_TOP - SHADE_BOTTOM) * (y_num - TOP * den)
    k_den = 256 * span
    return tuple(min(255, c * k_num // k_den) for c in (r, g, b))


def samples(size, px, py):
    """The design points sampled for pixel (px, py) as (x_num, y_num, den).

    Sub-sample (sx, sy) sits at px + (2*sx + 1) / (2*SUB) pixels, which is that times
    GRID / size design units.
    """
    den = 2 * SUB * size
    for sy in range(SUB):
        for sx in range(SUB):
            yield ((2 * SUB * px + 2 * sx + 1) * GRID,
                   (2 * SUB * py + 2 * sy + 1) * GRID,
                   den)


def render(size):
    """Top-down rows of pixels; a pixel is the list of (material, colour) of its samples."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            pixel = []
            for x_num, y_num, den in samples(size, px, py):
                mat = material(x_num, y_num, den, GRID // size)
                pixel.append((mat, None if mat == OUTSIDE else shaded(mat, y_num, den)))
            row.append(pixel)
        rows.append(row)
    return rows


def opaque(pixel_samples):
    """A pixel is drawn when at least half its samples fall on the shield."""
    inside = sum(1 for m, _ in pixel_samples if m != OUTSIDE)
    return 2 * inside >= len(pixel_samples)


def average_colour(pixel_samples):
    drawn = [c for m, c in pixel_samples if m != OUTSIDE]
    n = len(drawn)
    return tuple((sum(c[i] for c in drawn) + n // 2) // n for i in range(3))


def majority_material(pixel_samples):
    counts = {}
    for m, _ in pixel_samples:
        if m != OUTSIDE:
            counts[m] = counts.get(m, 0) + 1
    # Ties go to the material drawn on top (higher number), so thin strokes survive.
    return max(counts, key=lambda m: (counts[m], m))


def palette_of(colours):
    """Index 0 stays black for the transparent pixels; the drawing's colours follow, sorted.

    Colours are coarsened in powers of two until they fit the 255 free entries.
    """
    step = 1
    while True:
        coarse = {c: tuple(min(255, (v // step) * step + step // 2) if step > 1 else v
                           for v in c) for c in colours}
        used = sorted(set(coarse.values()))
        if len(used) <= 255:
            palette = [(0, 0, 0)] + used
            index = {c: 1 + used.index(coarse[c]) for c in colours}
            return palette, index
        step *= 2


def pack_rows(indices, bits):
    """Pack top-down rows of palette indices into bottom-up, 4-byte-aligned bitmap rows."""
    out = bytearray()
    for row in reversed(indices):
        acc, nbits, packed = 0, 0, bytearray()
        for value in row:
            acc = (acc << bits) | value
            nbits += bits
            if nbits == 8:
                packed.append(acc)
                acc, nbits = 0, 0
        if nbits:
            packed.append(acc << (8 - nbits))
        packed.extend(b"\0" * (-len(packed) % 4))
        out += packed
    return bytes(out)


def icon_image(size, bits):
    pixels = render(size)
    mask = [[0 if opaque(p) else 1 for p in row] for row in pixels]
    if bits == 4:
        palette = list(VGA_PALETTE)
        indices = [[VGA_INDEX[majority_material(p)] if opaque(p) else 0 for p in row]
                   for row in pixels]
    else:
        colours = {average_colour(p) for row in pixels for p in row if opaque(p)}
        palette, index = palette_of(colours)
        indices = [[index[average_colour(p)] if opaque(p) else 0 for p in row]
                   for row in pixels]
    entries = 1 << bits
    palette = palette + [(0, 0, 0)] * (entries - len(palette))
    colour_bits = pack_rows(indices, bits)
    mask_bits = pack_rows(mask, 1)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0,
                         len(colour_bits) + len(mask_bits), 0, 0, 0, 0)
    rgbquads = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return header + rgbquads + colour_bits + mask_bits


# (side, bits per pixel) in the order of the icon's directory.
IMAGES = ((16, 8), (32, 4), (32, 8))


def icon_file():
    images = [icon_image(size, bits) for size, bits in IMAGES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for (size, bits), image in zip(IMAGES, images):
        colours = 0 if bits >= 8 else 1 << bits
        entries += struct.pack("<BBBBHHII", size, size, colours, 0, 1, bits, len(image), offset)
        offset += len(image)
    return directory + entries + b"".join(images)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_icon.py OUTPUT.ico\n")
        return 2
    data = icon_file()
    folder = os.path.dirname(argv[1])
    if folder:
        os.makedirs(folder, exist_ok=True)
    with open(argv[1], "wb") as out:
        out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
