#!/usr/bin/env python3
"""MATPOWER reading speed: Kelvane beside the Python packages users reach for.

Runs, in one process run, the native reader (through bench_matpower --json)
and, when they are installed, matpowercaseframes (CaseFrames) and pandapower's
MATPOWER import (pandapower.converter.matpower.from_mpc) on the largest public
cases at hand and on a synthetic 100,000-bus case. Times are CPU seconds of
one thread; throughput is MB of case text per second.

    python3 bench/matpower_bench.py [--bench PATH] [--testdata DIR] [--skip-pandapower]

The Python packages are for this comparison only; the project does not
depend on them.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
import warnings
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def find_testdata(explicit):
    if explicit:
        return Path(explicit)
    for p in (os.environ.get("KELVANE_TESTDATA"), ROOT.parent / "shared" / "testdata",
              ROOT.parent.parent / "shared" / "testdata"):
        if p and Path(p).is_dir():
            return Path(p)
    sys.exit("no test data directory found (give --testdata)")


def find_bench(explicit):
    if explicit:
        return Path(explicit)
    for b in ("build/bench", "build/release", "build/test"):
        p = ROOT / b / "bench" / "bench_matpower"
        if p.exists():
            return p
    sys.exit("bench_matpower not built: cmake -S . -B build/bench -DKELVANE_BUILD_BENCH=ON "
             "-DKELVANE_BUILD_PYTHON=OFF && cmake --build build/bench --target bench_matpower")


def cpu_seconds(fn, min_seconds=1.0, max_runs=20):
    fn()  # warm-up (imports, caches)
    runs, start = 0, time.thread_time()
    while True:
        fn()
        runs += 1
        elapsed = time.thread_time() - start
        if elapsed >= min_seconds or runs >= max_runs:
            return elapsed / runs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench")
    ap.add_argument("--testdata")
    ap.add_argument("--skip-pandapower", action="store_true")
    args = ap.parse_args()
    testdata = find_testdata(args.testdata)
    bench = find_bench(args.bench)

    native = json.loads(subprocess.run([str(bench), str(testdata), "--json"], check=True,
                                       capture_output=True, text=True).stdout)
    tmp = tempfile.TemporaryDirectory()
    synthetic = Path(tmp.name) / "synthetic.m"
    subprocess.run([str(bench), "--write-synthetic", str(synthetic)], check=True)
    paths = {}
    for sub in ("matpower", "matpower-edge"):
        for p in (testdata / sub).glob("*.m"):
            paths[p.name] = p
    paths["synthetic-100000-bus"] = synthetic

    readers = {}
    try:
        from matpowercaseframes import CaseFrames
        readers["matpowercaseframes"] = lambda p: CaseFrames(str(p))
    except ImportError:
        print("matpowercaseframes not installed; skipped")
    if not args.skip_pandapower:
        try:
            import logging
            logging.disable(logging.WARNING)
            from pandapower.converter.matpower import from_mpc
            readers["pandapower"] = lambda p: from_mpc(str(p))
        except ImportError:
            print("pandapower not installed; skipped")

    warnings.simplefilter("ignore")
    header = f"{'case':24} {'MB':>7} {'kelvane MB/s':>13}"
    for name in readers:
        header += f" {name + ' MB/s':>24}"
    header += f" {'ratio to fastest':>17}"
    print("MB/s of case text per CPU second of one thread")
    print(header)
    for row in native:
        path = paths[row["case"]]
        mb = row["bytes"] / 1e6
        line = f"{row['case']:24} {mb:7.2f} {row['read_mbps']:13.1f}"
        best = 0.0
        for name, fn in readers.items():
            try:
                rate = mb / cpu_seconds(lambda: fn(path))
                best = max(best, rate)
                line += f" {rate:24.2f}"
            except Exception as e:  # a reader that cannot read the case
                line += f" {'failed: ' + type(e).__name__:>24}"
        line += f" {row['read_mbps'] / best:16.0f}x" if best else f" {'-':>17}"
        print(line, flush=True)


if __name__ == "__main__":
    main()
