#!/usr/bin/env python3
"""Measures where the time of `scripts/test` goes.

    tools/build_time/measure.py run [--cores 0,1] [--cache cold|warm]
                                    [--host-only] [--name NAME]
    tools/build_time/measure.py analyse BUILD_DIR [--top N]
    tools/build_time/measure.py compare BEFORE.json AFTER.json
    tools/build_time/measure.py unit BUILD_DIR UNIT [MEMBERS ...]
    tools/build_time/measure.py seconds BUILD_DIR

`run` runs scripts/test in fresh build folders (build/time/NAME/host and
build/time/NAME/arm) restricted to the given processors with `taskset`, with
ccache disabled (--cache cold, the default: what a new machine or a change
to a widely included header costs) or enabled (--cache warm: a fresh clone
on a machine whose cache is filled). It then times test discovery on its
own, a rebuild and retest after touching one test source and one library
source (the warm edit loop), and prints a table per phase (wall and
processor seconds, the machine's load while it ran) followed by an analysis
of the build logs (.ninja_log): time per kind of step, per folder and the
slowest steps. Everything is written to build/time/NAME/result.json;
`compare` prints the before/after table of two such files in Markdown, as
README.md shows it.

`seconds` writes the table of seconds each ctest entry took in the last
run of a build folder (ctest keeps them): tools/build_time/arm_test_seconds.txt
from an ARM build configured with -DNL_SUITES_PER_ENTRY=1 (every suite an
entry of its own) whose suite ran on cortex-a15,
tools/build_time/host_test_seconds.txt from a host build. Entries get them
as their COST, and the ARM build groups its short suites by them.

`unit` compiles the members of one combined unit (build/<dir>/unity/UNIT.cc)
one at a time, then together, with the build's own command and ccache off,
and prints the processor seconds of each: where a unit's time goes, and
whether combining its files pays. MEMBERS picks members by their index
(0, 1, ...) or groups of them ("0,2", "all") instead.

The machine's load is sampled during the run: other work on the same
processors lengthens every wall figure, so compare runs taken under similar
load, or compare processor seconds.
"""

import argparse
import collections
import json
import os
import pathlib
import shutil
import subprocess
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Files whose lines are counted as the project's C++ (generated tables
# committed to the tree are counted apart).
GENERATED_SOURCES = {"util/unicode_tables.cc",
                     "inputmethod/keyboard/decoder/base/case_tables.cc"}

# Sources touched for the warm edit loop: a test file and a library file
# that every test executable links.
WARM_EDITS = ["util/str_cat_test.cc", "util/str_cat.cc"]


def count_lines():
    files = subprocess.run(
        ["git", "ls-files", "*.cc", "*.h", "*.c", "*.inc"], cwd=ROOT,
        check=True, capture_output=True, text=True).stdout.split()
    own = generated = 0
    for name in files:
        path = ROOT / name
        if not path.is_file():
            continue
        with open(path, "rb") as f:
            n = sum(1 for _ in f)
        if name in GENERATED_SOURCES:
            generated += n
        else:
            own += n
    return {"own": own, "generated": generated}


class LoadSampler:
    """Samples the 1-minute load average every few seconds."""

    def __init__(self, period=5.0):
        self.period = period
        self.samples = []  # (time, load)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            with open("/proc/loadavg") as f:
                self.samples.append((time.time(), float(f.read().split()[0])))
            self._stop.wait(self.period)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def between(self, start, end):
        values = [v for t, v in self.samples if start <= t <= end]
        if not values:
            return None
        return {"mean": round(sum(values) / len(values), 1),
                "max": round(max(values), 1)}


def ccache_env(env, cache):
    env = dict(env)
    if cache == "cold":
        env["CCACHE_DISABLE"] = "1"
    else:
        env.pop("CCACHE_DISABLE", None)
    return env


def timed(cmd, env, cores, log, sampler, cwd=ROOT):
    """Runs cmd under taskset, returns wall and processor seconds."""
    if cores:
        cmd = ["taskset", "-c", cores] + cmd
    log.write("\n$ " + " ".join(cmd) + "\n")
    log.flush()
    start = time.time()
    before = os.times()
    rc = subprocess.run(cmd, cwd=cwd, env=env, stdout=log,
                        stderr=subprocess.STDOUT).returncode
    after = os.times()
    end = time.time()
    cpu = (after.children_user - before.children_user +
           after.children_system - before.children_system)
    return {"rc": rc, "wall": round(end - start, 1), "cpu": round(cpu, 1),
            "load": sampler.between(start, end)}


def discovery_files(build):
    return list(pathlib.Path(build).rglob("*_tests.cmake"))


