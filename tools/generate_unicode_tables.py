#!/usr/bin/env python3
"""Generates util/unicode_tables.cc: the UTF-8 state machines of the support
library (validity scans, character classes, simple case mappings).

The tables describe Unicode 9.0. They are built from the Unicode Character
Database files of Debian's unicode-data package (a newer version), keeping
only the code points that DerivedAge assigns in 9.0 or earlier and undoing
the general-category changes made since (GC_SINCE_9_0 below). Every class is
checked against its expected member count, and every machine is run over all
code points here before anything is written.

Run it only to regenerate the committed tables:

    apt-get install unicode-data
    tools/generate_unicode_tables.py [--ucd /usr/share/unicode] [--out util/unicode_tables.cc]
"""

import argparse
import os
import sys
import textwrap

VERSION = (9, 0)

# Characters assigned by 9.0 whose general category changed afterwards, with
# their 9.0 category. Georgian Mkhedruli became lower case when Mtavruli was
# added (11.0); the Sharada sandhi mark became a nonspacing mark (12.0).
GC_SINCE_9_0 = [(0x10D0, 0x10FA, "Lo"), (0x10FD, 0x10FF, "Lo"), (0x111C9, 0x111C9, "Po")]

# Classes given as fixed code point ranges.
HORIZ_WHITESPACE = "0009, 0020, 00A0, 1680, 2000-200A, 202F, 205F, 3000"
CHINESE = ("3005, 3007, 3021-302D, 3038-303B, 3105-312D, 31A0-31BA, 3400-4DB5, 4E00-9FD5, "
           "F900-FA6D, FA70-FAD9, 20000-2A6D6, 2A700-2B734, 2B740-2B81D, 2B820-2CEA1, "
           "2F800-2FA1D")
JAPANESE = ("3005-3006, 3031-3035, 303C, 3041-3096, 3099-30FA, 30FC-30FF, 31F0-31FF, "
            "FF66-FF9F, 1B000-1B001")
THAI = "0E01-0E3A, 0E40-0E4E"
CJK = ("1100-11FF, 3005-3007, 3021-302F, 3031-3035, 3038-303C, 3041-3096, 3099-30FA, "
       "30FC-30FF, 3105-312D, 3131-318E, 31A0-31BA, 31F0-31FF, 3400-4DB5, 4E00-9FD5, "
       "A960-A97C, AC00-D7A3, D7B0-D7C6, D7CB-D7FB, F900-FA6D, FA70-FAD9, FF66-FFBE, "
       "FFC2-FFC7, FFCA-FFCF, FFD2-FFD7, FFDA-FFDC, 1B000-1B001, 20000-2A6D6, "
       "2A700-2B734, 2B740-2B81D, 2B820-2CEA1, 2F800-2FA1D")
WORD_EXTRAS = [0x002B, 0x005F, 0x200C, 0x200D, 0x309B, 0x309C, 0x30A0, 0xFF06, 0xFF0B, 0xFF3F]

EXPECTED_COUNTS = {
    "whitespace": 25, "horiz_whitespace": 18, "chinese_letter": 81477,
    "japanese_letter": 272, "thai_letter": 73, "upper": 1702, "title": 31,
    "lower": 2063, "word": 120365, "cjk": 93425,
}

# Exit codes of scanning machines; entries below are next states.
EXIT_ILLEGAL = 240
EXIT_REJECT = 242
FIRST_EXIT = 240
# Case machines have 2-byte entries; entries from here on select a
# replacement record.
FIRST_REPLACEMENT = 256

MAX_CODE_POINT = 0x10FFFF


def parse_ranges(text):
    out = set()
    for item in text.split(","):
        lo, _, hi = item.strip().partition("-")
        out.update(range(int(lo, 16), int(hi or lo, 16) + 1))
    return out


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(text):
    lo, _, hi = text.partition("..")
    return range(int(lo, 16), int(hi or lo, 16) + 1)


