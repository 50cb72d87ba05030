"""1,000 OPFData samples of a 2,000-bus grid: json.loads of the texts alone
beside the OPFData reader on the same files.

Times are CPU seconds (the machine may be shared).

Usage: python bench/opfdata_bench.py <build>/bench/bench_opfdata
"""
import json
import pathlib
import random
import subprocess
import sys
import tempfile
import time

BUSES, SAMPLES, REPS = 2000, 1000, 3


def sample(rng):
    n = BUSES
    r = lambda: round(rng.uniform(-1, 1), 15)
    gens = list(range(0, n, 4))
    lines = [(i, (i + 1) % n) for i in range(n)] + [(i, (i + 7) % n) for i in range(0, n, 3)]
    xfmrs = [(i, (i + 13) % n) for i in range(0, n, 10)]
    loads = list(range(0, n, 2))
    shunts = list(range(0, n, 25))
    edges = lambda pairs, w: {"senders": [a for a, _ in pairs], "receivers": [b for _, b in pairs],
                              "features": [[r() for _ in range(w)] for _ in pairs]}
    link = lambda rows, buses: {"senders": list(range(len(rows))), "receivers": buses}
    return {
        "grid": {
            "nodes": {"bus": [[345.0, 3 if i == 0 else 1, 0.9, 1.1] for i in range(n)],
                      "generator": [[r() for _ in range(11)] for _ in gens],
                      "load": [[r(), r()] for _ in loads],
                      "shunt": [[r(), r()] for _ in shunts]},
            "edges": {"ac_line": edges(lines, 9), "transformer": edges(xfmrs, 11),
                      "generator_link": link(gens, gens), "load_link": link(loads, loads),
                      "shunt_link": link(shunts, shunts)},
            "context": [[[100.0]]],
        },
        "solution": {
            "nodes": {"bus": [[r(), r()] for _ in range(n)], "generator": [[r(), r()] for _ in gens]},
            "edges": {"ac_line": edges(lines, 4), "transformer": edges(xfmrs, 4)},
        },
        "metadata": {"objective": 12345.678},
    }


def main():
    rng = random.Random(7)
    with tempfile.TemporaryDirectory() as tmp:
        texts = []
        base = sample(rng)
        for s in range(SAMPLES):
            # One grid, a solution per sample (the dataset's shape).
            base["solution"]["nodes"]["bus"] = [[rng.uniform(-1, 1), rng.uniform(0.9, 1.1)]
                                                for _ in range(BUSES)]
            text = json.dumps(base)
            pathlib.Path(tmp, f"example_{s}.json").write_text(text)
            texts.append(text)
        best = float("inf")
        for _ in range(REPS):
            t0 = time.process_time()
            for t in texts:
                json.loads(t)
            best = min(best, time.process_time() - t0)
        size = sum(len(t) for t in texts)
        print(f"json.loads: {SAMPLES} samples, {size} bytes, {best * 1e3:.1f} ms")
        print(subprocess.run([sys.argv[1], tmp], check=True, capture_output=True,
                             text=True).stdout.strip())


if __name__ == "__main__":
    main()
