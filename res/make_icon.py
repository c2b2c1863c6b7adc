#!/usr/bin/env python3
"""Draws runner's icon and writes it as a 16-colour .ico.

Two images, 32x32 and 16x16, 4 bits per pixel: a blue rounded tile with a
white "play" triangle and yellow speed lines, on a transparent ground.
Each image is stored PNG-compressed (a palette image of bit depth 4 with
the 16 colours below), as Windows reads them in icons since Vista: 404
bytes for both, where the uncompressed form (bitmap header, palette, colour
bitmap and transparency mask) takes 1040 and makes runner.exe 512 bytes
larger (bench/README.md).
Usage: make_icon.py OUTPUT.ico
"""
import struct
import sys
import zlib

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


def png_chunk(kind, data):
    return (struct.pack('>I', len(data)) + kind + data
            + struct.pack('>I', zlib.crc32(kind + data)))


def image(n):
    """A PNG: header, the 16-colour palette, index 0 (black, which the
    drawing does not use) transparent, and the pixels, two to a byte, each
    row behind a filter byte of 0 (none)."""
    rows = bytearray()
    for y in range(n):
        row = bytearray(n // 2)
        for x in range(n):
            c = colour(x, y, n)
            row[x // 2] |= (0 if c is None else c) << (4 if x % 2 == 0 else 0)
        rows += b'\0' + row
    return (b'\x89PNG\r\n\x1a\n'
            + png_chunk(b'IHDR', struct.pack('>IIBBBBB', n, n, 4, 3, 0, 0, 0))
            + png_chunk(b'PLTE', b''.join(bytes(rgb) for rgb in PALETTE))
            + png_chunk(b'tRNS', b'\0')
            + png_chunk(b'IDAT', zlib.compress(bytes(rows), 9))
            + png_chunk(b'IEND', b''))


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