class Ucd:
    """The parts of the database that the tables need, cut to VERSION."""

    def __init__(self, folder):
        self.assigned = set()
        for fields in data_lines(os.path.join(folder, "DerivedAge.txt")):
            if tuple(int(x) for x in fields[1].split(".")) <= VERSION:
                self.assigned.update(code_range(fields[0]))

        self.category = {}
        self.upper, self.lower, self.title = {}, {}, {}
        with open(os.path.join(folder, "UnicodeData.txt"), encoding="utf-8") as f:
            rows = [line.rstrip("\n").split(";") for line in f]
        i = 0
        while i < len(rows):
            fields = rows[i]
            cp = int(fields[0], 16)
            if fields[1].endswith(", First>"):
                last = int(rows[i + 1][0], 16)
                for c in range(cp, last + 1):
                    self.category[c] = fields[2]
                i += 2
                continue
            self.category[cp] = fields[2]
            for column, table in ((12, self.upper), (13, self.lower), (14, self.title)):
                if fields[column]:
                    table[cp] = int(fields[column], 16)
            # An empty title-case field means the upper-case mapping.
            if not fields[14] and fields[12]:
                self.title[cp] = int(fields[12], 16)
            i += 1
        for lo, hi, category in GC_SINCE_9_0:
            for c in range(lo, hi + 1):
                assert c in self.assigned
                self.category[c] = category
        self.category = {c: g for c, g in self.category.items() if c in self.assigned}
        for table in (self.upper, self.lower, self.title):
            for c in list(table):
                if c not in self.assigned or table[c] not in self.assigned or table[c] == c:
                    del table[c]

        self.white_space = set()
        for fields in data_lines(os.path.join(folder, "PropList.txt")):
            if fields[1] == "White_Space":
                self.white_space.update(c for c in code_range(fields[0]) if c in self.assigned)

    def with_category(self, prefixes):
        return {c for c, g in self.category.items() if g.startswith(prefixes)}


def is_scalar(c):
    return 0 <= c <= MAX_CODE_POINT and not 0xD800 <= c <= 0xDFFF


def is_interchange_valid(c):
    if not is_scalar(c):
        return False
    if c <= 0x1F:
        return c in (0x09, 0x0A, 0x0C, 0x0D)
    if 0x7F <= c <= 0x9F or 0xFDD0 <= c <= 0xFDEF:
        return False
    return (c & 0xFFFE) != 0xFFFE


def utf8(c):
    return chr(c).encode("utf-8", "surrogatepass")


# Second-byte limits of the well-formed sequences, by lead byte.
def continuation_range(lead, position):
    if position == 1:
        if lead == 0xE0:
            return range(0xA0, 0xC0)
        if lead == 0xED:
            return range(0x80, 0xA0)
        if lead == 0xF0:
            return range(0x90, 0xC0)
        if lead == 0xF4:
            return range(0x80, 0x90)
    return range(0x80, 0xC0)


def sequence_length(lead):
    if lead < 0x80:
        return 1
    if 0xC2 <= lead <= 0xDF:
        return 2
    if 0xE0 <= lead <= 0xEF:
        return 3
    if 0xF0 <= lead <= 0xF4:
        return 4
    return 0


def decode(prefix):
    return ord(bytes(prefix).decode("utf-8"))


class Rows:
    """Deduplicated rows; row 0 is the start row."""

    def __init__(self):
        self.rows = [None]
        self.index = {}

    def add(self, row):
        key = tuple(row)
        if key not in self.index:
            self.index[key] = len(self.rows)
            self.rows.append(key)
        return self.index[key]


def build_scan(accepted):
    """A scanning machine with rows of 256 entries: it walks every byte,
    answers 0 at the end of an accepted character (back to the start row),
    EXIT_REJECT at the end of a well-formed character that is not accepted,
    and EXIT_ILLEGAL at any byte that breaks well-formed UTF-8."""
    rows = Rows()

    def row(prefix):
        lead = prefix[0]
        length = sequence_length(lead)
        allowed = continuation_range(lead, len(prefix))
        out = [EXIT_ILLEGAL] * 256
        for b in allowed:
            if len(prefix) + 1 == length:
                out[b] = 0 if decode(prefix + [b]) in accepted else EXIT_REJECT
            else:
                out[b] = row(prefix + [b])
        return rows.add(out)

    start = [EXIT_ILLEGAL] * 256
    for b in range(256):
        length = sequence_length(b)
        if length == 1:
            start[b] = 0 if b in accepted else EXIT_REJECT
        elif length > 1:
            start[b] = row([b])
    rows.rows[0] = tuple(start)
    assert len(rows.rows) < FIRST_EXIT, "too many states for one-byte entries"
    table = [e for r in rows.rows for e in r]
    return table, fast_range(start)


