"""Every readable sample of the test data written as a MATPOWER case and
handed to MATPOWER's own power flow (PYPOWER): does the case load (the
matrices loadcase needs, every bus a row names is a bus of the case), does
the power flow converge, and how far are the solved voltages from the
source's own solved state (magnitude in pu, angle in degrees against the
reference bus), per source folder.

    KELVANE_TESTDATA=... PYTHONPATH=build/test/python python3 bench/matpower_pypower.py \
        [--max-kb N] [--only TEXT] [--worst N]

A source whose solved state is not a power flow solution of its own set
points (a case never solved, an OPF snapshot) shows a voltage difference
that is not the writer's: read the figures per folder, the same build
against another to see what a change did.
"""

import argparse
import contextlib
import io
import re
import sys
import time
from collections import defaultdict
from pathlib import Path

import numpy as np
from pypower.api import ppoption, runpf

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))

import loss_ledger_lib as L  # noqa: E402

# The columns PYPOWER indexes in a power flow.
WIDTH = {"bus": 13, "gen": 21, "branch": 13}


def matrices(text):
    """The numeric matrices of a MATPOWER case text, as loadcase takes them."""
    head = re.search(r"mpc\.baseMVA = ([^;]+);", text)
    out = {"baseMVA": float(head.group(1)) if head else None}
    for name, body in re.findall(r"mpc\.(\w+) = \[\n(.*?)\];", text, re.S):
        rows = [[float(v) for v in line.strip().rstrip(";").split("\t") if v]
                for line in body.splitlines() if line.strip()]
        out[name] = rows
    return out


def loads(mpc):
    """Why loadcase would refuse the case, or None."""
    if mpc["baseMVA"] is None:
        return "no baseMVA"
    for name in ("bus", "gen", "branch"):
        if name not in mpc:
            return f"no mpc.{name}"
    buses = {int(r[0]) for r in mpc["bus"]}
    if any(int(r[0]) not in buses or int(r[1]) not in buses for r in mpc["branch"]):
        return "a branch names no bus"
    if any(int(r[0]) not in buses for r in mpc["gen"]):
        return "a generator names no bus"
    return None


def as_case(mpc):
    case = {"version": "2", "baseMVA": mpc["baseMVA"]}
    for name, width in WIDTH.items():
        rows = mpc[name]
        a = np.zeros((len(rows), max([width] + [len(r) for r in rows])))
        for i, r in enumerate(rows):
            a[i, :len(r)] = r
        case[name] = a
    return case


def source_state(network):
    return {b["id"]: (b["vm"], b["va"], b["kind"]) for b in network.buses}


def one(module):
    """(status, max |dVm|, max |dVa|) of one sample."""
    network = module.as_balanced_network()
    state = source_state(network)
    out = module._copy().sever_source()._emit_memory("matpower")
    data = out["artifacts"][0]["data"]
    mpc = matrices(data if isinstance(data, str) else data.decode())
    refused = loads(mpc)
    if refused:
        return f"refused: {refused}", None, None
    case = as_case(mpc)
    if not case["bus"].shape[0] or not any(case["bus"][:, 1] == 3):
        return "no reference bus", None, None
    if not any(case["gen"][:, 7] > 0):
        return "no generator to solve with", None, None
    with contextlib.redirect_stdout(io.StringIO()):
        try:
            result, success = runpf(case, ppoption(VERBOSE=0, OUT_ALL=0))
        except Exception as e:  # PYPOWER fails on the case
            return f"power flow fails: {type(e).__name__}", None, None
    if not success:
        return "does not converge", None, None
    ref = [i for i, r in enumerate(result["bus"]) if r[1] == 3][0]
    ref_id = int(result["bus"][ref, 0])
    dvm, dva = 0.0, 0.0
    for r in result["bus"]:
        b = int(r[0])
        if b not in state or r[1] == 4:
            continue
        vm, va, _ = state[b]
        dvm = max(dvm, abs(r[7] - vm))
        dva = max(dva, abs((r[8] - result["bus"][ref, 8]) - (va - state[ref_id][1])))
    return "solves", dvm, dva


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--max-kb", type=int, default=None)
    ap.add_argument("--only", default=None)
    ap.add_argument("--worst", type=int, default=10)
    args = ap.parse_args()
    samples = L.readable_samples(None if args.max_kb is None else args.max_kb * 1024)
    if args.only:
        samples = [s for s in samples if args.only in s[0]]
    started = time.perf_counter()
    by_source = defaultdict(lambda: defaultdict(int))
    worst = []
    for label, path in samples:
        module, _ = L.read_path(path)
        if module is None:
            continue
        try:
            status, dvm, dva = one(module)
        except Exception as e:  # the writer refused the network
            status, dvm, dva = f"not written: {type(e).__name__}", None, None
        source = label.split("/", 1)[0]
        by_source[source][status.split(":")[0]] += 1
        if status != "solves":
            print(f"  {label}: {status}")
        else:
            worst.append((dvm, dva, label))
    print(f"\nMATPOWER writes in PYPOWER: {len(samples)} samples, "
          f"{time.perf_counter() - started:.1f} s")
    for source, counts in sorted(by_source.items()):
        print(f"  {source:<18} " + ", ".join(f"{k} {n}" for k, n in sorted(counts.items())))
    print(f"\nlargest voltage differences from the source's solved state (|dVm| pu, |dVa| deg):")
    for dvm, dva, label in sorted(worst, reverse=True)[:args.worst]:
        print(f"  {dvm:.4f} {dva:8.3f}  {label}")


if __name__ == "__main__":
    main()
