#!/usr/bin/env python3
"""Generates inputmethod/keyboard/decoder/fst/folding-tables.cc: the constant
tables of CharToBaseLetter and ToLowerUtf16.

Built from the Unicode Character Database files of Debian's unicode-data
package:
- base letters of U+0000-U+04FF and U+1E00-U+1EFF: the first code point of
  each character's compatibility decomposition (NFKD, applied until the first
  code point decomposes no further; the character itself when it has none),
  then the overrides below (letters without a decomposition that still have
  a base letter, and a few that keep a composed first character);
- the per-script base letters of other ranges, as listed below;
- lower case: the simple lower-case mappings of U+00C0-U+FFFF whose code
  point and mapping were both assigned by Unicode 6.0 (972 pairs, U+0130 to
  U+0069, the last pair U+FF3A to U+FF5A; checked before anything is
  written).

Run it only to regenerate the committed tables:

    apt-get install unicode-data
    tools/generate_folding_tables.py [--ucd /usr/share/unicode] [--out FILE]
"""

import argparse
import os
import sys

LOWER_CASE_VERSION = (6, 0)

BELOW_0500_OVERRIDES = {
    0x00C6: 0x0041, 0x00D0: 0x0044, 0x00D8: 0x004F, 0x00DE: 0x0054,
    0x00DF: 0x0073, 0x00E6: 0x0061, 0x00F0: 0x0064, 0x00F8: 0x006F,
    0x00FE: 0x0074, 0x0110: 0x0044, 0x0111: 0x0064, 0x0131: 0x0069,
    0x0141: 0x004C, 0x0142: 0x006C, 0x0181: 0x0042, 0x018A: 0x0044,
    0x018F: 0x0045, 0x0198: 0x004B, 0x0199: 0x006B, 0x01B3: 0x0059,
    0x01B4: 0x0079, 0x01FE: 0x004F, 0x01FF: 0x006F, 0x0253: 0x0062,
    0x0257: 0x0064, 0x0259: 0x0065, 0x0385: 0x00A8, 0x0390: 0x03CA,
    0x03B0: 0x03CB, 0x03D3: 0x03D2, 0x03D4: 0x03D2, 0x0419: 0x0419,
    0x0429: 0x0428, 0x042A: 0x042C, 0x0439: 0x0439, 0x0449: 0x0448,
    0x044A: 0x044C, 0x0492: 0x0413, 0x0493: 0x0433, 0x0498: 0x0417,
    0x0499: 0x0437, 0x04A0: 0x041A, 0x04A1: 0x043A, 0x04A2: 0x041D,
    0x04A3: 0x043D, 0x04A4: 0x041D, 0x04AA: 0x0421, 0x04AB: 0x0441,
    0x04AE: 0x0423, 0x04AF: 0x0443, 0x04BA: 0x0425, 0x04BB: 0x0445,
    0x04D8: 0x0410, 0x04D9: 0x0430, 0x04E8: 0x041E, 0x04E9: 0x043E,
    0x04EA: 0x041E, 0x04EB: 0x043E,
}

LATIN_EXTENDED_ADDITIONAL_OVERRIDES = {
    0x1E9C: 0x0073, 0x1E9D: 0x0073, 0x1E9E: 0x0053, 0x1E9F: 0x0064,
    0x1EFA: 0x004C, 0x1EFB: 0x006C, 0x1EFC: 0x0056, 0x1EFD: 0x0076,
    0x1EFE: 0x0059, 0x1EFF: 0x0079,
}