def command_run(args):
    out = ROOT / "build" / "time" / args.name
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    host, arm = out / "host", out / "arm"
    times_file = out / "phases.tsv"
    env = ccache_env(os.environ, args.cache)
    env.update(NL_BUILD_DIR=str(host), NL_ARM_BUILD_DIR=str(arm),
               NL_PHASE_TIMES=str(times_file))
    result = {"name": args.name, "cores": args.cores, "cache": args.cache,
              "commit": subprocess.run(["git", "rev-parse", "--short", "HEAD"],
                                       cwd=ROOT, capture_output=True,
                                       text=True).stdout.strip(),
              "lines": count_lines(), "phases": [], "extra": {}}
    log_path = out / "log.txt"
    print(f"measure: logging to {log_path}", file=sys.stderr)
    with open(log_path, "w") as log, LoadSampler() as sampler:
        cmd = ["scripts/test"] + (["--host-only"] if args.host_only else [])
        start = time.time()
        run = timed(cmd, env, args.cores, log, sampler)
        result["rc"] = run["rc"]
        # Phases as scripts/test reported them, with the load while each ran.
        t = start
        if times_file.exists():
            for line in times_file.read_text().splitlines():
                label, wall, cpu = line.split("\t")
                phase = {"phase": label, "wall": float(wall), "cpu": float(cpu),
                         "load": sampler.between(t, t + float(wall))}
                t += float(wall)
                result["phases"].append(phase)
        result["total"] = run
        # The logs of the run itself, before the edits below add to them.
        result["ninja"] = {label: analyse(build) for build, label in
                           [(host, "host"), (arm, "ARM")] if (build / ".ninja_log").exists()}
        if run["rc"] != 0:
            print(f"measure: scripts/test failed (see {log_path})", file=sys.stderr)
        else:
            builds = [(host, "host")] + ([] if args.host_only else [(arm, "ARM")])
            plain = dict(env)
            plain.pop("NL_PHASE_TIMES")
            for build, label in builds:
                # Discovery alone: drop what the suite discovered and list.
                for f in discovery_files(build):
                    f.unlink()
                result["extra"][f"{label} test discovery"] = timed(
                    ["ctest", "--test-dir", str(build), "-N"], plain,
                    args.cores, log, sampler)
            jobs = str(len(args.cores.split(","))) if args.cores else str(os.cpu_count())
            for source in WARM_EDITS:
                (ROOT / source).touch()
                result["extra"][f"host rebuild after touching {source}"] = timed(
                    ["cmake", "--build", str(host)], plain, args.cores, log, sampler)
                result["extra"][f"host suite after touching {source}"] = timed(
                    ["ctest", "--test-dir", str(host), "-j", jobs], plain,
                    args.cores, log, sampler)
    (out / "result.json").write_text(json.dumps(result, indent=1))
    print_result(result)
    print(f"\nmeasure: wrote {out / 'result.json'}")
    return 0 if result["rc"] == 0 else 1


def read_ninja_log(build):
    """The last record of every output of the latest build: (start, end, out)."""
    records = {}
    with open(pathlib.Path(build) / ".ninja_log") as f:
        for line in f:
            if line.startswith("#"):
                continue
            start, end, _, output, command = line.rstrip("\n").split("\t")
            records[output] = (int(start), int(end), command, output)
    # Outputs of one edge share times and command; one record per edge.
    edges = {}
    for start, end, command, output in records.values():
        edges.setdefault((start, end, command), []).append(output)
    return [(start, end, outputs) for (start, end, _), outputs in edges.items()]


def kind_of(outputs):
    name = outputs[0]
    if name.endswith((".gch", ".pch")) or "cmake_pch" in name:
        return "precompiled headers"
    if name.endswith((".o", ".obj")):
        if ".pb.cc" in name:
            return "compile generated protobuf"
        if "/CMakeFiles/" in name and ("_test" in name.split("/CMakeFiles/")[1].split("/")[0]
                                       or "tests.dir" in name):
            return "compile tests"
        if "/bench/" in name or name.startswith("bench/"):
            return "compile benchmarks"
        return "compile libraries and programs"
    if name.endswith(".a"):
        return "archive"
    if name.endswith(".so") or "/bin/" in name or "." not in os.path.basename(name):
        return "link"
    return "other steps (generators, Java, stamps)"


