#!/usr/bin/python3
"""Draws typing_eval's report as pictures beside it.

    plots.py REPORT_DIR [--title TEXT]

REPORT_DIR holds report.csv (typing_eval --csv) and, when the run wrote it,
latencies.csv (typing_eval --latencies). Writes REPORT_DIR/plots/*.svg and
REPORT_DIR/plots.html, a page showing them:

  top1-noise.svg   top-1 against the taps' noise level per row, without and
                   with the preceding words
  gestures.svg     top-1 of gesture traces per row, both contexts
  next-word.svg    next-word top-1 and top-3 per row, nothing typed
  savings.svg      keystroke savings per row and input
  latency.svg      the distribution of each row's time per update, per input
                   (scaled by the reference workload; wall-clock rows marked *)

A picture whose figures the report lacks (no gestures, no latencies file) is
left out and the page says so. Debian's python3 is the interpreter because
matplotlib comes from its python3-matplotlib package.
"""

import argparse
import csv
import html
import os
import re
import sys

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402

# The keyboard decoder's rows first, in the report's order, then the
# baselines by name: the eye finds the rows that matter in the same place in
# every picture.
DECODER_ROWS = ["decoder", "decoder+neural", "natives", "natives+user", "jni"]
TAPS = re.compile(r"^taps s=([0-9.]+)$")
# Twenty colours, the strong ten first, and a marker per row: a report has
# up to fourteen rows.
COLOURS = [plt.get_cmap("tab20").colors[i] for i in list(range(0, 20, 2)) + list(range(1, 20, 2))]
MARKERS = ["o", "s", "^", "D", "v", "P", "X", "*", "<", ">"]


def row_colour(i):
    return COLOURS[i % len(COLOURS)]


class ReportError(Exception):
    pass


def row_order(names):
    first = [n for n in DECODER_ROWS if n in names]
    return first + sorted(n for n in names if n not in DECODER_ROWS)


def read_report(path):
    """Returns (accuracy, next_word, savings) of typing_eval's CSV."""
    accuracy = {}  # (decoder, input, context, errors) -> (n, top1, top3)
    next_word = {}  # decoder -> (n, top1, top3)
    savings = {}  # (decoder, input) -> savings share
    try:
        with open(path, newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))
    except OSError as e:
        raise ReportError(f"cannot read {path}: {e.strerror}") from e
    if not rows or not rows[0] or rows[0][0] != "table":
        raise ReportError(f"{path} is not a typing_eval report (no header line)")
    for number, row in enumerate(rows[1:], start=2):
        if not row:
            continue
        try:
            kind = row[0]
            if kind == "accuracy":
                accuracy[(row[1], row[2], row[3], row[4])] = (
                    int(row[5]), int(row[6]), int(row[7]))
            elif kind == "next_word":
                next_word[row[1]] = (int(row[5]), int(row[6]), int(row[7]))
            elif kind == "savings":
                savings[(row[1], row[2])] = float(row[10])
        except (IndexError, ValueError) as e:
            raise ReportError(f"{path}:{number}: malformed {row[0]} line") from e
    return accuracy, next_word, savings


def read_latencies(path):
    """Returns {(decoder, input): (clock, [scaled ms per update])}."""
    latencies = {}
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    if not rows or rows[0] != ["decoder", "input", "kind", "clock", "scale", "ms"]:
        raise ReportError(f"{path} is not a latencies file (header line)")
    for number, row in enumerate(rows[1:], start=2):
        if not row:
            continue
        try:
            decoder, name, kind, clock, scale, figures = row
            if kind != "update":
                continue
            scale = float(scale)
            latencies[(decoder, name)] = (clock, [scale * float(v) for v in figures.split()])
        except ValueError as e:
            raise ReportError(f"{path}:{number}: malformed line") from e
    return latencies


def percent(tally):
    n, top1, _ = tally
    return 100.0 * top1 / n if n else float("nan")