# Per script: (from, to) pairs.
SCRIPT_BASE_LETTERS = {
    "Hebrew": [
        (0x05F0, 0x05D5), (0x05F1, 0x05D5), (0x05F2, 0x05D9), (0xFB1D, 0x05D9),
        (0xFB1F, 0x05D9), (0xFB2B, 0x05E9), (0xFB2E, 0x05D0), (0xFB2F, 0x05D0),
        (0xFB31, 0x05D1), (0xFB35, 0x05D5), (0xFB3B, 0x05DB), (0xFB44, 0x05E4),
        (0xFB4A, 0x05EA), (0xFB4B, 0x05D5), (0xFB4C, 0x05D1), (0xFB4E, 0x05E4)],
    "Arabic": [
        (0x0622, 0x0627), (0x0623, 0x0627), (0x0624, 0x0648), (0x0625, 0x0627),
        (0x0626, 0x064A), (0x0647, 0x06C1), (0x0654, 0x0621), (0x0671, 0x0627),
        (0x0698, 0x0632), (0x06C2, 0x06C1)],
    "Devanagari": [
        (0x0921, 0x090A), (0x093E, 0x0906), (0x093F, 0x0907), (0x0940, 0x0908),
        (0x0941, 0x0909), (0x0943, 0x090B), (0x0947, 0x090F), (0x0948, 0x0910),
        (0x094B, 0x0913), (0x094C, 0x0914)],
    "Bengali": [
        (0x09BE, 0x0986), (0x09BF, 0x0987), (0x09C0, 0x0988), (0x09C1, 0x0989),
        (0x09C2, 0x098A), (0x09C3, 0x098B), (0x09C7, 0x098F), (0x09C8, 0x0990),
        (0x09CB, 0x0993), (0x09CC, 0x0994)],
    "Gurmukhi": [
        (0x0A3E, 0x0A06), (0x0A3F, 0x0A07), (0x0A40, 0x0A08), (0x0A41, 0x0A09),
        (0x0A42, 0x0A0A), (0x0A47, 0x0A0F), (0x0A48, 0x0A10), (0x0A4B, 0x0A13),
        (0x0A4C, 0x0A14)],
    "Gujarati": [
        (0x0ABE, 0x0A86), (0x0ABF, 0x0A87), (0x0AC0, 0x0A88), (0x0AC1, 0x0A89),
        (0x0AC2, 0x0A8A), (0x0AC3, 0x0A8B), (0x0AC5, 0x0A8D), (0x0AC7, 0x0A8F),
        (0x0AC8, 0x0A90), (0x0AC9, 0x0A91), (0x0ACB, 0x0A93), (0x0ACC, 0x0A94)],
    "Oriya": [
        (0x0B0C, 0x0B0B), (0x0B14, 0x0B13), (0x0B3E, 0x0B06), (0x0B3F, 0x0B07),
        (0x0B40, 0x0B08), (0x0B41, 0x0B09), (0x0B42, 0x0B0A), (0x0B43, 0x0B0B),
        (0x0B44, 0x0B0B), (0x0B47, 0x0B0F), (0x0B48, 0x0B10), (0x0B4B, 0x0B13),
        (0x0B4C, 0x0B13), (0x0B56, 0x0B10), (0x0B57, 0x0B13), (0x0B60, 0x0B0B),
        (0x0B61, 0x0B0B), (0x0B62, 0x0B0B), (0x0B63, 0x0B0B)],
    "Tamil": [
        (0x0BBE, 0x0B86), (0x0BBF, 0x0B87), (0x0BC0, 0x0B88), (0x0BC1, 0x0B89),
        (0x0BC2, 0x0B8A), (0x0BC6, 0x0B8E), (0x0BC7, 0x0B8F), (0x0BC8, 0x0B90),
        (0x0BCA, 0x0B92), (0x0BCB, 0x0B93), (0x0BCC, 0x0B94)],
    "Telugu": [
        (0x0C3E, 0x0C06), (0x0C3F, 0x0C07), (0x0C40, 0x0C08), (0x0C41, 0x0C09),
        (0x0C42, 0x0C0A), (0x0C43, 0x0C0B), (0x0C44, 0x0C60), (0x0C46, 0x0C0E),
        (0x0C47, 0x0C0F), (0x0C48, 0x0C10), (0x0C4A, 0x0C12), (0x0C4B, 0x0C13),
        (0x0C4C, 0x0C14)],
    "Kannada": [
        (0x0CBE, 0x0C86), (0x0CBF, 0x0C87), (0x0CC0, 0x0C88), (0x0CC1, 0x0C89),
        (0x0CC2, 0x0C8A), (0x0CC3, 0x0C8B), (0x0CC6, 0x0C8E), (0x0CC7, 0x0C8F),
        (0x0CC8, 0x0C90), (0x0CCA, 0x0C92), (0x0CCB, 0x0C93), (0x0CCC, 0x0C94)],
    "Malayalam": [
        (0x0D3E, 0x0D06), (0x0D3F, 0x0D07), (0x0D40, 0x0D08), (0x0D41, 0x0D09),
        (0x0D42, 0x0D0A), (0x0D43, 0x0D0B), (0x0D46, 0x0D0E), (0x0D47, 0x0D0F),
        (0x0D48, 0x0D10), (0x0D4A, 0x0D12), (0x0D4B, 0x0D13), (0x0D4C, 0x0D14)],
    "Sinhala": [
        (0x0D83, 0x0D82), (0x0D92, 0x0D91), (0x0D95, 0x0D94), (0x0DCF, 0x0D86),
        (0x0DD0, 0x0D87), (0x0DD1, 0x0D88), (0x0DD2, 0x0D89), (0x0DD3, 0x0D8A),
        (0x0DD4, 0x0D8B), (0x0DD6, 0x0D8C), (0x0DD8, 0x0D8D), (0x0DD9, 0x0D91),
        (0x0DDA, 0x0D91), (0x0DDB, 0x0D93), (0x0DDC, 0x0D94), (0x0DDD, 0x0D94),
        (0x0DDE, 0x0D96)],
    "Thai": [
        (0x0E05, 0x0E03), (0x0E06, 0x0E2B), (0x0E09, 0x0E41), (0x0E0B, 0x0E27),
        (0x0E0C, 0x0E40), (0x0E0D, 0x0E22), (0x0E0E, 0x0E33), (0x0E0F, 0x0E01),
        (0x0E10, 0x0E1A), (0x0E11, 0x0E1E), (0x0E12, 0x0E21), (0x0E13, 0x0E23),
        (0x0E18, 0x0E30), (0x0E24, 0x0E1F), (0x0E26, 0x0E1D), (0x0E28, 0x0E2A),
        (0x0E29, 0x0E32), (0x0E2C, 0x0E43), (0x0E2E, 0x0E2D), (0x0E2F, 0x0E19),
        (0x0E39, 0x0E38), (0x0E3A, 0x0E34), (0x0E42, 0x0E14), (0x0E47, 0x0E49),
        (0x0E4A, 0x0E35), (0x0E4B, 0x0E48), (0x0E4C, 0x0E37), (0x0E4D, 0x0E31)],
    "Georgian": [
        (0x10D7, 0x10E2), (0x10DF, 0x10EF), (0x10E6, 0x10E0), (0x10E8, 0x10E1),
        (0x10E9, 0x10EA), (0x10EB, 0x10D6), (0x10ED, 0x10EC)],
}

