#!/usr/bin/env python3
"""Gathers the ratios of every benchmark result and draws them.

  collect.py RESULTS_DIR

Reads RESULTS_DIR/*.json (the "ratios" list that each benchmark of this project writes, see
bench/README.md) and, for a benchmark that only printed its table, RESULTS_DIR/<name>.txt, from
which every line of the form "<what>: ... ratio <number>x" is taken. Writes
RESULTS_DIR/ratios.json (all of them), RESULTS_DIR/ratios.dat and, with gnuplot,
RESULTS_DIR/ratios.png: one bar per ratio from parity with the baseline (1.0) to the measured
value, on a log scale, with its aim marked.
"""

import glob
import json
import os
import re
import subprocess
import sys

# "<what>: [<variant>] ... ratio <number>x", e.g. "encode: ours-fresh 579.7 ms, ... ratio 0.31x".
TEXT_RATIO = re.compile(r"^\s*([^:\n]+?):\s*([A-Za-z][\w-]*)?.*?\bratio\s+([0-9]+(?:\.[0-9]+)?)x?",
                        re.IGNORECASE)


def from_json(path):
    with open(path) as f:
        data = json.load(f)
    bench = data.get("benchmark") or os.path.splitext(os.path.basename(path))[0]
    return [dict(r, benchmark=bench) for r in data.get("ratios", []) if isinstance(r, dict)]


def from_text(path):
    bench = os.path.splitext(os.path.basename(path))[0]
    found = []
    with open(path, errors="replace") as f:
        for line in f:
            match = TEXT_RATIO.match(line)
            if match:
                # Throughput ratios as printed by the codec benchmarks: above 1 is better.
                what = " ".join(filter(None, (bench, match.group(1).strip(), match.group(2))))
                found.append({"benchmark": bench, "name": what,
                              "ratio": float(match.group(3)), "aim": None,
                              "lower_is_better": False})
    return found


def collect(results):
    ratios = []
    json_names = set()
    for path in sorted(glob.glob(os.path.join(results, "*.json"))):
        if os.path.basename(path) == "ratios.json":
            continue
        try:
            ratios += from_json(path)
            json_names.add(os.path.splitext(os.path.basename(path))[0])
        except (OSError, ValueError) as error:
            print(f"skipping {path}: {error}", file=sys.stderr)
    for path in sorted(glob.glob(os.path.join(results, "*.txt"))):
        if os.path.splitext(os.path.basename(path))[0] not in json_names:
            ratios += from_text(path)
    return [r for r in ratios if r.get("ratio") is not None]


def plot(results, ratios):
    dat = os.path.join(results, "ratios.dat")
    aims = os.path.join(results, "aims.dat")
    with open(dat, "w") as f, open(aims, "w") as g:
        f.write("# index name ratio colour (0 no aim, 1 met, 2 not met) label-x\n")
        g.write("# index aim\n")
        for i, r in enumerate(ratios):
            colour = 0 if r.get("aim") is None else (1 if r.get("met") else 2)
            name = r["name"].replace('"', "'")
            label_x = max(r["ratio"], r.get("aim") or 0, 1.0) * 1.06
            f.write(f'{i} "{name}" {r["ratio"]:.4f} {colour} {label_x:.4f}\n')
            if r.get("aim") is not None:
                g.write(f'{i} {r["aim"]}\n')
    values = [r["ratio"] for r in ratios] + [r["aim"] for r in ratios if r.get("aim")]
    low, high = min(values + [1.0]) / 1.6, max(values + [1.0]) * 1.6
    height = 140 + 34 * len(ratios)
    # Log scale, bars from parity (1) to the ratio: halving and doubling look alike, and a
    # program slower than its baseline grows to the right.
    script = f"""
set terminal pngcairo noenhanced size 1100,{height} font "DejaVu Sans,10"
set output "{os.path.join(results, 'ratios.png')}"
set title "할모 desktop: program / baseline, both measured in the same run"
set style fill solid 0.7 border -1
set key bottom right
set xlabel "ratio (log scale); time and memory: lower is better; calls/s and throughput: higher"
set logscale x 2
set xrange [{low}:{high}]
set yrange [{len(ratios) - 0.3}:-0.7]
set grid xtics
set palette defined (0 "#95a5a6", 1 "#27ae60", 2 "#c0392b")
set cbrange [0:2]
unset colorbox
set arrow from 1, graph 0 to 1, graph 1 nohead dt 2 lc rgb "#555555"
plot "{dat}" using 3:1:($3 < 1 ? $3 : 1):($3 < 1 ? 1 : $3):($1 - 0.35):($1 + 0.35):4:ytic(2) \
        with boxxyerrorbars lc palette title "measured (green: aim met, red: missed)", \
     "{aims}" using 2:1 with points pt 3 ps 1.6 lc rgb "#000000" title "aim", \
     "{dat}" using 5:1:(sprintf("%.3f", $3)) with labels left notitle
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def main():
    results = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "results")
    ratios = collect(results)
    with open(os.path.join(results, "ratios.json"), "w") as f:
        json.dump(ratios, f, indent=1, ensure_ascii=False)
        f.write("\n")
    for r in ratios:
        aim = ""
        if r.get("aim") is not None:
            aim = f"  (aim {'<=' if r.get('lower_is_better', True) else '>='} {r['aim']}" + \
                  (", met)" if r.get("met") else ", not met)")
        print(f"{r['name']}: {r['ratio']:.3f}{aim}")
    if ratios:
        plot(results, ratios)
    return 0


if __name__ == "__main__":
    sys.exit(main())
