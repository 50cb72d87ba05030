#!/usr/bin/env python3
"""The PSS/E writes (RAW 33, RAW 35, RAWX) of a network with detailed
connectivity as the bus count grows: case2869pegase tiled 4x, 8x, 16x and
35x (11,476 to 100,415 buses, as bench/first_formats_bench.py tiles it),
written as CGMES by our writer (one substation per bus) and read back once,
its source dropped. Each write is timed by the process's CPU time, the
median of --runs in a fresh process per size and build; with --base the two
builds take turns, in alternating order per round, and the fastest round is
kept. The exponent of the write time in the bus count closes each row: the
least-squares slope over the four sizes and the one from the smallest to the largest (1 for a
linear writer).

    PYTHONPATH=build/test/python python3 bench/psse_cgmes_scaling.py
        [--base OTHER_PYTHONPATH] [--rounds N] [--runs N]
"""
import argparse
import json
import math
import os
import pathlib
import subprocess
import sys
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))

FORMATS = ("psse", "psse35", "psse-rawx")
COPIES = (4, 8, 16, 35)

WORKER = r"""
import json, sys, time
from kelvane import _kelvane as k
path, runs, formats = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(",")
module = k._KvnModule._parse_path(path).sever_source()
out = {"buses": module.as_balanced_network().n_buses}
for fmt in formats:
    times = []
    for _ in range(runs):
        t = time.process_time()
        module._emit_memory(fmt)
        times.append(time.process_time() - t)
    times.sort()
    out[fmt] = times[len(times) // 2]
print(json.dumps(out))
"""


def make_inputs(folder, testdata):
    import first_formats_bench
    from kelvane import _kelvane as k
    text = (testdata / "matpower" / "case2869pegase.m").read_text()
    inputs = []
    for copies in COPIES:
        tiled = folder / f"tiled{copies}x.m"
        tiled.write_text(first_formats_bench.tile(text, copies))
        module = k._KvnModule._parse_path(str(tiled)).sever_source()
        cgmes = folder / f"tiled{copies}x_cgmes.zip"
        with zipfile.ZipFile(cgmes, "w", zipfile.ZIP_STORED) as z:
            for a in module._emit_memory("cgmes")["artifacts"]:
                z.writestr(os.path.basename(a["name"]), a["data"])
        inputs.append(cgmes)
    return inputs


def exponents(sizes, times):
    xs = [math.log(n) for n in sizes]
    ys = [math.log(t) for t in times]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    return slope, (ys[-1] - ys[0]) / (xs[-1] - xs[0])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--base")
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    from writers_bench import find_testdata
    testdata = find_testdata()
    if testdata is None or not (testdata / "matpower" / "case2869pegase.m").exists():
        sys.exit("needs the shared test data's matpower/case2869pegase.m")
    builds = {"ours": os.environ.get("PYTHONPATH", "")}
    if args.base:
        builds["base"] = args.base
    with tempfile.TemporaryDirectory() as tmp:
        inputs = make_inputs(pathlib.Path(tmp), testdata)
        best = {b: [{} for _ in inputs] for b in builds}
        sizes = [0] * len(inputs)
        for r in range(args.rounds):
            order = list(builds.items()) if r % 2 == 0 else list(reversed(builds.items()))
            for i, path in enumerate(inputs):
                for b, py in order:
                    done = subprocess.run(
                        [sys.executable, "-c", WORKER, str(path), str(args.runs), ",".join(FORMATS)],
                        env=dict(os.environ, PYTHONPATH=py), capture_output=True, text=True,
                        check=True)
                    got = json.loads(done.stdout)
                    sizes[i] = got.pop("buses")
                    for fmt, t in got.items():
                        best[b][i][fmt] = min(t, best[b][i].get(fmt, math.inf))
    print("load average", " ".join(f"{x:.1f}" for x in os.getloadavg()))
    print("buses:", " / ".join(f"{n:,}" for n in sizes))
    for b in builds:
        for fmt in FORMATS:
            times = [best[b][i][fmt] for i in range(len(inputs))]
            fit, ends = exponents(sizes, times)
            print(f"{b:5} {fmt:10} " + " / ".join(f"{t:.3f}" for t in times) +
                  f" s   exponent {fit:.3f} (fit), {ends:.3f} (smallest to largest)")


if __name__ == "__main__":
    main()
