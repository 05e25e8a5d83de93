#!/usr/bin/env python3
"""Checks the fixed-strings settings file and writes the constant table.

Usage: generate_fixed_strings.py SETTINGS OUTPUT

Every element must be present once and have its fixed form and length; on
any problem the build stops with a message naming the element by index.
Values are secrets: no message ever contains one.
"""

import os
import re
import sys

HEX16 = ("16 lowercase hex digits", re.compile(r"[0-9a-f]{16}"))
HEX32 = ("32 lowercase hex digits", re.compile(r"[0-9a-f]{32}"))


def base64_piece(n):
    return ("%d base64 characters" % n, re.compile(r"[A-Za-z0-9+/=]{%d}" % n))


FORMS = {
    0: HEX32,
    1: HEX32,
    2: base64_piece(54),
    3: base64_piece(55),
    4: base64_piece(60),
    5: base64_piece(97),
    6: base64_piece(78),
    7: base64_piece(48),
    8: HEX16,
    9: HEX16,
    10: HEX32,
    11: ("melodra.android.app.id-<16 hex>-<16 hex>-V7",
         re.compile(r"melodra\.android\.app\.id-[0-9a-f]{16}-[0-9a-f]{16}-V7")),
    12: HEX16,
    13: ("15 printable characters (letters, digits, punctuation)",
         re.compile(r"[\x21-\x7e]{15}")),
    14: ("element 18 followed by -signup", re.compile(r"[a-z0-9]{10}-signup")),
    15: HEX32,
    16: ("element 18 followed by -signin", re.compile(r"[a-z0-9]{10}-signin")),
    17: HEX32,
    18: ("10 lowercase letters and digits", re.compile(r"[a-z0-9]{10}")),
}
COUNT = len(FORMS)


class SettingsError(Exception):
    pass


def parse(text, path):
    values = {}
    for number, line in enumerate(text.split("\n"), 1):
        line = line.rstrip("\r")
        if not line or line.startswith("#"):
            continue
        match = re.fullmatch(r"([0-9]+)=(.*)", line, re.S)
        if not match:
            raise SettingsError("%s:%d: expected INDEX=VALUE" % (path, number))
        index = int(match.group(1))
        if index not in FORMS:
            raise SettingsError("%s:%d: no element %d (elements are 0-%d)"
                                % (path, number, index, COUNT - 1))
        if index in values:
            raise SettingsError("%s:%d: element %d given twice"
                                % (path, number, index))
        values[index] = match.group(2)
    for index in range(COUNT):
        if index not in values:
            raise SettingsError("%s: element %d is missing" % (path, index))
        description, pattern = FORMS[index]
        if not pattern.fullmatch(values[index]):
            raise SettingsError("%s: element %d must be %s"
                                % (path, index, description))
    for index, suffix in ((14, "-signup"), (16, "-signin")):
        if values[index] != values[18] + suffix:
            raise SettingsError("%s: element %d must be element 18 followed by %s"
                                % (path, index, suffix))
    return [values[i] for i in range(COUNT)]


def c_literal(value):
    # Every value is printable ASCII (checked above); only the quote and the
    # backslash need escaping, and '?' is escaped so no trigraph can form.
    out = value.replace("\\", "\\\\").replace('"', '\\"').replace("?", "\\?")
    return '"' + out + '"'


def render(values):
    lines = ["// Generated from the fixed-strings settings file. Do not edit.",
             "constexpr int kFixedStringCount = %d;" % COUNT,
             "constexpr const char* kFixedStrings[kFixedStringCount] = {"]
    lines += ["    %s," % c_literal(v) for v in values]
    lines.append("};")
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: generate_fixed_strings.py SETTINGS OUTPUT\n")
        return 2
    settings, output = argv[1], argv[2]
    try:
        with open(settings, encoding="ascii") as f:
            values = parse(f.read(), settings)
    except UnicodeDecodeError:
        sys.stderr.write("%s: the settings file must be ASCII text\n" % settings)
        return 1
    except OSError as e:
        sys.stderr.write("%s: cannot read the settings file: %s\n"
                         % (settings, e.strerror))
        return 1
    except SettingsError as e:
        sys.stderr.write("fixed strings: %s\n" % e)
        return 1
    text = render(values)
    tmp = output + ".tmp"
    # The output holds every value: readable by its owner only, from the
    # moment it exists (a stale .tmp of another mode is replaced, not reused).
    try:
        os.unlink(tmp)
    except FileNotFoundError:
        pass
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w", encoding="ascii") as f:
        f.write(text)
    os.replace(tmp, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
