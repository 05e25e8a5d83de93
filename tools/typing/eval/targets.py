#!/usr/bin/env python3
"""Judges typing_eval's CSV report against the keyboard decoder's targets.

    tools/typing/eval/targets.py report.csv [PRESET]

The targets are ratios on the same samples, for every keyboard decoder row
of the report (decoder, natives, jni, and their "+user" rows):
  - taps at every noise level, all in-vocabulary samples (human errors
    included), no context: top-3 above both Hunspell rows' top-3; top-1 at least
    edit-distance's and channel's;
  - gestures: top-1 at least template's;
  - on exact text with the preceding words: next-word top-1 and top-3 and
    keystroke savings at least Presage's;
  - time: the row's time per word at p95 below Hunspell's suggest at p50 on
    the same words; for en-50k also the time per update at p95 within 2 ms.
Prints one line per target: MET or MISSED with both figures; a baseline
missing from the report is said so. The exit status is 0 either way: the
report is a measurement, not a test.
"""

import csv
import sys

KEYBOARD_ROWS = ("decoder", "natives", "jni", "decoder+user", "natives+user", "jni+user")


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    preset = sys.argv[2] if len(sys.argv) == 3 else ""
    acc, nxt, sav, lat = {}, {}, {}, {}
    with open(sys.argv[1], newline="") as f:
        for r in csv.DictReader(f):
            if r["table"] == "accuracy" and r["errors"] == "all":
                n = int(r["n"])
                acc[(r["decoder"], r["input"], r["context"])] = (
                    100.0 * int(r["top1"]) / n, 100.0 * int(r["top3"]) / n)
            elif r["table"] == "next_word":
                n = int(r["n"])
                nxt[r["decoder"]] = (100.0 * int(r["top1"]) / n, 100.0 * int(r["top3"]) / n)
            elif r["table"] == "savings" and r["input"] == "exact":
                sav[r["decoder"]] = 100.0 * float(r["savings"])
            elif r["table"] == "latency":
                lat[(r["decoder"], r["input"])] = (float(r["update_p50_ms"]),
                                                   float(r["update_p95_ms"]),
                                                   float(r["word_p95_ms"]))
    rows = [d for d in KEYBOARD_ROWS if any(k[0] == d for k in acc)]
    taps = sorted({k[1] for k in acc if k[1].startswith("taps")})

    def judge(what, mine, theirs, better, strictly=False):
        if theirs is None:
            print(f"  {what}: no baseline row in the report")
            return
        if mine is None:
            print(f"  {what}: no figure of this row in the report")
            return
        met = mine > theirs if strictly else mine >= theirs
        if not better:
            met = mine < theirs
        print(f"  {'MET   ' if met else 'MISSED'} {what}: {mine:.2f} vs {theirs:.2f}")

    def get(table, key, index=None):
        value = table.get(key)
        return value if value is None or index is None else value[index]

    for row in rows:
        print(f"{row}{' (' + preset + ')' if preset else ''}:")
        for level in taps:
            mine = acc.get((row, level, "none"))
            if mine is None:
                continue
            for base in ("hunspell", "hunspell-lexicon"):
                judge(f"{level} top-3 > {base}", mine[1], get(acc, (base, level, "none"), 1),
                      True, strictly=True)
            for base in ("edit-distance", "channel"):
                judge(f"{level} top-1 >= {base}", mine[0], get(acc, (base, level, "none"), 0), True)
            word_p95 = get(lat, (row, level), 2)
            judge(f"{level} word p95 ms < hunspell suggest p50", word_p95,
                  get(lat, ("hunspell", level), 0), False)
            if preset == "en-50k":
                judge(f"{level} update p95 ms within 2", get(lat, (row, level), 1), 2.0 + 1e-9,
                      False)
        if (row, "gesture", "none") in acc:
            judge("gesture top-1 >= template", acc[(row, "gesture", "none")][0],
                  get(acc, ("template", "gesture", "none"), 0), True)
        if row in nxt:
            judge("next word top-1 >= presage", nxt[row][0], get(nxt, "presage", 0), True)
            judge("next word top-3 >= presage", nxt[row][1], get(nxt, "presage", 1), True)
        if row in sav:
            judge("keystroke savings on exact text >= presage", sav[row], sav.get("presage"), True)


if __name__ == "__main__":
    main()
