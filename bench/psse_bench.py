#!/usr/bin/env python3
"""PSS/E RAW and RAWX reading speed: Kelvane beside pypowsybl, in one run.

Runs bench_psse or bench_rawx (which write RAW texts of revisions 33 and 35,
or RAWX documents, from the largest public MATPOWER cases and from synthetic
cases up to 100,000 buses, one of them holding every RAW record kind, and time
the native reader and writer on them),
then reads the same files with Kelvane's
Python entry point and, when it is installed, with pypowsybl. Times are wall
seconds of the best of three reads; throughput is MB of case text per second.

    python3 bench/psse_bench.py [--bench PATH] [--testdata DIR]   (RAW)
    python3 bench/rawx_bench.py [--bench PATH] [--testdata DIR]   (RAWX)

pypowsybl is for this comparison only; the project does not depend on it.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time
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


def find_bench(explicit, program):
    if explicit:
        return Path(explicit)
    for build in sorted((ROOT / "build").glob(f"*/bench/{program}")):
        return build
    sys.exit(f"{program} not built (cmake -DKELVANE_BUILD_BENCH=ON; give --bench)")


def best_of(n, f):
    best = float("inf")
    for _ in range(n):
        start = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - start)
    return best


def main(program="bench_psse", suffix=".raw"):
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench")
    ap.add_argument("--testdata")
    args = ap.parse_args()
    testdata = find_testdata(args.testdata)
    bench = find_bench(args.bench, program)
    with tempfile.TemporaryDirectory() as tmp:
        print("native reader and writer (one core, CPU time):")
        sys.stdout.flush()
        subprocess.run([str(bench), str(testdata), "--write", tmp], check=True)
        try:
            from kelvane import _kelvane
        except ImportError:
            _kelvane = None
        try:
            import pypowsybl.network as pn
        except ImportError:
            pn = None
            print("pypowsybl is not installed: comparison skipped")
        print()
        print(f"{'file':28} {'MB':>7} {'kelvane py':>12} {'pypowsybl':>12} {'ratio':>7}")
        for path in sorted(Path(tmp).glob("*" + suffix)):
            data = path.read_bytes()
            mb = len(data) / 1e6
            kv = pp = None
            if _kelvane is not None:
                kv = best_of(3, lambda: _kelvane._KvnModule._parse_memory(data, path.name))
            if pn is not None:
                try:
                    pp = best_of(3, lambda: pn.load(str(path)))
                except Exception as e:  # a refusal is reported, not fatal
                    print(f"{path.name}: pypowsybl refused: {str(e).splitlines()[0][:100]}")
            cells = [f"{path.name:28}", f"{mb:7.2f}"]
            cells.append(f"{mb / kv:8.1f} MB/s" if kv else f"{'-':>12}")
            cells.append(f"{mb / pp:8.1f} MB/s" if pp else f"{'-':>12}")
            cells.append(f"{pp / kv:6.1f}x" if kv and pp else f"{'-':>7}")
            print(" ".join(cells))


if __name__ == "__main__":
    main()