EXPECTED = {"below_0500_overrides": 58, "latin_extended_overrides": 10,
            "script_pairs": 186, "lower_pairs": 972}


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def parse_range(text):
    if ".." in text:
        first, last = text.split("..")
        return int(first, 16), int(last, 16)
    return int(text, 16), int(text, 16)


def assigned_by(ucd, version):
    assigned = set()
    for fields in data_lines(os.path.join(ucd, "DerivedAge.txt")):
        major, minor = (int(x) for x in fields[1].split("."))
        if (major, minor) <= version:
            first, last = parse_range(fields[0])
            assigned.update(range(first, last + 1))
    return assigned


def unicode_data(ucd):
    decompositions = {}
    lower = {}
    for fields in data_lines(os.path.join(ucd, "UnicodeData.txt")):
        code_point = int(fields[0], 16)
        if fields[5]:
            parts = [p for p in fields[5].split() if not p.startswith("<")]
            decompositions[code_point] = [int(p, 16) for p in parts]
        if fields[13]:
            lower[code_point] = int(fields[13], 16)
    return decompositions, lower


def first_of_nfkd(c, decompositions):
    while c in decompositions:
        c = decompositions[c][0]
    return c


def base_letter_table(first, count, overrides, decompositions):
    table = [first_of_nfkd(c, decompositions) for c in range(first, first + count)]
    for c, base in overrides.items():
        table[c - first] = base
    return table


def words(values, per_line, fmt):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + " ".join(fmt % v for v in values[i:i + per_line]))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--ucd", default="/usr/share/unicode")
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--out", default=os.path.join(
        root, "inputmethod/keyboard/decoder/fst/folding-tables.cc"))
    args = parser.parse_args()

    decompositions, lower = unicode_data(args.ucd)
    below_0500 = base_letter_table(0, 0x500, BELOW_0500_OVERRIDES, decompositions)
    latin_extended = base_letter_table(0x1E00, 0x100, LATIN_EXTENDED_ADDITIONAL_OVERRIDES,
                                       decompositions)
    scripts = sorted(pair for pairs in SCRIPT_BASE_LETTERS.values() for pair in pairs)
    assigned = assigned_by(args.ucd, LOWER_CASE_VERSION)
    lower_pairs = sorted((u, l) for u, l in lower.items()
                         if 0xC0 <= u <= 0xFFFF and u in assigned and l in assigned)

    counts = {"below_0500_overrides": len(BELOW_0500_OVERRIDES),
              "latin_extended_overrides": len(LATIN_EXTENDED_ADDITIONAL_OVERRIDES),
              "script_pairs": len(scripts), "lower_pairs": len(lower_pairs)}
    if counts != EXPECTED:
        sys.exit("unexpected table sizes %s, want %s" % (counts, EXPECTED))
    if len(set(f for f, _ in scripts)) != len(scripts):
        sys.exit("a script base letter is listed twice")
    if any(v > 0xFFFF for v in below_0500 + latin_extended):
        sys.exit("a base letter does not fit 16 bits")
    if dict(lower_pairs).get(0x0130) != 0x0069 or lower_pairs[-1] != (0xFF3A, 0xFF5A):
        sys.exit("unexpected lower-case pairs: U+0130 -> %s, last %s" %
                 (dict(lower_pairs).get(0x0130), lower_pairs[-1]))

    text = f"""// Generated by tools/generate_folding_tables.py from the Unicode Character
// Database. Do not edit.

#include "inputmethod/keyboard/decoder/fst/folding-tables.h"

namespace keyboard {{
namespace decoder {{

const uint16_t kBaseLetterBelow0500[kBaseLetterBelow0500Count] = {{
{words(below_0500, 8, "0x%04X,")}
}};

const uint16_t kBaseLetterLatinExtendedAdditional[kBaseLetterLatinExtendedAdditionalCount] = {{
{words(latin_extended, 8, "0x%04X,")}
}};

const CodeUnitPair kScriptBaseLetters[kScriptBaseLetterCount] = {{
{words(scripts, 4, "{0x%04X, 0x%04X},")}
}};

const CodeUnitPair kLowerCaseUtf16[kLowerCaseUtf16Count] = {{
{words(lower_pairs, 4, "{0x%04X, 0x%04X},")}
}};

}}  // namespace decoder
}}  // namespace keyboard
"""
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