def fast_range(start):
    """The longest run of ASCII bytes that leave a scan in the start row."""
    best, lo = (0x80, 0x7F), None
    for b in range(0x81):
        if b < 0x80 and start[b] == 0:
            if lo is None:
                lo = b
        elif lo is not None:
            if b - lo > best[1] - best[0] + 1:
                best = (lo, b - 1)
            lo = None
    return best


def build_membership(members):
    """Rows of 256 entries walked without checks: each byte's entry selects
    the row of the next byte, the last byte's entry is 1 for a member and 0
    otherwise. A subtree without members points back at row 0, whose
    continuation-byte entries are 0."""
    rows = Rows()

    def row(prefix):
        lead = prefix[0]
        length = sequence_length(lead)
        out = [0] * 256
        for b in continuation_range(lead, len(prefix)):
            if len(prefix) + 1 == length:
                out[b] = 1 if decode(prefix + [b]) in members else 0
            else:
                out[b] = row(prefix + [b])
        return 0 if not any(out) else rows.add(out)

    start = [0] * 256
    for b in range(256):
        length = sequence_length(b)
        if length == 1:
            start[b] = 1 if b in members else 0
        elif length > 1:
            start[b] = row([b])
    rows.rows[0] = tuple(start)
    table = [e for r in rows.rows for e in r]
    bytes_per_entry = 1 if len(rows.rows) <= 256 else 2
    assert len(rows.rows) <= 65536
    return table, bytes_per_entry


def build_case(mapping):
    """A replacing machine with rows of 64 entries indexed by continuation
    bytes (entry_shift 6). State s >= 2 has its row at (s << 6) + 0x80, so
    the rows follow the 256-entry start row back to back. An entry 0 ends a
    character that stays as it is (also at a lead byte or a middle byte: the
    rest of the character is copied); an entry FIRST_REPLACEMENT + r ends a
    character that becomes replacement record r; other entries are next
    states. The walk expects well-formed input."""
    strings = bytearray()
    records = []
    record_of = {}

    def record(target):
        encoded = utf8(target)
        if encoded not in record_of:
            record_of[encoded] = len(records)
            records.append((len(strings), len(encoded)))
            strings.extend(encoded)
        return FIRST_REPLACEMENT + record_of[encoded]

    state_rows = []
    state_of = {}

    def row(prefix):
        lead = prefix[0]
        length = sequence_length(lead)
        out = [0] * 64
        for b in continuation_range(lead, len(prefix)):
            if len(prefix) + 1 == length:
                c = decode(prefix + [b])
                out[b - 0x80] = record(mapping[c]) if c in mapping else 0
            else:
                out[b - 0x80] = row(prefix + [b])
        if not any(out):
            return 0
        key = tuple(out)
        if key not in state_of:
            state_of[key] = len(state_rows) + 2
            state_rows.append(key)
        return state_of[key]

    start = [0] * 256
    for b in range(256):
        length = sequence_length(b)
        if length == 1:
            start[b] = record(mapping[b]) if b in mapping else 0
        elif length > 1:
            start[b] = row([b])
    assert len(state_rows) + 2 < FIRST_EXIT, "too many states"
    assert FIRST_REPLACEMENT + len(records) < 65536 and len(strings) < 65536
    # Two padding rows: a stray byte in a continuation position reads inside
    # the table even though no caller passes such input.
    table = start + [e for r in state_rows for e in r] + [EXIT_ILLEGAL] * 64
    max_expand = max(len(utf8(t)) - len(utf8(c)) for c, t in mapping.items())
    return table, records, bytes(strings), max(max_expand, 0)


