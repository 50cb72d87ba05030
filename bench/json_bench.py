"""Compares the JSON layer with Python's json and orjson on one document.

Runs build/bench/bench/bench_json (or --binary), which generates the
PowerModels-like document (200,000 buses), writes it to a file and prints
its own figures; then times json and orjson on the same file: loads, dumps
(compact) and dumps with indent=2 (pretty).

    python3 bench/json_bench.py [--binary PATH] [--file PATH] [--buses N]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time


def best(fn, reps):
    t = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter()
        fn()
        t = min(t, time.perf_counter() - t0)
    return t


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(here, "..", "build", "bench", "bench", "bench_json"))
    ap.add_argument("--file", default=os.path.join(tempfile.gettempdir(), "kelvane_bench_json.json"))
    ap.add_argument("--buses", type=int, default=200000)
    ap.add_argument("--reps", type=int, default=3)
    args = ap.parse_args()

    out = subprocess.run([args.binary, "--write", args.file, "--buses", str(args.buses)],
                         check=True, capture_output=True, text=True).stdout
    print("kelvane (C++):")
    print(out.rstrip())

    with open(args.file, "rb") as f:
        data = f.read()
    mb = len(data) / 1e6
    rows = []

    def run(name, loads, dumps, dumps_pretty):
        obj = loads(data)
        t_load = best(lambda: loads(data), args.reps)
        compact = dumps(obj)
        pretty = dumps_pretty(obj)
        t_dump = best(lambda: dumps(obj), args.reps)
        t_pretty = best(lambda: dumps_pretty(obj), args.reps)
        rows.append((name, mb / t_load, len(pretty) / 1e6 / t_pretty, len(compact) / 1e6 / t_dump))

    run("json", json.loads, lambda o: json.dumps(o, separators=(",", ":")),
        lambda o: json.dumps(o, indent=2))
    try:
        import orjson
    except ImportError:
        print("orjson is not installed; skipped")
    else:
        run("orjson", orjson.loads, orjson.dumps,
            lambda o: orjson.dumps(o, option=orjson.OPT_INDENT_2))

    print(f"\nPython on the same {mb:.1f} MB file (MB/s; writes count output bytes):")
    print(f"{'library':10} {'loads':>10} {'pretty':>10} {'compact':>10}")
    for name, l, p, c in rows:
        print(f"{name:10} {l:10.1f} {p:10.1f} {c:10.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