def analyse(build, top=15):
    edges = read_ninja_log(build)
    if not edges:
        return {}
    span = (max(e for _, e, _ in edges) - min(s for s, _, _ in edges)) / 1000
    kinds = collections.Counter()
    folders = collections.Counter()
    for start, end, outputs in edges:
        seconds = (end - start) / 1000
        kinds[kind_of(outputs)] += seconds
        name = outputs[0]
        if name.endswith((".o", ".gch")) and "/CMakeFiles/" in name:
            folders[name.split("/CMakeFiles/")[0] or "."] += seconds
    slowest = sorted(edges, key=lambda e: e[0] - e[1])[:top]
    # Units that cmake/unity-compile had to compile file by file.
    fallbacks = pathlib.Path(build) / "unity" / "units-compiled-file-by-file.txt"
    return {
        "file_by_file": fallbacks.read_text().split() if fallbacks.exists() else [],
        "span": round(span, 1),
        "steps": len(edges),
        "sum": round(sum(kinds.values()), 1),
        "kinds": {k: round(v, 1) for k, v in kinds.most_common()},
        "folders": {k: round(v, 1) for k, v in folders.most_common(top)},
        "slowest": [[round((e - s) / 1000, 1), o[0]] for s, e, o in slowest],
    }


def print_analysis(label, a):
    if not a:
        return
    print(f"\n{label} build log: {a['steps']} steps, {a['sum']} s of step time "
          f"in {a['span']} s")
    for k, v in a["kinds"].items():
        print(f"  {v:8.1f} s  {k}")
    if a.get("file_by_file"):
        print(f"  units compiled file by file (clashes): {' '.join(a['file_by_file'])}")
    print("  slowest folders (compiling):")
    for k, v in a["folders"].items():
        print(f"  {v:8.1f} s  {k}")
    print("  slowest steps:")
    for v, k in a["slowest"]:
        print(f"  {v:8.1f} s  {k}")


def load_text(load):
    return f"{load['mean']} (max {load['max']})" if load else "-"


def print_result(r):
    lines = r["lines"]
    print(f"\n{r['name']} at {r['commit']}: cores {r['cores'] or 'all'}, "
          f"ccache {r['cache']}, {lines['own']} lines of C++ "
          f"(+{lines['generated']} generated)")
    print(f"{'phase':44} {'wall s':>8} {'cpu s':>8}  load")
    for p in r["phases"]:
        print(f"{p['phase']:44} {p['wall']:8.0f} {p['cpu']:8.0f}  {load_text(p['load'])}")
    t = r["total"]
    print(f"{'scripts/test':44} {t['wall']:8.0f} {t['cpu']:8.0f}  {load_text(t['load'])}")
    for k, v in r["extra"].items():
        print(f"{k:44} {v['wall']:8.1f} {v['cpu']:8.1f}  {load_text(v['load'])}")
    build = sum(p["wall"] for p in r["phases"] if "build" in p["phase"])
    if build:
        print(f"cold build seconds per 1,000 lines of C++: "
              f"{build / (lines['own'] / 1000):.1f}")
    for label, a in r.get("ninja", {}).items():
        print_analysis(label, a)


def command_analyse(args):
    print_analysis(args.build, analyse(args.build, args.top))
    return 0


def command_compare(args):
    before = json.loads(pathlib.Path(args.before).read_text())
    after = json.loads(pathlib.Path(args.after).read_text())

    def rows(r):
        out = collections.OrderedDict((p["phase"], p) for p in r["phases"])
        out["total (scripts/test)"] = r["total"]
        for k, v in r["extra"].items():
            out[k] = v
        return out

    b, a = rows(before), rows(after)
    print(f"| phase | before s | after s | before cpu s | after cpu s |")
    print(f"|---|---:|---:|---:|---:|")
    for key in list(b) + [k for k in a if k not in b]:
        x, y = b.get(key), a.get(key)
        cell = lambda p, f: f"{p[f]:.0f}" if p else "-"
        print(f"| {key} | {cell(x, 'wall')} | {cell(y, 'wall')} | "
              f"{cell(x, 'cpu')} | {cell(y, 'cpu')} |")
    for r in (before, after):
        build = sum(p["wall"] for p in r["phases"] if "build" in p["phase"])
        print(f"\n{r['name']}: {build / (r['lines']['own'] / 1000):.1f} s of cold "
              f"build per 1,000 lines ({r['lines']['own']} lines), load "
              f"{load_text(r['total']['load'])}")
    return 0