def new_figure(width=7.5, height=4.2):
    fig, ax = plt.subplots(figsize=(width, height))
    ax.grid(True, axis="y", alpha=0.3)
    return fig, ax


def grouped_bars(ax, rows, series, values, ylabel):
    """Bars per row, one colour per series; values[(row, series)] or absent."""
    width = 0.8 / max(1, len(series))
    for i, name in enumerate(series):
        xs, ys = [], []
        for j, row in enumerate(rows):
            if (row, name) in values:
                xs.append(j + (i - (len(series) - 1) / 2) * width)
                ys.append(values[(row, name)])
        ax.bar(xs, ys, width, label=name)
    ax.set_xticks(range(len(rows)))
    ax.set_xticklabels(rows, rotation=30, ha="right")
    ax.set_ylabel(ylabel)
    if len(series) > 1:
        # Beside the bars, never over them.
        ax.legend(fontsize="small", loc="upper left", bbox_to_anchor=(1.01, 1.0))


def plot_top1_noise(accuracy, path):
    levels = {}
    for (decoder, name, context, errors), tally in accuracy.items():
        match = TAPS.match(name)
        if match and errors == "all" and tally[0]:
            levels.setdefault((decoder, context), []).append((float(match.group(1)),
                                                              percent(tally)))
    if not levels:
        return False
    rows = row_order({decoder for decoder, _ in levels})
    fig, axes = plt.subplots(1, 2, figsize=(11.5, 4.2), sharey=True)
    for ax, context, title in ((axes[0], "none", "without context"),
                               (axes[1], "preceding", "with the preceding words")):
        for i, decoder in enumerate(rows):
            points = sorted(levels.get((decoder, context), []))
            if points:
                style = "-" if decoder in DECODER_ROWS else "--"
                ax.plot([p[0] for p in points], [p[1] for p in points], style,
                        marker=MARKERS[i % len(MARKERS)], color=row_colour(i), label=decoder)
        ax.set_title(title)
        ax.set_xlabel("tap noise s (key widths)")
        ax.grid(True, alpha=0.3)
    axes[0].set_ylabel("top-1 (%)")
    axes[1].legend(fontsize="small", loc="upper left", bbox_to_anchor=(1.02, 1.0))
    fig.tight_layout()
    fig.savefig(path, metadata={"Date": None})
    plt.close(fig)
    return True


def plot_gestures(accuracy, path):
    values = {}
    for (decoder, name, context, errors), tally in accuracy.items():
        if name == "gesture" and errors == "all" and tally[0]:
            values[(decoder, "with the preceding words" if context == "preceding"
                    else "without context")] = percent(tally)
    if not values:
        return False
    rows = row_order({decoder for decoder, _ in values})
    fig, ax = new_figure()
    grouped_bars(ax, rows, ["without context", "with the preceding words"], values,
                 "gesture top-1 (%)")
    fig.tight_layout()
    fig.savefig(path, metadata={"Date": None})
    plt.close(fig)
    return True


def plot_next_word(next_word, path):
    values = {}
    for decoder, (n, top1, top3) in next_word.items():
        if n:
            values[(decoder, "top-1")] = 100.0 * top1 / n
            values[(decoder, "top-3")] = 100.0 * top3 / n
    if not values:
        return False
    fig, ax = new_figure()
    grouped_bars(ax, row_order({d for d, _ in values}), ["top-1", "top-3"], values,
                 "next word, nothing typed (%)")
    fig.tight_layout()
    fig.savefig(path, metadata={"Date": None})
    plt.close(fig)
    return True


def input_order(names):
    taps = sorted((n for n in names if TAPS.match(n)), key=lambda n: float(TAPS.match(n).group(1)))
    return taps + sorted(n for n in names if not TAPS.match(n))


def plot_savings(savings, path):
    if not savings:
        return False
    values = {key: 100.0 * share for key, share in savings.items()}
    fig, ax = new_figure()
    grouped_bars(ax, row_order({d for d, _ in values}), input_order({i for _, i in values}),
                 values, "keystroke savings (%)")
    fig.tight_layout()
    fig.savefig(path, metadata={"Date": None})
    plt.close(fig)
    return True


