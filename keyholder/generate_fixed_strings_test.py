#!/usr/bin/env python3
"""The settings check refuses every malformed file without leaking a value."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "generate_fixed_strings.py")
DEFAULT = os.environ.get("FIXED_STRINGS_FILE",
                         os.path.join(HERE, "fixed_strings.conf"))
# Set in the copies of this file that the leftover check runs.
NESTED = "FIXED_STRINGS_TEST_NESTED"


def read_default():
    values = {}
    with open(DEFAULT) as f:
        for line in f:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                index, value = line.split("=", 1)
                values[int(index)] = value
    return values


class GenerateTest(unittest.TestCase):
    def setUp(self):
        # Every file the test writes holds the values: a folder that only we
        # can enter (mkdtemp makes it 0700), removed however the test ends.
        self.folder = tempfile.mkdtemp(prefix="fixed_strings_test.")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.count = 0

    def write(self, values, extra=""):
        self.count += 1
        path = os.path.join(self.folder, "settings%d.conf" % self.count)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            for index, value in values.items():
                f.write("%d=%s\n" % (index, value))
            f.write(extra)
        return path

    def run_generator(self, path):
        out = os.path.join(self.folder, "out%d.inc" % self.count)
        proc = subprocess.run([sys.executable, GENERATOR, path, out],
                              capture_output=True, text=True)
        return proc, out

    def test_default_settings_generate_all_elements(self):
        self.assertEqual(stat.S_IMODE(os.stat(self.folder).st_mode), 0o700)
        proc, out = self.run_generator(self.write(read_default()))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(out) as f:
            text = f.read()
        self.assertIn("kFixedStringCount = 19", text)
        self.assertEqual(text.count('",\n'), 19)
        # The output is a copy of every value: its owner's alone.
        self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o600)
        self.assertFalse(os.path.exists(out + ".tmp"))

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
                proc, out = self.run_generator(self.write(values, extra))
                self.assertNotEqual(proc.returncode, 0)
                self.assertFalse(os.path.exists(out))
                if index is not None:
                    self.assertIn("element %d" % index, proc.stderr)
                for value in good.values():
                    self.assertNotIn(value, proc.stderr)


@unittest.skipIf(os.environ.get(NESTED), "runs the other tests itself")
class LeftoverTest(unittest.TestCase):
    def test_two_runs_leave_nothing_in_the_temporary_folder(self):
        # The other tests run twice with a temporary folder of their own, so
        # that files of tests running beside this one do not count.
        watched = tempfile.mkdtemp(prefix="fixed_strings_leftovers.")
        try:
            env = dict(os.environ, TMPDIR=watched, **{NESTED: "1"})
            for _ in range(2):
                proc = subprocess.run(
                    [sys.executable, os.path.abspath(__file__), "GenerateTest"],
                    env=env, capture_output=True, text=True)
                self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertEqual(os.listdir(watched), [])
        finally:
            shutil.rmtree(watched, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