def command_unit(args):
    import re
    import resource
    import shlex
    import tempfile
    build = pathlib.Path(args.build).resolve()
    commands = json.loads((build / "compile_commands.json").read_text())
    entry = next((c for c in commands
                  if c["file"].endswith(f"/unity/{args.unit}.cc")), None)
    if entry is None:
        print(f"measure: no unit {args.unit} in {build}", file=sys.stderr)
        return 2
    # A member is its #include line with the #define lines before it and the
    # #undef lines after it (fuzz targets rename their entry point so).
    blocks, pending = [], ""
    for line in pathlib.Path(entry["file"]).read_text().splitlines(keepends=True):
        if line.startswith("#undef") and blocks:
            blocks[-1][1] += line
        elif line.startswith("#define"):
            pending += line
        elif line.startswith("#include"):
            blocks.append([re.match(r'#include "(.*)"', line).group(1), pending + line])
            pending = ""
    members = [name for name, _ in blocks]
    command = shlex.split(entry["command"])
    groups = args.members or [str(i) for i in range(len(members))] + ["all"]
    env = ccache_env(os.environ, "cold")
    for group in groups:
        picked = (range(len(members)) if group == "all"
                  else [int(i) for i in group.split(",")])
        with tempfile.TemporaryDirectory() as scratch:
            source = pathlib.Path(scratch) / "unit.cc"
            source.write_text("".join(blocks[i][1] for i in picked))
            cmd, skip = [], False
            for arg in command:
                if skip:
                    skip = False
                    continue
                if arg in ("-c", "-o", "-MF", "-MT"):
                    skip = True
                    if arg == "-c":
                        cmd += ["-c", str(source)]
                    elif arg == "-o":
                        cmd += ["-o", str(source.with_suffix(".o"))]
                    continue
                if arg != "-MD":
                    cmd.append(arg)
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            rc = subprocess.run(cmd, cwd=entry["directory"], env=env,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
        names = ", ".join(os.path.basename(members[i]) for i in picked)
        print(f"{cpu:8.1f} s  {names}" + ("" if rc == 0 else "  (does not compile)"),
              flush=True)
    return 0


SECONDS_HEADER = """\
# Seconds each ctest entry of the {kind} build took{where}, one
# entry per {entry}: ctest's average over the build folder's runs on a
# machine shared with other work (tools/build_time/measure.py seconds,
# {when}), so only their order and rough size matter. ctest gets them as
# COST (tools/build_time/CMakeLists.txt): a build folder whose tests never
# ran starts the long ones first.{extra} Entries missing here
# (new ones, and those under a second) count as short.
"""


def command_seconds(args):
    build = pathlib.Path(args.build)
    cache = (build / "CMakeCache.txt").read_text()
    arm = "armhf-toolchain.cmake" in cache
    if arm and "NL_SUITES_PER_ENTRY:" in cache and "NL_SUITES_PER_ENTRY:STRING=1\n" not in cache:
        print("measure: configure the ARM build with -DNL_SUITES_PER_ENTRY=1 "
              "and run its suite on cortex-a15 first", file=sys.stderr)
        return 1
    costs = build / "Testing" / "Temporary" / "CTestCostData.txt"
    rows = []
    for line in costs.read_text().splitlines():
        if line.startswith("---"):
            break
        # "name runs seconds"; names may hold spaces.
        name, _, seconds = line.rsplit(" ", 2)
        if float(seconds) >= 1.0:
            rows.append((name, float(seconds)))
    rows.sort(key=lambda row: (-row[1], row[0]))
    when = time.strftime("%Y-%m-%d")
    if arm:
        table = ROOT / "tools" / "build_time" / "arm_test_seconds.txt"
        header = SECONDS_HEADER.format(
            kind="ARM", where=" under\n# qemu-arm", entry="suite",
            when=when, extra="\n# Suites of ten seconds or more also keep an "
            "entry of their own\n# (cmake/ListTestSuites.cmake).")
    else:
        table = ROOT / "tools" / "build_time" / "host_test_seconds.txt"
        header = SECONDS_HEADER.format(kind="host", where=" on the host",
                                       entry="test", when=when, extra="")
    table.write_text(header + "".join(f"{name}\t{seconds:.1f}\n" for name, seconds in rows))
    print(f"measure: wrote {len(rows)} entries to {table}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    run = sub.add_parser("run")
    run.add_argument("--cores", default="0,1",
                     help="processors for taskset (empty: all)")
    run.add_argument("--cache", choices=["cold", "warm"], default="cold")
    run.add_argument("--host-only", action="store_true")
    run.add_argument("--name", default="latest")
    an = sub.add_parser("analyse")
    an.add_argument("build")
    an.add_argument("--top", type=int, default=15)
    cmp_ = sub.add_parser("compare")
    cmp_.add_argument("before")
    cmp_.add_argument("after")
    unit = sub.add_parser("unit")
    unit.add_argument("build")
    unit.add_argument("unit")
    unit.add_argument("members", nargs="*")
    seconds = sub.add_parser("seconds")
    seconds.add_argument("build")
    args = parser.parse_args()
    return {"run": command_run, "analyse": command_analyse,
            "compare": command_compare, "unit": command_unit,
            "seconds": command_seconds}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