def plot_latency(latencies, path):
    latencies = {key: value for key, value in latencies.items() if value[1]}
    if not latencies:
        return False
    inputs = input_order({name for _, name in latencies})
    rows = row_order({decoder for decoder, _ in latencies})
    fig, axes = plt.subplots(len(inputs), 1, figsize=(7.5, 0.45 * len(rows) * len(inputs) + 1.2),
                             squeeze=False, sharex=True)
    for ax, name in zip(axes[:, 0], inputs):
        present = [r for r in rows if (r, name) in latencies]
        data = [latencies[(r, name)][1] for r in present]
        labels = [r + ("*" if latencies[(r, name)][0] == "wall" else "") for r in present]
        # Boxes from the quartiles, whiskers to p5 and p95, a dot at p99:
        # the tail is what a typist feels.
        ax.boxplot(data, vert=False, whis=(5, 95), showfliers=False, labels=labels)
        for y, values in enumerate(data, start=1):
            ordered = sorted(values)
            ax.plot(ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))], y, "k.")
        ax.set_xscale("log")
        ax.invert_yaxis()
        ax.set_title(name, fontsize="medium")
        ax.grid(True, axis="x", alpha=0.3)
    axes[-1, 0].set_xlabel("ms per update, scaled by the reference workload "
                           "(* wall clock); box p25-p75, whiskers p5-p95, dot p99")
    fig.tight_layout()
    fig.savefig(path, metadata={"Date": None})
    plt.close(fig)
    return True


PICTURES = [
    ("top1-noise", "Top-1 against the taps' noise level"),
    ("gestures", "Gesture traces"),
    ("next-word", "Next word"),
    ("savings", "Keystroke savings"),
    ("latency", "Time per update"),
]


def write_page(directory, title, drawn):
    lines = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
             f"<title>{html.escape(title)}</title>",
             "<style>body{font-family:sans-serif;margin:1em 2em}img{max-width:100%}</style>",
             "</head><body>", f"<h1>{html.escape(title)}</h1>",
             '<p>Figures of <a href="report.txt">report.txt</a> '
             '(<a href="report.csv">report.csv</a>).</p>']
    for name, heading in PICTURES:
        lines.append(f"<h2>{html.escape(heading)}</h2>")
        if name in drawn:
            lines.append(f'<img src="plots/{name}.svg" alt="{html.escape(heading)}">')
        else:
            lines.append("<p>Not in this report.</p>")
    lines.append("</body></html>")
    with open(os.path.join(directory, "plots.html"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory")
    parser.add_argument("--title", default="Typing evaluation")
    args = parser.parse_args(argv)
    # The same report draws the same bytes.
    matplotlib.rcParams["svg.hashsalt"] = "typing-eval"
    try:
        accuracy, next_word, savings = read_report(os.path.join(args.directory, "report.csv"))
        latencies_path = os.path.join(args.directory, "latencies.csv")
        latencies = read_latencies(latencies_path) if os.path.exists(latencies_path) else {}
    except ReportError as e:
        print(f"plots: {e}", file=sys.stderr)
        return 1
    out = os.path.join(args.directory, "plots")
    os.makedirs(out, exist_ok=True)
    drawn = set()
    for name, draw, data in (("top1-noise", plot_top1_noise, accuracy),
                             ("gestures", plot_gestures, accuracy),
                             ("next-word", plot_next_word, next_word),
                             ("savings", plot_savings, savings),
                             ("latency", plot_latency, latencies)):
        path = os.path.join(out, name + ".svg")
        if draw(data, path):
            drawn.add(name)
        elif os.path.exists(path):
            os.remove(path)  # a picture of an earlier report
    write_page(args.directory, args.title, drawn)
    print(f"plots: {os.path.join(args.directory, 'plots.html')} "
          f"({len(drawn)} of {len(PICTURES)} pictures)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
