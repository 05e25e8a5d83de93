#!/usr/bin/env python3
"""Judges typing_eval's CSV report against the keyboard decoder's targets.

    tools/typing/eval/targets.py report.csv [PRESET]

The targets are comparisons on the same samples, for every keyboard decoder
row of the report (decoder, natives, jni, and their "+user" rows):
  - taps at every noise level and of the typist population ("taps ..."
    inputs), in-vocabulary samples, without and with the preceding words,
    over all samples (human errors included) and over the samples without a
    human error: top-1 at least every baseline's (edit-distance, both
    Hunspell rows, channel, channel+lm) and at least the decoder+neural
    row's (the search over a key model matched to the taps); top-3 above
    both Hunspell rows';
  - gestures: top-1 at least 1 point above template's;
  - on exact text with the preceding words: next-word top-1 and top-3 and
    keystroke savings at least Presage's;
  - time: the row's time per word at p95 below Hunspell's suggest at p50 on
    the same words; the in-process row's update p95 at most twice the
    decoder+neural row's on the same taps; for en-50k also the time per
    update at p95 within 2 ms.
Prints one line per target: MET or MISSED with both figures, then a count
of each; a baseline missing from the report is said so. The exit status is 0
either way: the report is a measurement, not a test.
"""

import csv
import sys

KEYBOARD_ROWS = ("decoder", "natives", "jni", "decoder+user", "natives+user", "jni+user")
TOP1_BASELINES = ("edit-distance", "hunspell", "hunspell-lexicon", "channel", "channel+lm",
                  "decoder+neural")
TOP3_BASELINES = ("hunspell", "hunspell-lexicon")
CONTEXTS = (("none", "no context"), ("preceding", "with context"))
ERRORS = (("all", "all"), ("none", "no human error"))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    preset = sys.argv[2] if len(sys.argv) == 3 else ""
    acc, nxt, sav, lat = {}, {}, {}, {}
    with open(sys.argv[1], newline="") as f:
        for r in csv.DictReader(f):
            if r["table"] == "accuracy" and r["errors"] in ("all", "none"):
                n = int(r["n"])
                if n:
                    acc[(r["decoder"], r["input"], r["context"], r["errors"])] = (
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
    counts = {"MET": 0, "MISSED": 0}

    def judge(what, mine, theirs, better, strictly=False, margin=0.0):
        if theirs is None:
            print(f"  {what}: no baseline row in the report")
            return
        if mine is None:
            print(f"  {what}: no figure of this row in the report")
            return
        if better:
            met = mine > theirs + margin if strictly else mine >= theirs + margin
        else:
            met = mine < theirs
        counts["MET" if met else "MISSED"] += 1
        print(f"  {'MET   ' if met else 'MISSED'} {what}: {mine:.2f} vs {theirs:.2f}")

    def get(table, key, index=None):
        value = table.get(key)
        return value if value is None or index is None else value[index]

    for row in rows:
        print(f"{row}{' (' + preset + ')' if preset else ''}:")
        for level in taps:
            for context, context_name in CONTEXTS:
                for errors, errors_name in ERRORS:
                    mine = acc.get((row, level, context, errors))
                    if mine is None:
                        continue
                    where = f"{level}, {context_name}, {errors_name}:"
                    for base in TOP1_BASELINES:
                        judge(f"{where} top-1 >= {base}", mine[0],
                              get(acc, (base, level, context, errors), 0), True)
                    for base in TOP3_BASELINES:
                        judge(f"{where} top-3 > {base}", mine[1],
                              get(acc, (base, level, context, errors), 1), True, strictly=True)
            word_p95 = get(lat, (row, level), 2)
            judge(f"{level} word p95 ms < hunspell suggest p50", word_p95,
                  get(lat, ("hunspell", level), 0), False)
            if row == "decoder":
                neural = get(lat, ("decoder+neural", level), 1)
                judge(f"{level} update p95 ms within twice decoder+neural's",
                      get(lat, (row, level), 1), None if neural is None else 2 * neural + 1e-9,
                      False)
            if preset == "en-50k":
                judge(f"{level} update p95 ms within 2", get(lat, (row, level), 1), 2.0 + 1e-9,
                      False)
        for context, context_name in CONTEXTS:
            mine = acc.get((row, "gesture", context, "all"))
            if mine is not None:
                judge(f"gesture, {context_name}: top-1 >= template + 1", mine[0],
                      get(acc, ("template", "gesture", context, "all"), 0), True, margin=1.0)
        if row in nxt:
            judge("next word top-1 >= presage", nxt[row][0], get(nxt, "presage", 0), True)
            judge("next word top-3 >= presage", nxt[row][1], get(nxt, "presage", 1), True)
        if row in sav:
            judge("keystroke savings on exact text >= presage", sav[row], sav.get("presage"), True)
    print(f"{counts['MET']} met, {counts['MISSED']} missed")


if __name__ == "__main__":
    main()
