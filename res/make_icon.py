#!/usr/bin/env python3
"""Draws runner's icon and writes it as a 16-colour .ico.

Two images, 32x32 and 16x16, 4 bits per pixel: a blue rounded tile with a
white "play" triangle and yellow speed lines, on a transparent ground.
Usage: make_icon.py OUTPUT.ico
"""
import struct
import sys

# The 16 standard VGA colours, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
TRANSPARENT, NAVY, BLUE, YELLOW, WHITE = None, 4, 12, 11, 15


def inside_tile(x, y, n):
    """Within the rounded square (corner radius n/8, margin n/16)."""
    lo, hi, r = n // 16, n - 1 - n // 16, n // 8
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r + r


def on_tile_edge(x, y, n):
    return inside_tile(x, y, n) and not all(
        inside_tile(x + dx, y + dy, n) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))


def in_triangle(x, y, n):
    """The play triangle pointing right, from x = 0.40n to 0.78n."""
    px, py = x + 0.5, y + 0.5
    left, right, top, bottom = 0.40 * n, 0.78 * n, 0.24 * n, 0.76 * n
    if px < left or px > right:
        return False
    half = (bottom - top) / 2 * (right - px) / (right - left)
    return abs(py - n / 2) <= half


def on_speed_line(x, y, n):
    rows = {round(0.38 * n), round(0.50 * n), round(0.62 * n)}
    if n >= 32:
        rows |= {r - 1 for r in rows}
    return y in rows and 0.16 * n <= x + 0.5 <= 0.34 * n


def colour(x, y, n):
    if not inside_tile(x, y, n):
        return TRANSPARENT
    if on_tile_edge(x, y, n):
        return NAVY
    if in_triangle(x, y, n):
        return WHITE
    if on_speed_line(x, y, n):
        return YELLOW
    return BLUE


def image(n):
    """BITMAPINFOHEADER, palette, XOR bitmap and AND mask, rows bottom-up."""
    pixels = [[colour(x, y, n) for x in range(n)] for y in range(n)]
    xor_row = (n * 4 + 31) // 32 * 4
    and_row = (n + 31) // 32 * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(xor_row)
        andbits = bytearray(and_row)
        for x, c in enumerate(row):
            index = 0 if c is None else c
            bits[x // 2] |= index << (4 if x % 2 == 0 else 0)
            if c is None:
                andbits[x // 8] |= 0x80 >> (x % 8)
        xor += bits
        mask += andbits
    header = struct.pack('<IiiHHIIiiII', 40, n, 2 * n, 1, 4, 0,
                         len(xor) + len(mask), 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + bytes(xor) + bytes(mask)


def icon(sizes):
    images = [image(n) for n in sizes]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip(sizes, images):
        out += struct.pack('<BBBBHHII', n, n, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b''.join(images)


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: make_icon.py OUTPUT.ico')
    with open(sys.argv[1], 'wb') as f:
        f.write(icon([32, 16]))


if __name__ == '__main__':
    main()
