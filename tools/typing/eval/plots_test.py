#!/usr/bin/python3
"""Runs plots.py on small reports: which pictures a report yields, the page
that shows them, the same bytes from the same report, and clear refusals of
files that are not reports."""

import contextlib
import io
import os
import shutil
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plots  # noqa: E402

HEADER = ("table,decoder,input,context,errors,n,top1,top3,keystrokes,letters_and_spaces,savings,"
          "update_p50_ms,update_p95_ms,update_p99_ms,word_p50_ms,word_p95_ms,word_p99_ms,"
          "clock,reference_ms,scale\n")

TAP_LINES = "".join(
    f"accuracy,{row},taps s={level},{context},all,100,{top1},{top1 + 5},,,,,,,,,\n"
    for row, base in (("decoder", 95), ("channel+lm", 90))
    for level, drop in (("0.20", 0), ("0.35", 5), ("0.50", 15))
    for context, bonus in (("none", 0), ("preceding", 2))
    for top1 in (base - drop + bonus,))

GESTURE_LINES = ("accuracy,decoder,gesture,none,all,50,45,49,,,,,,,,,\n"
                 "accuracy,decoder,gesture,preceding,all,50,47,50,,,,,,,,,\n")

OTHER_LINES = ("next_word,decoder,exact,preceding,,100,20,40,,,,,,,,,\n"
               "savings,decoder,taps s=0.35,preceding,,100,,,300,500,0.4000,,,,,,\n"
               "latency,decoder,taps s=0.35,,,90,,,,,,0.3,1.0,2.0,1.2,3.0,5.0,thread,2.0,1.1\n")

LATENCIES = ("decoder,input,kind,clock,scale,ms\n"
             "decoder,taps s=0.35,update,thread,1.1000,0.2 0.3 0.4 1.5 0.25\n"
             "decoder,taps s=0.35,word,thread,1.1000,1.2 1.4\n"
             "jni,taps s=0.35,update,wall,1.0000,0.9 1.1 3.0\n")

class Result:
    def __init__(self, returncode, stderr):
        self.returncode = returncode
        self.stderr = stderr


ALL = {"top1-noise", "gestures", "next-word", "savings", "latency"}


class PlotsTest(unittest.TestCase):

    def run_plots(self, report, latencies=None):
        directory = tempfile.mkdtemp(prefix="plots_test.")
        self.addCleanup(shutil.rmtree, directory)
        if report is not None:
            with open(os.path.join(directory, "report.csv"), "w", encoding="utf-8") as f:
                f.write(report)
        if latencies is not None:
            with open(os.path.join(directory, "latencies.csv"), "w", encoding="utf-8") as f:
                f.write(latencies)
        # In this process: matplotlib's import is most of a run's time.
        stdout, stderr = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr):
            status = plots.main([directory, "--title", "en-small <test>"])
        return directory, Result(status, stderr.getvalue())

    def pictures(self, directory):
        folder = os.path.join(directory, "plots")
        if not os.path.isdir(folder):
            return set()
        return {name[:-4] for name in os.listdir(folder) if name.endswith(".svg")}

    def test_each_report_yields_the_pictures_it_has_figures_for(self):
        cases = [
            ("everything", HEADER + TAP_LINES + GESTURE_LINES + OTHER_LINES, LATENCIES, ALL),
            ("no latencies file", HEADER + TAP_LINES + GESTURE_LINES + OTHER_LINES, None,
             ALL - {"latency"}),
            ("taps only", HEADER + TAP_LINES, None, {"top1-noise"}),
            ("gestures only", HEADER + GESTURE_LINES, LATENCIES, {"gestures", "latency"}),
            ("header only", HEADER, None, set()),
        ]
        for name, report, latencies, expected in cases:
            with self.subTest(name):
                directory, result = self.run_plots(report, latencies)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.pictures(directory), expected)
                for picture in expected:
                    # Each is a well-formed SVG document.
                    root = ElementTree.parse(os.path.join(directory, "plots",
                                                          picture + ".svg")).getroot()
                    self.assertTrue(root.tag.endswith("svg"), picture)
                with open(os.path.join(directory, "plots.html"), encoding="utf-8") as f:
                    page = f.read()
                for picture in expected:
                    self.assertIn(f'src="plots/{picture}.svg"', page)
                self.assertEqual(page.count("Not in this report."), len(ALL - expected))
                # The title is text on the page, not markup.
                self.assertIn("en-small &lt;test&gt;", page)

    def test_the_same_report_draws_the_same_bytes(self):
        report = HEADER + TAP_LINES + GESTURE_LINES + OTHER_LINES
        first, _ = self.run_plots(report, LATENCIES)
        second, _ = self.run_plots(report, LATENCIES)
        for picture in ALL:
            with open(os.path.join(first, "plots", picture + ".svg"), "rb") as a, \
                    open(os.path.join(second, "plots", picture + ".svg"), "rb") as b:
                self.assertEqual(a.read(), b.read(), picture)

    def test_files_that_are_not_reports_are_refused_with_the_reason(self):
        cases = [
            ("missing report", None, None, "cannot read"),
            ("empty report", "", None, "not a typing_eval report"),
            ("another csv", "a,b,c\n1,2,3\n", None, "not a typing_eval report"),
            ("short accuracy line", HEADER + "accuracy,decoder,exact\n", None, ":2: malformed"),
            ("count not a number", HEADER + "accuracy,decoder,exact,none,all,x,1,1\n", None,
             ":2: malformed"),
            ("latencies without header", HEADER, "decoder,exact,update,thread,1,0.2\n",
             "not a latencies file"),
            ("latency figure not a number", HEADER,
             "decoder,input,kind,clock,scale,ms\ndecoder,exact,update,thread,1,0.2 x\n",
             ":2: malformed"),
        ]
        for name, report, latencies, message in cases:
            with self.subTest(name):
                directory, result = self.run_plots(report, latencies)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertTrue(result.stderr.startswith("plots: "), result.stderr)
                self.assertFalse(os.path.exists(os.path.join(directory, "plots.html")))


if __name__ == "__main__":
    unittest.main()
