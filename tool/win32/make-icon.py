#!/usr/bin/env python3
"""Draws LumoMP.ico, the window's icon (resource 129): the Qt window's design (a camera body
with its lens under a down arrow, firmware going into the camera) at 16, 32 and 48 pixels,
32-bit with alpha. Run it again after changing the design: python3 make-icon.py LumoMP.ico"""
import struct
import sys

BLUE, WHITE, CYAN, YELLOW = (0x1F, 0x4E, 0x8C), (0xF2, 0xF2, 0xF2), (0x4F, 0xC3, 0xF7), (0xFF, 0xC1, 0x07)


def rounded(x0, y0, w, h, r):
    def inside(x, y):
        if not (x0 <= x <= x0 + w and y0 <= y <= y0 + h):
            return False
        cx = min(max(x, x0 + r), x0 + w - r)
        cy = min(max(y, y0 + r), y0 + h - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def arrow(x, y):
    if 0.06 <= y <= 0.13:
        return 0.44 <= x <= 0.56
    if 0.13 <= y <= 0.27:
        half = 0.14 * (0.27 - y) / 0.14
        return abs(x - 0.5) <= half
    return False


# Painted in order, later shapes over earlier ones; coordinates are fractions of the size.
SHAPES = [
    (rounded(0.04, 0.04, 0.92, 0.92, 0.18), BLUE),
    (rounded(0.16, 0.36, 0.68, 0.46, 0.08), WHITE),
    (rounded(0.38, 0.28, 0.24, 0.10, 0.0), WHITE),
    (disc(0.5, 0.59, 0.16), BLUE),
    (disc(0.5, 0.59, 0.09), CYAN),
    (arrow, YELLOW),
]


def pixel(size, px, py, samples=4):
    """Colour and coverage of one pixel, from samples x samples points."""
    acc = [0.0, 0.0, 0.0]
    covered = 0
    for sy in range(samples):
        for sx in range(samples):
            x = (px + (sx + 0.5) / samples) / size
            y = (py + (sy + 0.5) / samples) / size
            colour = None
            for inside, c in SHAPES:
                if inside(x, y):
                    colour = c
            if colour:
                covered += 1
                for i in range(3):
                    acc[i] += colour[i]
    if not covered:
        return (0, 0, 0, 0)
    return tuple(int(a / covered + 0.5) for a in acc) + (int(255 * covered / samples ** 2 + 0.5),)


def entry(size):
    rows = []
    for py in reversed(range(size)):  # bottom-up
        row = b""
        for px in range(size):
            r, g, b, a = pixel(size, px, py)
            row += bytes((b, g, r, a))
        rows.append(row)
    xor = b"".join(rows)
    mask_row = ((size + 31) // 32) * 4
    and_mask = b"\0" * mask_row * size  # alpha decides; the mask is all opaque
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    return header + xor + and_mask


def main(path):
    sizes = [16, 32, 48]
    images = [entry(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, img in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "LumoMP.ico")
