#!/usr/bin/env python3
"""Draws the Sorrelane logo: a white three-leaf sorrel sprig on a green rounded square.

Only the Python standard library is used; the PNG is encoded here with zlib. The shapes are
sampled on a 4x finer grid and averaged down, so every edge is anti-aliased.

    python3 tools/logo/make_logo.py                      # writes assets/logo.png at 256 px
    python3 tools/logo/make_logo.py --size 32 --out /tmp/logo32.png
"""

import argparse
import math
import os
import struct
import zlib

SUPERSAMPLE = 4

# All geometry is given on a 256-unit canvas and scaled to the requested size.
CANVAS = 256.0
MARGIN = 6.0
CORNER_RADIUS = 54.0
TOP_COLOUR = (0x3C, 0x70, 0x46)
BOTTOM_COLOUR = (0x74, 0xAD, 0x62)
SHADOW_COLOUR = (0x1E, 0x3D, 0x25)
SHADOW_STRENGTH = 0.30
SHADOW_OFFSET = 3.0
SHADOW_BLUR = 3.0

SPRIG_CENTRE = (128.0, 104.0)
LEAFLET_ANGLES = (90.0, 210.0, 330.0)  # outward direction of each leaflet, degrees, y up
LEAFLET_SCALE = 27.0  # one unit of the heart curve
LEAFLET_WIDTH = 1.18  # horizontal stretch of the heart curve
LEAFLET_GAP = 2.0  # distance of each leaflet's point from the sprig centre
MIDRIB_WIDTH = 2.6
MIDRIB_SPAN = (0.14, 0.72)  # fraction of the leaflet length the midrib covers

STEM_POINTS = ((128.0, 104.0), (135.0, 162.0), (111.0, 210.0))  # quadratic Bezier
STEM_WIDTH = (10.0, 7.0)  # at the sprig, at the tip


def _heart_inside(x, y):
    """The classic heart curve: point at (0, -1), notch at (0, 1)."""
    r = x * x + y * y - 1.0
    return r * r * r - x * x * y * y * y <= 0.0


class Sprig:
    """The white shape, tested point by point in canvas units (y down)."""

    def __init__(self):
        self.leaflets = []
        for degrees in LEAFLET_ANGLES:
            a = math.radians(degrees)
            # outward unit vector in y-down canvas coordinates
            self.leaflets.append((math.cos(a), -math.sin(a)))
        self.leaflet_length = 2.14 * LEAFLET_SCALE
        reach = LEAFLET_GAP + self.leaflet_length + 2.0
        cx, cy = SPRIG_CENTRE
        self.leaf_box = (cx - reach, cy - reach, cx + reach, cy + reach)

        steps = 48
        p0, p1, p2 = STEM_POINTS
        self.stem = []
        for i in range(steps + 1):
            t = i / steps
            u = 1.0 - t
            x = u * u * p0[0] + 2 * u * t * p1[0] + t * t * p2[0]
            y = u * u * p0[1] + 2 * u * t * p1[1] + t * t * p2[1]
            w = STEM_WIDTH[0] + (STEM_WIDTH[1] - STEM_WIDTH[0]) * t
            self.stem.append((x, y, w / 2.0))
        pad = max(STEM_WIDTH)
        xs = [p[0] for p in self.stem]
        ys = [p[1] for p in self.stem]
        self.stem_box = (min(xs) - pad, min(ys) - pad, max(xs) + pad, max(ys) + pad)

    def box(self):
        return (
            min(self.leaf_box[0], self.stem_box[0]),
            min(self.leaf_box[1], self.stem_box[1]),
            max(self.leaf_box[2], self.stem_box[2]),
            max(self.leaf_box[3], self.stem_box[3]),
        )

    def contains(self, px, py):
        lb = self.leaf_box
        if lb[0] <= px <= lb[2] and lb[1] <= py <= lb[3]:
            dx = px - SPRIG_CENTRE[0]
            dy = py - SPRIG_CENTRE[1]
            for ux, uy in self.leaflets:
                along = dx * ux + dy * uy - LEAFLET_GAP
                if along < 0.0:
                    continue
                across = dy * ux - dx * uy
                if not _heart_inside(across / (LEAFLET_SCALE * LEAFLET_WIDTH), along / LEAFLET_SCALE - 1.0):
                    continue
                t = along / self.leaflet_length
                if MIDRIB_SPAN[0] < t < MIDRIB_SPAN[1]:
                    taper = 1.0 - (t - MIDRIB_SPAN[0]) / (MIDRIB_SPAN[1] - MIDRIB_SPAN[0])
                    if abs(across) < MIDRIB_WIDTH * (0.35 + 0.65 * taper) / 2.0:
                        return False
                return True
        sb = self.stem_box
        if sb[0] <= px <= sb[2] and sb[1] <= py <= sb[3]:
            return self._on_stem(px, py)
        return False

    def _on_stem(self, px, py):
        pts = self.stem
        for i in range(len(pts) - 1):
            ax, ay, ar = pts[i]
            bx, by, br = pts[i + 1]
            vx, vy = bx - ax, by - ay
            t = ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)
            t = 0.0 if t < 0.0 else 1.0 if t > 1.0 else t
            qx, qy = ax + vx * t - px, ay + vy * t - py
            r = ar + (br - ar) * t
            if qx * qx + qy * qy <= r * r:
                return True
        return False


