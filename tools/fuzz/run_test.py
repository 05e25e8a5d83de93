#!/usr/bin/env python3
"""Cases of tools/fuzz/run's processor-time budget: what a long run on a busy
machine counts, and the options that cannot go together."""

import importlib.machinery
import importlib.util
import io
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def load_driver():
    loader = importlib.machinery.SourceFileLoader("fuzz_run", os.path.join(HERE, "run"))
    spec = importlib.util.spec_from_loader("fuzz_run", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


run = load_driver()

# A stand-in for a libFuzzer program: works until SIGUSR1, then leaves as
# libFuzzer does when asked to stop (status 0); status 3 if it ever runs
# out of its own wall limit, so a budget never applied shows.
BUSY = r"""
import signal, sys, time
signal.signal(signal.SIGUSR1, lambda *_: sys.exit(0))
end = time.time() + float(sys.argv[1])
while time.time() < end:
    pass
sys.exit(3)
"""


# A program whose work is done by a child it waits for (as the leak checker
# stops a libFuzzer program from a process of its own), then idles until
# SIGUSR1: status 0 only if the child's time counted.
WORK_IN_A_CHILD = r"""
import signal, subprocess, sys, time
signal.signal(signal.SIGUSR1, lambda *_: sys.exit(0))
subprocess.run([sys.executable, "-c", "import time\nt = time.process_time()\n"
                "while time.process_time() - t < 1.5: pass"], check=True)
time.sleep(float(sys.argv[1]))
sys.exit(3)
"""


def measured(budget, wall, limit=1200):
    with tempfile.TemporaryFile("w+") as log:
        return run.run_measured([sys.executable, "-c", BUSY, str(wall)], log, dict(os.environ),
                                limit, budget)


class ProcessorBudgetTest(unittest.TestCase):

    def test_a_budget_stops_the_program_once_it_is_used(self):
        status, cpu = measured(budget=1, wall=600)
        self.assertEqual(status, 0)
        # Polled every 0.1 s, so the stop comes a little after the budget.
        self.assertGreaterEqual(cpu, 1.0)
        self.assertLess(cpu, 10.0)

    def test_the_time_of_children_waited_for_counts(self):
        with tempfile.TemporaryFile("w+") as log:
            status, cpu = run.run_measured([sys.executable, "-c", WORK_IN_A_CHILD, "60"], log,
                                           dict(os.environ), 120, 1)
        self.assertEqual(status, 0)
        self.assertGreaterEqual(cpu, 1.5)

    def test_without_a_budget_the_program_ends_on_its_own(self):
        status, cpu = measured(budget=None, wall=0.5)
        self.assertEqual(status, 3)
        self.assertLess(cpu, 10.0)

    def test_the_wall_limit_still_ends_a_program_that_never_uses_its_budget(self):
        with tempfile.TemporaryFile("w+") as log:
            status, _ = run.run_measured([sys.executable, "-c", "import time; time.sleep(60)"],
                                         log, dict(os.environ), 1, 1000)
        self.assertIsNone(status)

    def test_processor_seconds_of_a_live_and_of_a_gone_process(self):
        child = subprocess.Popen([sys.executable, "-c", BUSY, "0.5"])
        try:
            live = run.processor_seconds(child.pid)
            self.assertIsNotNone(live)
            self.assertGreaterEqual(live, 0.0)
        finally:
            child.wait()
        self.assertIsNone(run.processor_seconds(child.pid))


class ArgumentsTest(unittest.TestCase):

    def parse(self, *argv):
        saved = sys.argv
        sys.argv = ["run"] + list(argv)
        try:
            return run.parse_args()
        finally:
            sys.argv = saved

    def test_wall_cap(self):
        cases = [
            (["--processor-seconds", "600"], 6000),
            (["--processor-seconds", "600", "--seconds", "900"], 900),
            ([], 5),
            (["--deterministic"], 60),
        ]
        for argv, seconds in cases:
            with self.subTest(argv=argv):
                self.assertEqual(self.parse(*argv).seconds, seconds)

    def test_refused(self):
        cases = [
            ["--processor-seconds", "600", "--deterministic"],
            ["--processor-seconds", "0"],
        ]
        for argv in cases:
            with self.subTest(argv=argv):
                saved = sys.stderr
                sys.stderr = io.StringIO()
                try:
                    with self.assertRaises(SystemExit):
                        self.parse(*argv)
                finally:
                    sys.stderr = saved


if __name__ == "__main__":
    unittest.main()