# ---------------------------------------------------------------------------
# Checks: every machine is run over every code point.

def run_scan(table, data):
    state = 0
    for b in data:
        e = table[state + b]
        if e >= FIRST_EXIT:
            return e
        state = e << 8
    return 0 if state == 0 else EXIT_ILLEGAL


def run_membership(table, data):
    e = table[data[0]]
    for b in data[1:]:
        e = table[(e << 8) + b]
    return e != 0


def run_case(table, records, strings, data):
    e = table[data[0]]
    i = 1
    while 0 < e < FIRST_EXIT and i < len(data):
        e = table[(e << 6) + data[i]]
        i += 1
    if e >= FIRST_REPLACEMENT:
        offset, length = records[e - FIRST_REPLACEMENT]
        return strings[offset:offset + length]
    assert e == 0
    return bytes(data)


def check_scan(name, table, accepted):
    for c in range(MAX_CODE_POINT + 1):
        want = 0 if c in accepted else (EXIT_REJECT if is_scalar(c) else EXIT_ILLEGAL)
        got = run_scan(table, utf8(c))
        assert got == want, (name, hex(c), got, want)
    for bad in ([0xC0, 0x80], [0xE0, 0x80, 0x80], [0xF4, 0x90, 0x80, 0x80], [0x80],
                [0xE2, 0x82], [0xF5, 0x80, 0x80, 0x80], [0xFF]):
        assert run_scan(table, bad) == EXIT_ILLEGAL, (name, bad)


def check_membership(name, table, members):
    for c in range(MAX_CODE_POINT + 1):
        if is_scalar(c):
            assert run_membership(table, utf8(c)) == (c in members), (name, hex(c))


def check_case(name, machine, mapping):
    table, records, strings, _ = machine
    for c in range(MAX_CODE_POINT + 1):
        if is_scalar(c):
            want = utf8(mapping.get(c, c))
            assert run_case(table, records, strings, utf8(c)) == want, (name, hex(c))


# ---------------------------------------------------------------------------
# Output.

HEADER = """\
// Generated by tools/generate_unicode_tables.py from the Unicode Character
// Database, version 9.0 (Debian's unicode-data, cut to the code points
// assigned by 9.0). Do not edit; regenerate instead.
//
{summary}

#include <cstdint>

#include "util/unicode_tables.h"
#include "util/utf8_state_table.h"

namespace unicode_tables {{
namespace {{
"""


def c_array(ctype, name, values, per_line):
    lines = ["const %s %s[%d] = {" % (ctype, name, len(values))]
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    lines.append("};")
    return "\n".join(lines)


def mask_words(lo, hi):
    """Masks of the four-byte fast path: no byte of a 32-bit word lies
    outside [lo, hi] when ((w - losub) | (w + hiadd)) & 0x80808080 is 0."""
    return lo * 0x01010101, (0x7F - hi) * 0x01010101


