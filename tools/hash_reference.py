#!/usr/bin/env python3
"""Reference values of the support library's 32-bit string hashes.

A second, independent implementation of Hash32String and Hash32StringWithSeed
written from their descriptions, used once to compute the values pinned in
util/hash_test.cc. Run it to print those tables again:

    tools/hash_reference.py
"""

M32 = 0xFFFFFFFF
C1 = 0xCC9E2D51
C2 = 0x1B873593
K = 0xE6546B64


def rot(v, s):
    return ((v >> s) | (v << (32 - s))) & M32


def word(b, i):
    return int.from_bytes(b[i:i + 4], "little")


def fmix(h):
    h ^= h >> 16
    h = (h * 0x85EBCA6B) & M32
    h ^= h >> 13
    h = (h * 0xC2B2AE35) & M32
    h ^= h >> 16
    return h


def mur(a, h):
    a = (a * C1) & M32
    a = rot(a, 17)
    a = (a * C2) & M32
    h ^= a
    h = rot(h, 19)
    return (h * 5 + K) & M32


def hash32(b):
    n = len(b)
    if n <= 4:
        x, c = 0, 9
        for v in b:
            sv = v - 256 if v >= 128 else v
            x = (x * C1 + sv) & M32
            c ^= x
        return fmix(mur(x, mur(n, c)))
    if n <= 12:
        a = (n + word(b, 0)) & M32
        x = (5 * n + word(b, n - 4)) & M32
        c = (9 + word(b, (n >> 1) & 4)) & M32
        d = (5 * n) & M32
        return fmix(mur(c, mur(x, mur(a, d))))
    if n <= 24:
        a, x, c = word(b, n // 2 - 4), word(b, 4), word(b, n - 8)
        d, e, f = word(b, n // 2), word(b, 0), word(b, n - 4)
        h = (d * C1 + n) & M32
        a = (rot(a, 12) + f) & M32
        h = (mur(c, h) + a) & M32
        a = (rot(a, 3) + c) & M32
        h = (mur(e, h) + a) & M32
        a = (rot((a + f) & M32, 12) + d) & M32
        h = (mur(x, h) + a) & M32
        return fmix(h)

    def scr(i):
        return (rot((word(b, i) * C1) & M32, 17) * C2) & M32

    def step(v):
        return (rot(v, 19) * 5 + K) & M32

    h = n & M32
    g = f = (C1 * n) & M32
    h = step(h ^ scr(n - 4))
    h = step(h ^ scr(n - 16))
    g = step(g ^ scr(n - 8))
    g = step(g ^ scr(n - 12))
    f = (rot((f + scr(n - 20)) & M32, 19) + 113) & M32
    for blk in range((n - 1) // 20):
        a, x, c, d, e = (word(b, 20 * blk + 4 * k) for k in range(5))
        h = (h + a) & M32
        g = (g + x) & M32
        f = (f + c) & M32
        h = (mur(d, h) + e) & M32
        g = (mur(c, g) + a) & M32
        f = (mur((x + e * C1) & M32, f) + d) & M32
        f = (f + g) & M32
        g = (g + f) & M32
    g = (rot(g, 11) * C1) & M32
    g = (rot(g, 17) * C1) & M32
    f = (rot(f, 11) * C1) & M32
    f = (rot(f, 17) * C1) & M32
    h = step((h + g) & M32)
    h = (rot(h, 17) * C1) & M32
    h = step((h + f) & M32)
    h = (rot(h, 17) * C1) & M32
    return h


MULT = [0x10001, 0x10003, 0x10007, 0x1000F, 0x10015, 0x1001B, 0x1002B, 0x1002D,
        0x10033, 0x1003F, 0x10049, 0x10051, 0x1005D, 0x10061, 0x1006F, 0x10073]


def fold(chunk, acc):
    i, j = 0, 8
    for k in range(0, len(chunk), 2):
        pair = chunk[k] + (256 * chunk[k + 1] if k + 1 < len(chunk) else 0)
        acc = ((acc * MULT[i]) ^ (pair * MULT[j])) & M32
        i, j = (i + 1) % 16, (j + 1) % 16
    return acc


def mix(a, b, c):
    for s1, s2, s3 in ((13, 8, 13), (12, 16, 5), (3, 10, 15)):
        a = (a - b - c) & M32
        a ^= c >> s1
        b = (b - c - a) & M32
        b ^= (a << s2) & M32
        c = (c - a - b) & M32
        c ^= b >> s3
    return a, b, c


def hash32_with_seed(data, seed):
    a, b, c = 0, 0x12F905FF, seed
    pos = 0
    while len(data) - pos > 12:
        a = fold(data[pos:pos + 12], c)
        a, b, c = mix(a, b, c)
        pos += 12
    if pos < len(data):
        a = fold(data[pos:], c)
    a, b, c = mix(a, b, c)
    return c


def pattern(n):
    """The test input of n bytes: every byte value occurs, high ones too."""
    return bytes((i * 167 + 13) & 0xFF for i in range(n))


LENGTHS = [0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 16, 20, 23, 24, 25, 26, 40, 44,
           45, 46, 64, 65, 100, 256, 1000]
SEEDS = [0, 1, 314159265, 0xFFFFFFFF]


def main():
    print("// {length, Hash32String} of pattern(length)")
    for n in LENGTHS:
        print("      {%d, 0x%08Xu}," % (n, hash32(pattern(n))))
    print("// {length, seed, Hash32StringWithSeed} of pattern(length)")
    for n in LENGTHS:
        for s in SEEDS:
            print("      {%d, 0x%08Xu, 0x%08Xu}," % (n, s, hash32_with_seed(pattern(n), s)))


if __name__ == "__main__":
    main()
