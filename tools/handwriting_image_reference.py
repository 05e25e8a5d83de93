#!/usr/bin/env python3
"""Reference values of the handwriting image routines.

A second, independent implementation of the area resampling, the four-side
enclosure profiles and the Gaussian downsampling kernel of the handwriting
features, written from their descriptions without the C++ at hand. It
prints the tables pinned in research/handwriting/features/bitmap_test.cc and
eight_direction_test.cc; run it to print them again:

    tools/handwriting_image_reference.py
"""

import math
import struct


def pseudo_random_bytes(seed, count):
    """A fixed 32-bit LCG, so the images never change."""
    out = []
    state = seed
    for _ in range(count):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((state >> 16) & 0xFF)
    return out


def to_float32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def resize_area(src, sw, sh, tw, th):
    """Each source cell j spans [j r, (j + 1) r) target cells and adds its
    value times the overlap to each; rows first, then columns, then rounding
    half away from zero."""
    if sw == 0 or sh == 0:
        return [0] * (tw * th)
    rx = tw / sw
    rows = [[0.0] * tw for _ in range(sh)]
    for y in range(sh):
        for j in range(sw):
            lo, hi = j * rx, (j + 1) * rx
            for t in range(tw):
                overlap = min(hi, t + 1) - max(lo, t)
                if overlap > 0:
                    rows[y][t] += src[y * sw + j] * overlap
    ry = th / sh
    out = [[0.0] * tw for _ in range(th)]
    for k in range(sh):
        lo, hi = k * ry, (k + 1) * ry
        for t in range(th):
            overlap = min(hi, t + 1) - max(lo, t)
            if overlap > 0:
                for x in range(tw):
                    out[t][x] += rows[k][x] * overlap
    return [min(255, int(math.floor(v + 0.5))) for row in out for v in row]


def rotate(img, w, h, rotation):
    """Turns the image clockwise by 90 degrees `rotation` times (rotation 3
    being 180 degrees and then 90), returning (pixels, width, height)."""
    grid = [img[r * w:(r + 1) * w] for r in range(h)]
    for _ in range(rotation):
        # New row r is old column r read from the bottom up.
        grid = [[grid[len(grid) - 1 - c][r] for c in range(len(grid))]
                for r in range(len(grid[0]))]
    return [v for row in grid for v in row], len(grid[0]), len(grid)


def four_direction_profile(img, w, h, rotation):
    pix, w, h = rotate(img, w, h, rotation)
    level = [[0.0] * w for _ in range(h + 1)]
    for i in range(h - 1, -1, -1):
        p = pix[i * w:(i + 1) * w]
        d = level[i]
        below = level[i + 1]
        for j in range(w):
            if j == 0 or j == w - 1:
                d[j] = p[j]
            else:
                d[j] = max(p[j], min(below[j - 1], below[j], below[j + 1]))
        # Highest first; equal levels keep their column order.
        order = sorted(range(w), key=lambda j: -d[j])
        for start in order:
            for step in (-1, 1):
                behind = start
                n = start + step
                while 0 <= n < w and d[n] > d[behind]:
                    lvl = d[behind]
                    d[n] = max(lvl, p[n])
                    if p[n] >= lvl:
                        break
                    behind = n
                    n += step
    cols = [sum(level[r][c] - pix[r * w + c] for r in range(h)) / h for c in range(w)]
    rows = [sum(level[r][c] - pix[r * w + c] for c in range(w)) / w for r in range(h)]
    return cols + rows


def downsampling_kernel(wt, ht, ws, hs, radius):
    e = hs // ht
    f = ws // wt

    def gauss(g):
        return (2.0 / e) * math.exp(-2.0 * g * g / (e * e))

    wy = [[gauss(k + 0.5 - (j + 0.5) * e) for k in range(hs)] for j in range(ht)]
    wx = [[gauss(c + 0.5 - (m + 0.5) * f) for c in range(ws)] for m in range(wt)]
    norm = []
    for l in range(ht):
        for m in range(wt):
            s = 0.0
            for k in range(hs):
                if abs(k // e - l) > radius:
                    continue
                for c in range(ws):
                    if abs(c // f - m) > radius:
                        continue
                    s += wx[m][c] * wy[l][k]
            norm.append(s)
    return wy, wx, norm


RESIZE_CASES = [  # (seed, sw, sh, tw, th)
    (1, 7, 5, 3, 2),
    (2, 3, 4, 7, 9),
    (3, 5, 5, 4, 4),
    (4, 6, 3, 6, 7),
    (5, 9, 2, 4, 5),
]

PROFILE_IMAGE = (6, 6, 5)  # seed, width, height

KERNEL_CASES = [(3, 4, 13, 17, 1), (4, 4, 12, 12, 1), (2, 3, 9, 7, 0)]


def main():
    print("// ResizeImageArea: seed, sw, sh, tw, th, then the target pixels.")
    for seed, sw, sh, tw, th in RESIZE_CASES:
        src = pseudo_random_bytes(seed, sw * sh)
        out = resize_area(src, sw, sh, tw, th)
        print("{%d, %d, %d, %d, %d, {%s}}," % (seed, sw, sh, tw, th, ", ".join(map(str, out))))

    seed, w, h = PROFILE_IMAGE
    img = [to_float32(b * to_float32(0.003921569)) for b in pseudo_random_bytes(seed, w * h)]
    print("// FourDirectionProfile of the %dx%d image of seed %d, rotations 0 to 3." % (w, h, seed))
    for rotation in range(4):
        vals = four_direction_profile(img, w, h, rotation)
        print("{%s}," % ", ".join("%.9g" % v for v in vals))

    print("// BuildDownsamplingKernel: sizes, then the normaliser.")
    for case in KERNEL_CASES:
        _, _, norm = downsampling_kernel(*case)
        print("{{%s}, {%s}}," % (", ".join(map(str, case)), ", ".join("%.17g" % v for v in norm)))


if __name__ == "__main__":
    main()