def _inside_rounded_square(x, y):
    lo, hi = MARGIN, CANVAS - MARGIN
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + CORNER_RADIUS), hi - CORNER_RADIUS)
    cy = min(max(y, lo + CORNER_RADIUS), hi - CORNER_RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= CORNER_RADIUS * CORNER_RADIUS


def _coverage(size, test, box=None):
    """Fraction of each output pixel's SUPERSAMPLE x SUPERSAMPLE samples for which test holds."""
    unit = CANVAS / size
    cov = [[0.0] * size for _ in range(size)]
    x0, y0, x1, y1 = 0, 0, size, size
    if box is not None:
        x0 = max(0, int(box[0] / unit) - 1)
        y0 = max(0, int(box[1] / unit) - 1)
        x1 = min(size, int(box[2] / unit) + 2)
        y1 = min(size, int(box[3] / unit) + 2)
    offsets = [(i + 0.5) / SUPERSAMPLE for i in range(SUPERSAMPLE)]
    share = 1.0 / (SUPERSAMPLE * SUPERSAMPLE)
    for py in range(y0, y1):
        row = cov[py]
        for px in range(x0, x1):
            hits = 0
            for oy in offsets:
                cy = (py + oy) * unit
                for ox in offsets:
                    if test((px + ox) * unit, cy):
                        hits += 1
            row[px] = hits * share
    return cov


def _box_blur(img, radius):
    size = len(img)
    if radius < 1:
        return img
    out = img
    for _ in range(3):  # three box passes approximate a Gaussian
        tmp = [[0.0] * size for _ in range(size)]
        for y in range(size):
            row = out[y]
            for x in range(size):
                lo, hi = max(0, x - radius), min(size, x + radius + 1)
                tmp[y][x] = sum(row[lo:hi]) / (2 * radius + 1)
        res = [[0.0] * size for _ in range(size)]
        for x in range(size):
            col = [tmp[y][x] for y in range(size)]
            for y in range(size):
                lo, hi = max(0, y - radius), min(size, y + radius + 1)
                res[y][x] = sum(col[lo:hi]) / (2 * radius + 1)
        out = res
    return out


def _shift_down(img, rows):
    size = len(img)
    blank = [0.0] * size
    return [list(img[y - rows]) if y - rows >= 0 else list(blank) for y in range(size)]


def render(size):
    """Returns rows of (r, g, b, a) tuples for a size x size logo."""
    sprig = Sprig()
    square = _coverage(size, _inside_rounded_square)
    white = _coverage(size, sprig.contains, sprig.box())
    unit = CANVAS / size
    shadow = _shift_down(white, max(1, round(SHADOW_OFFSET / unit)))
    shadow = _box_blur(shadow, max(1, round(SHADOW_BLUR / unit)))

    rows = []
    for py in range(size):
        t = min(1.0, max(0.0, ((py + 0.5) * unit - MARGIN) / (CANVAS - 2 * MARGIN)))
        base = [TOP_COLOUR[i] + (BOTTOM_COLOUR[i] - TOP_COLOUR[i]) * t for i in range(3)]
        row = []
        for px in range(size):
            a = square[py][px]
            if a <= 0.0:
                row.append((0, 0, 0, 0))
                continue
            s = shadow[py][px] * SHADOW_STRENGTH
            w = white[py][px]
            rgb = []
            for i in range(3):
                c = base[i] + (SHADOW_COLOUR[i] - base[i]) * s
                c = c + (255.0 - c) * w
                rgb.append(int(round(min(255.0, max(0.0, c)))))
            row.append((rgb[0], rgb[1], rgb[2], int(round(a * 255.0))))
        rows.append(row)
    return rows


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(rows):
    height = len(rows)
    width = len(rows[0])
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        for pixel in row:
            raw.extend(pixel)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (
        b"\x89PNG\r\n\x1a\n"
        + _chunk(b"IHDR", header)
        + _chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        + _chunk(b"IEND", b"")
    )


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_out = os.path.normpath(os.path.join(here, "..", "..", "assets", "logo.png"))
    parser = argparse.ArgumentParser(description="Draw the Sorrelane logo as a PNG.")
    parser.add_argument("--size", type=int, default=256, help="width and height in pixels (default 256)")
    parser.add_argument("--out", default=default_out, help="output file (default assets/logo.png)")
    args = parser.parse_args()
    if args.size < 16 or args.size > 2048:
        parser.error("size must be between 16 and 2048 pixels")
    data = encode_png(render(args.size))
    tmp = args.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, args.out)
    print(f"wrote {args.out} ({args.size}x{args.size}, {len(data)} bytes)")


if __name__ == "__main__":
    main()