class Writer:
    def __init__(self):
        self.arrays = []
        self.machines = []

    def machine(self, name, table, bytes_per_entry, entry_shift, fast=(0x80, 0x7F),
                records=None, strings=None, max_expand=0, state0_size=256):
        array = "k%sTable" % name
        ctype = "uint8_t" if bytes_per_entry == 1 else "uint16_t"
        assert max(table) < (1 << (8 * bytes_per_entry))
        self.arrays.append(c_array(ctype, array, table, 24))
        rec, strs = "nullptr", "nullptr"
        if records is not None:
            rec, strs = "k%sRecords" % name, "k%sStrings" % name
            self.arrays.append(
                "const UTF8ReplacementRecord %s[%d] = {\n" % (rec, len(records)) +
                "\n".join("    {%d, %d}," % r for r in records) + "\n};")
            self.arrays.append(c_array("uint8_t", strs, list(strings), 24))
        losub, hiadd = mask_words(*fast)
        self.machines.append(
            "const UTF8StateMachine k%s = {\n"
            "    /*state0=*/0, /*state0_size=*/%d, /*total_size=*/%d, /*max_expand=*/%d,\n"
            "    /*entry_shift=*/%d, /*bytes_per_entry=*/%d,\n"
            "    /*fast_losub=*/0x%08Xu, /*fast_hiadd=*/0x%08Xu,\n"
            "    /*state_table=*/%s, /*state_table16=*/%s,\n"
            "    /*replacements=*/%s, /*replacement_strings=*/%s};" % (
                name, state0_size, len(table), max_expand, entry_shift, bytes_per_entry,
                losub, hiadd, array if bytes_per_entry == 1 else "nullptr",
                array if bytes_per_entry == 2 else "nullptr", rec, strs))

    def write(self, path, summary):
        summary = "\n".join("// " + line for line in textwrap.wrap(summary, 76))
        text = HEADER.format(summary=summary)
        text += "\n\n".join(self.arrays)
        text += "\n\n}  // namespace\n\n"
        text += "\n\n".join(self.machines)
        text += "\n\n}  // namespace unicode_tables\n"
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(path + ".tmp", path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--ucd", default="/usr/share/unicode")
    parser.add_argument("--out", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "util", "unicode_tables.cc"))
    args = parser.parse_args()

    ucd = Ucd(args.ucd)
    classes = {
        "whitespace": ucd.white_space,
        "horiz_whitespace": parse_ranges(HORIZ_WHITESPACE),
        "chinese_letter": parse_ranges(CHINESE),
        "japanese_letter": parse_ranges(JAPANESE),
        "thai_letter": parse_ranges(THAI),
        "upper": ucd.with_category(("Lu",)),
        "title": ucd.with_category(("Lt",)),
        "lower": ucd.with_category(("Ll",)),
        "word": ucd.with_category(("L", "M", "N")) | set(WORD_EXTRAS),
        "cjk": parse_ranges(CJK),
    }
    for name, members in classes.items():
        if len(members) != EXPECTED_COUNTS[name]:
            sys.exit("%s has %d members, expected %d" % (name, len(members), EXPECTED_COUNTS[name]))
        unassigned = [c for c in members if c not in ucd.assigned]
        if unassigned:
            sys.exit("%s holds code points unassigned in 9.0: %s" % (name, hex(unassigned[0])))

    scalars = {c for c in range(MAX_CODE_POINT + 1) if is_scalar(c)}
    writer = Writer()

    def scan(name, accepted):
        table, fast = build_scan(accepted)
        check_scan(name, table, accepted)
        writer.machine(name, table, 1, 8, fast=fast)

    def membership(name, members):
        table, bytes_per_entry = build_membership(members)
        check_membership(name, table, members)
        writer.machine(name, table, bytes_per_entry, 8)

    scan("StructurallyValid", scalars)
    scan("InterchangeValid", {c for c in scalars if is_interchange_valid(c)})

    properties = [("Whitespace", "whitespace", True), ("HorizWhitespace", "horiz_whitespace", True),
                  ("ChineseLetter", "chinese_letter", True),
                  ("JapaneseLetter", "japanese_letter", True),
                  ("ThaiLetter", "thai_letter", False), ("Upper", "upper", False),
                  ("Title", "title", False), ("Lower", "lower", False)]
    for name, key, with_span_not in properties:
        members = classes[key]
        membership(name + "Membership", members)
        scan(name + "Span", members)
        if with_span_not:
            scan(name + "SpanNot", scalars - members)
    membership("WordCharacterMembership", classes["word"])
    membership("CJKMembership", classes["cjk"])

    for name, mapping in (("ToLower", ucd.lower), ("ToUpper", ucd.upper), ("ToTitle", ucd.title)):
        machine = build_case(mapping)
        check_case(name, machine, mapping)
        table, records, strings, max_expand = machine
        writer.machine(name, table, 2, 6, records=records, strings=strings,
                       max_expand=max_expand)

    summary = "Mappings: %d lower, %d upper, %d title. " % (
        len(ucd.lower), len(ucd.upper), len(ucd.title)) + "Members: " + ", ".join(
            "%s %d" % (k, len(v)) for k, v in classes.items()) + "."
    writer.write(os.path.normpath(args.out), summary)
    print(summary)


if __name__ == "__main__":
    main()
