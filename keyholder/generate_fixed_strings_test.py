#!/usr/bin/env python3
"""The settings check refuses every malformed file without leaking a value."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "generate_fixed_strings.py")
DEFAULT = os.environ.get("FIXED_STRINGS_FILE",
                         os.path.join(HERE, "fixed_strings.conf"))


def read_default():
    values = {}
    with open(DEFAULT) as f:
        for line in f:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                index, value = line.split("=", 1)
                values[int(index)] = value
    return values


def write(values, extra=""):
    fd, path = tempfile.mkstemp(suffix=".conf")
    with os.fdopen(fd, "w") as f:
        for index, value in values.items():
            f.write("%d=%s\n" % (index, value))
        f.write(extra)
    return path


class GenerateTest(unittest.TestCase):
    def run_generator(self, path):
        out = tempfile.mktemp(suffix=".inc")
        proc = subprocess.run([sys.executable, GENERATOR, path, out],
                              capture_output=True, text=True)
        return proc, out

    def test_default_settings_generate_all_elements(self):
        path = write(read_default())
        proc, out = self.run_generator(path)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(out) as f:
            text = f.read()
        self.assertIn("kFixedStringCount = 19", text)
        self.assertEqual(text.count('",\n'), 19)

    def test_malformed_settings_are_refused_by_index(self):
        good = read_default()
        cases = [
            ("missing element", lambda v: v.pop(7), 7, ""),
            ("short hex", lambda v: v.__setitem__(0, v[0][:-1]), 0, ""),
            ("upper-case hex", lambda v: v.__setitem__(8, v[8].upper()), 8, ""),
            ("long key piece", lambda v: v.__setitem__(5, v[5] + "A"), 5, ""),
            ("bad base64", lambda v: v.__setitem__(2, "#" + v[2][1:]), 2, ""),
            ("space in password", lambda v: v.__setitem__(13, " " + v[13][1:]), 13, ""),
            ("signup mismatch", lambda v: v.__setitem__(14, "a" + v[14][1:]), 14, ""),
            ("signin mismatch", lambda v: v.__setitem__(16, "a" + v[16][1:]), 16, ""),
            ("client id form", lambda v: v.__setitem__(18, v[18].upper()), 18, ""),
            ("app id suffix", lambda v: v.__setitem__(11, v[11][:-2] + "V8"), 11, ""),
            ("duplicate", lambda v: None, 3, "3=%s\n" % good[3]),
            ("unknown index", lambda v: None, 19, "19=x\n"),
            ("no separator", lambda v: None, None, "garbage\n"),
        ]
        for name, mutate, index, extra in cases:
            with self.subTest(name):
                values = dict(good)
                mutate(values)
                proc, _ = self.run_generator(write(values, extra))
                self.assertNotEqual(proc.returncode, 0)
                if index is not None:
                    self.assertIn("element %d" % index, proc.stderr)
                for value in good.values():
                    self.assertNotIn(value, proc.stderr)


if __name__ == "__main__":
    unittest.main()
