#!/usr/bin/env python3
"""Generates the two data tables of the fingerprint format.

Both ends of a fingerprint exchange must use the same tables, so they are
generated once, committed under fingerprint/tables/ and compiled into
libvuskjni by the build (fingerprint/compile_tables.py). Another pair of
tables in the same text form can replace them at configure time.

The generator is deterministic: every draw comes from Python's Mersenne
Twister seeded with SEED, through getrandbits() only, whose output is stable
across Python versions.

Min-hash permutation table (minhash_permutations.txt)
  100 lists of 256 indices into a sign image of 8192 bits, each index drawn
  uniformly from 0..8191 with replacement (so a list may repeat an index).
  List 0 begins 2368 3060 5814 5796 and list 99 begins 7346 6555 699 5617;
  a list whose number of distinct values falls outside 251..256 is drawn
  again from the same stream.

Huffman code table (huffman_codes.txt)
  256 prefix-free code words, one per min-hash value, forming a complete
  code (Kraft sum exactly 1), 5 to 32 bits long, whose digit form padded to
  4-byte boundaries (each word NUL-terminated) takes exactly 3,344 bytes.
  Fixed rows: value 3 -> 01101 (the only 5-bit word), value 0 -> 110100,
  value 255 (no bit found) -> 00011110, value 253 -> a 32-bit word.
  The code tree is built from the fixed words, then every leaf shallower than
  6 bits is split, then leaves are split at random (a leaf of d bits with weight 2^(4 - d/8))
  until there are 256. Values other than the fixed ones get the leaves in
  order of depth, small values first with a seeded shuffle among neighbours.
  Attempts are made in order from the same stream until one meets every fact.

Usage: generate_tables.py OUTPUT_DIR     writes both files
       generate_tables.py --check DIR    fails unless DIR holds what it writes
"""

import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fingerprint"))
import compile_tables  # noqa: E402  (the format's shape checks)

SEED = 0x5EED_F1A9
LISTS = 100
LIST_LENGTH = 256
PINNED_LIST_PREFIXES = {0: [2368, 3060, 5814, 5796], 99: [7346, 6555, 699, 5617]}
DISTINCT_RANGE = (251, 256)

VALUES = 256
PINNED_CODES = {3: "01101", 0: "110100", 255: "00011110"}
DEEP_VALUE = 253
MIN_BITS, MAX_BITS = 5, 32
PADDED_BYTES = 3344


def permutation_lists(rng):
    lists = []
    for p in range(LISTS):
        while True:
            prefix = PINNED_LIST_PREFIXES.get(p, [])
            values = prefix + [rng.getrandbits(13) for _ in range(LIST_LENGTH - len(prefix))]
            if DISTINCT_RANGE[0] <= len(set(values)) <= DISTINCT_RANGE[1]:
                break
        lists.append(values)
    return lists


def conflicts(a, b):
    return a.startswith(b) or b.startswith(a)


def try_code(rng):
    """One attempt at the code tree; returns value -> word or None."""
    pinned = dict(PINNED_CODES)
    while True:
        deep = "".join(str(rng.getrandbits(1)) for _ in range(MAX_BITS))
        if not any(conflicts(deep, w) for w in pinned.values()):
            break
    pinned[DEEP_VALUE] = deep
    internal = {w[:i] for w in pinned.values() for i in range(len(w))}
    fixed = set(pinned.values())
    leaves = sorted({n + b for n in internal for b in "01"} - internal)
    free = [leaf for leaf in leaves if leaf not in fixed]

    def split(leaf):
        free.remove(leaf)
        free.extend([leaf + "0", leaf + "1"])

    # Only the fixed 5-bit word may be that short.
    while True:
        short = [leaf for leaf in free if len(leaf) < MIN_BITS + 1]
        if not short:
            break
        split(min(short))
    while len(free) + len(fixed) < VALUES:
        free.sort()
        weights = [1 << (4 - len(leaf) // 8) for leaf in free]
        pick = rng.getrandbits(32) * sum(weights) >> 32
        for leaf, weight in zip(free, weights):
            if pick < weight:
                break
            pick -= weight
        if len(leaf) >= MAX_BITS:
            return None
        split(leaf)
    if len(free) + len(fixed) != VALUES:
        return None

    free.sort(key=lambda w: (len(w), w))
    others = [v for v in range(VALUES) if v not in pinned]
    # Neighbouring values swap places now and then: a code trained on real
    # counts is not perfectly monotonic.
    for i in range(0, len(others) - 1, 2):
        if rng.getrandbits(2) == 0:
            others[i], others[i + 1] = others[i + 1], others[i]
    code = dict(pinned)
    for value, leaf in zip(others, free):
        code[value] = leaf
    return code


def huffman_code(rng):
    for _ in range(100000):
        code = try_code(rng)
        if code is not None and check_code(code) is None:
            return [code[v] for v in range(VALUES)]
    raise SystemExit("no code met the facts")


def check_code(code):
    """None when the code has the format's shape and our fixed facts."""
    words = [code[v] for v in range(VALUES)]
    reason = compile_tables.check_codes(words)
    if reason is not None:
        return reason
    for value, word in PINNED_CODES.items():
        if words[value] != word:
            return "value %d does not have its fixed word" % value
    if len(words[DEEP_VALUE]) != MAX_BITS:
        return "value 253 does not have a 32-bit word"
    if sorted(len(w) for w in words)[1] == MIN_BITS:
        return "value 3 is not the only 5-bit word"
    if sum(compile_tables.padded_size(len(w)) for w in words) != PADDED_BYTES:
        return "the padded words do not take 3344 bytes"
    return None


def check_lists(lists):
    """None when the lists have the format's shape and our fixed facts."""
    reason = compile_tables.check_permutations(lists)
    if reason is not None:
        return reason
    for p, prefix in PINNED_LIST_PREFIXES.items():
        if lists[p][: len(prefix)] != prefix:
            return "list %d does not begin with its fixed values" % p
    if any(not DISTINCT_RANGE[0] <= len(set(l)) <= DISTINCT_RANGE[1] for l in lists):
        return "a list holds fewer than 251 or more than 256 distinct indices"
    return None


def render(lists, words):
    perm = ["# Min-hash permutation table: 100 lists of 256 sign-image indices (0..8191).",
            "# Generated by tools/fingerprint_tables/generate_tables.py; data of the format."]
    perm += [" ".join(str(v) for v in l) for l in lists]
    huff = ["# Huffman code table: the code word of each min-hash value 0..255, one per line.",
            "# Generated by tools/fingerprint_tables/generate_tables.py; data of the format."]
    huff += words
    return "\n".join(perm) + "\n", "\n".join(huff) + "\n"


def generate():
    rng = random.Random(SEED)
    lists = permutation_lists(rng)
    words = huffman_code(rng)
    assert check_lists(lists) is None
    return render(lists, words)


def main(argv):
    perm, huff = generate()
    files = {"minhash_permutations.txt": perm, "huffman_codes.txt": huff}
    if len(argv) == 3 and argv[1] == "--check":
        for name, text in files.items():
            with open(os.path.join(argv[2], name), encoding="ascii") as f:
                if f.read() != text:
                    print("%s differs from the generator's output" % name)
                    return 1
        print("tables match the generator")
        return 0
    if len(argv) != 2:
        print(__doc__)
        return 2
    for name, text in files.items():
        with open(os.path.join(argv[1], name), "w", encoding="ascii") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
