#!/usr/bin/env python3
"""Draws the application icon (icon.ico, several sizes) with no dependencies.

A rounded blue square holding a white chat bubble with three list lines and a green
check badge: many chats, handled at once. Run it to regenerate ../icon.ico.
"""
import math
import os
import struct
import sys

SIZES = (16, 24, 32, 48, 64, 128, 256)
SAMPLES = 4  # supersampling per axis


def rounded_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return math.hypot(x - cx, y - cy) <= r and x0 <= x <= x1 and y0 <= y <= y1


def in_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def shade(x, y):
    """Colour (r, g, b, a) at a point of the unit square."""
    if not rounded_rect(x, y, 0.03, 0.03, 0.97, 0.97, 0.2):
        return (0, 0, 0, 0)
    t = y
    colour = (int(38 + 20 * t), int(110 - 40 * t), int(200 - 50 * t), 255)
    bubble = rounded_rect(x, y, 0.17, 0.2, 0.83, 0.68, 0.1) or in_triangle(
        x, y, (0.3, 0.64), (0.46, 0.64), (0.26, 0.82))
    if bubble:
        colour = (255, 255, 255, 255)
        for line_y, length in ((0.33, 0.5), (0.44, 0.42), (0.55, 0.3)):
            if rounded_rect(x, y, 0.27, line_y - 0.03, 0.27 + length, line_y + 0.03, 0.03):
                colour = (45, 100, 190, 255)
    if math.hypot(x - 0.74, y - 0.74) <= 0.17:
        colour = (46, 170, 90, 255)
        # check mark: two thick strokes
        def near_segment(p, q, w):
            px, py = q[0] - p[0], q[1] - p[1]
            u = max(0.0, min(1.0, ((x - p[0]) * px + (y - p[1]) * py) / (px * px + py * py)))
            return math.hypot(x - (p[0] + u * px), y - (p[1] + u * py)) <= w
        if near_segment((0.66, 0.74), (0.72, 0.8), 0.025) or near_segment((0.72, 0.8), (0.83, 0.67), 0.025):
            colour = (255, 255, 255, 255)
    return colour


def render(size):
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = shade((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if acc[3]:
                row.append((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def dib(size, rows):
    """A 32-bit BGRA DIB with its AND mask, as an ICO entry stores it."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def main(out_path):
    images = [(size, dib(size, render(size))) for size in SIZES]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    data = b""
    for size, image in images:
        dim = 0 if size == 256 else size
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    with open(out_path, "wb") as f:
        f.write(directory + data)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "icon.ico"))
