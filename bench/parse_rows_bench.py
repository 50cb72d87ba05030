"""Reads the largest MATPOWER case at hand and turns its bus and branch tables
into Python rows, with Kelvane and with pandapower's MATPOWER import.

Kelvane: `_KvnModule._parse_path`, the network view, then every bus and
branch row. pandapower: `from_mpc`, then its bus, line and transformer tables
as lists of records (pandapower splits the MATPOWER branches into lines and
transformers). Each side is timed end to end, best of --reps runs, in the
same process.

    PYTHONPATH=build/test/python python3 bench/parse_rows_bench.py [--case PATH] [--reps N]

pandapower is optional (pip install pandapower); without it only Kelvane is
timed.
"""

import argparse
import logging
import os
import sys
import time
import warnings
from pathlib import Path

from kelvane import _kelvane

try:
    from pandapower.converter.matpower import from_mpc
except ImportError:
    from_mpc = None

TESTDATA = Path("/work/shared/testdata/matpower")
BUNDLED = Path(__file__).resolve().parents[1] / "examples" / "data" / "case9.m"


def bus_count(path):
    try:
        return _kelvane._KvnModule._parse_path(str(path)).as_balanced_network().n_buses
    except _kelvane.KelvaneError:
        return -1


def largest_case():
    """The case with the most buses among those the reader accepts."""
    cases = sorted(TESTDATA.glob("*.m")) if TESTDATA.is_dir() else []
    return max(cases, key=bus_count) if cases else BUNDLED


def best(fn, reps):
    t = float("inf")
    result = None
    for _ in range(reps):
        t0 = time.perf_counter()
        result = fn()
        t = min(t, time.perf_counter() - t0)
    return t, result


def kelvane_job(path):
    def run():
        network = _kelvane._KvnModule._parse_path(str(path)).as_balanced_network()
        buses = network.buses
        branches = network.branches
        return len(buses), len(branches)

    return run


def pandapower_job(path):
    def run():
        net = from_mpc(str(path))
        buses = net.bus.to_dict("records")
        lines = net.line.to_dict("records")
        trafos = net.trafo.to_dict("records")
        return len(buses), len(lines) + len(trafos)

    return run


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--case", type=Path, default=None)
    ap.add_argument("--reps", type=int, default=5)
    args = ap.parse_args()
    path = args.case or largest_case()
    print(f"case: {path} ({path.stat().st_size} bytes)")

    t_k, (nb, nbr) = best(kelvane_job(path), args.reps)
    print(f"kelvane    parse + rows: {t_k * 1e3:9.2f} ms  ({nb} buses, {nbr} branches)")

    if from_mpc is None:
        print("pandapower is not installed; pip install pandapower to compare")
        return 0
    logging.disable(logging.WARNING)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        stdout = sys.stdout
        try:
            sys.stdout = open(os.devnull, "w")
            t_p, (pb, pbr) = best(pandapower_job(path), args.reps)
        finally:
            sys.stdout.close()
            sys.stdout = stdout
    print(f"pandapower parse + rows: {t_p * 1e3:9.2f} ms  ({pb} buses, {pbr} lines and trafos)")
    print(f"speed-up: {t_p / t_k:.1f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
