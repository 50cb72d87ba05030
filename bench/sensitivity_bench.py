"""PTDF and LODF from Python on the dense and the sparse path, in the same
run as one-thread LAPACK (numpy's `linalg.solve` of the reduced system, with
the identity and with the branch flow rows as right-hand sides) and
pandapower's `makePTDF` (dense and sparse solver) and `makeLODF`; plus the
memory peak of each call against the size of the list tuple it returns.

Our times include building the Python coordinate-list tuple; the times of
the native computation alone are printed by `bench_matrix`. Competitors run
on one BLAS thread; times are the process's CPU time (the machine may be
shared). Usage:
    PYTHONPATH=build/test/python python3 bench/sensitivity_bench.py \\
        [--testdata DIR] [--dense a,b] [--sparse a,b] [--synthetic 4601,10000]
"""

import os
import sys

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = "1"

import argparse  # noqa: E402
import gc  # noqa: E402
import math  # noqa: E402
import subprocess  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))
from matrix_py_bench import HAVE_PP, ppc_of, synthetic_case  # noqa: E402

from kelvane import _kelvane as k  # noqa: E402

warnings.filterwarnings("ignore")
if HAVE_PP:
    from pandapower.pypower.makeLODF import makeLODF
    from pandapower.pypower.makePTDF import makePTDF


def best(fn, repeat):
    t, out = math.inf, None
    for _ in range(repeat):
        out = None
        gc.collect()
        t0 = time.process_time()
        out = fn()
        t = min(t, time.process_time() - t0)
    return t, out


MEMORY_PROBE = """
import gc, sys
from kelvane import _kelvane as k
def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024
net = k._KvnModule._parse_path(sys.argv[1]).as_balanced_network()
net.n_buses
gc.collect()
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
base = status("VmRSS:")
out = getattr(net, sys.argv[2])(solver=sys.argv[3])
peak = status("VmHWM:") - base
# The objects returned: the three lists, every distinct float and int.
size = sum(sys.getsizeof(x) for x in out[:3])
floats = {id(v): v for v in out[0]}
size += sum(sys.getsizeof(v) for v in floats.values())
ints = {id(i): i for i in out[1]}
ints.update({id(i): i for i in out[2]})
size += sum(sys.getsizeof(i) for i in ints.values())
print(peak, size, len(out[0]), len(floats))
"""


def memory_of(path, what, solver):
    """(peak resident memory above the baseline, size of the Python objects
    returned, entries, distinct floats) of one call in a fresh interpreter."""
    done = subprocess.run([sys.executable, "-c", MEMORY_PROBE, str(path), what, solver],
                          capture_output=True, text=True, env=os.environ)
    if done.returncode != 0:
        return None
    return tuple(int(x) for x in done.stdout.split())


def dense(t):
    vals, rows, cols, shape = t
    out = np.zeros(shape)
    out[np.asarray(rows, dtype=np.int64), np.asarray(cols, dtype=np.int64)] = vals
    return out


def lapack_inputs(net):
    bf = dense(net.calc_branch_flow_matrix())
    bbus = dense(net.calc_bus_susceptance_matrix())
    refs = [i for i, b in enumerate(net.buses) if b["kind"] == "REF"]
    keep = np.setdiff1d(np.arange(bbus.shape[0]), refs)
    return np.ascontiguousarray(bbus[np.ix_(keep, keep)]), np.ascontiguousarray(bf[:, keep].T)


def row(label, t, ref=None):
    extra = f"{t / ref:8.2f}x" if ref else ""
    print(f"  {label:44s} {t * 1e3:10.1f} ms {extra}")


def accuracy(net, solver, solved):
    """Largest differences of our PTDF and LODF from the LAPACK reference
    (the PTDF from one solve with the branch flow rows as right-hand sides,
    the LODF from it with its transfer denominators; islanding columns and
    the -1 diagonal left out)."""
    n = net.n_buses
    refs = [i for i, b in enumerate(net.buses) if b["kind"] == "REF"]
    keep = np.setdiff1d(np.arange(n), refs)
    ptdf = np.zeros((solved.shape[1], n))
    ptdf[:, keep] = solved.T
    ours = dense(net.ptdf(solver=solver))
    print(f"  max |PTDF - LAPACK| {np.abs(ours - ptdf).max():.2e}")
    inc = dense(net.calc_incidence_matrix())
    f, t = inc.argmax(axis=1), inc.argmin(axis=1)
    transfer = ptdf[:, f] - ptdf[:, t]
    d = 1.0 - np.diag(transfer)
    meshed = np.abs(d) > 1e-6
    ref = transfer[:, meshed] / d[meshed]
    ref[np.abs(ref) <= 1e-12] = 0.0
    got = dense(net.lodf(solver=solver))[:, meshed]
    cols = np.arange(meshed.sum())
    got[np.flatnonzero(meshed), cols] = 0.0
    ref[np.flatnonzero(meshed), cols] = 0.0
    print(f"  max |LODF - LAPACK| {np.abs(got - ref).max():.2e} (meshed columns, "
          f"|d| > 1e-6: {meshed.sum()} of {len(d)})")


def radial(testdata):
    """A radial feeder, where every entry is exactly 0 or +-1."""
    path = Path(testdata) / "matpower" / "case141.m"
    if not path.exists():
        return
    net = k._KvnModule._parse_path(str(path)).as_balanced_network()
    for solver in ("dense", "sparse"):
        ptdf = dense(net.ptdf(solver=solver))
        lodf = dense(net.lodf(solver=solver))
        exact = set(np.unique(ptdf)) <= {-1.0, 0.0, 1.0}
        off = np.abs(lodf + np.eye(lodf.shape[0])).max()
        print(f"case141 radial {solver}: PTDF entries all in {{-1, 0, 1}}: {exact}; "
              f"max |LODF + I| {off:.1e}")


def run(name, net, solver, args, path=None):
    m = sum(b["in_service"] for b in net.branches)
    n = net.n_buses
    print(f"\n{name}: n={n} m={m} solver={solver}")
    t_p, _ = best(lambda: net.ptdf(solver=solver), args.repeat)
    t_l, _ = best(lambda: net.lodf(solver=solver), args.repeat)
    row("kelvane ptdf (with the list tuple)", t_p)
    row("kelvane lodf (with the list tuple)", t_l)
    if solver == "dense" or (args.lapack_sparse and n <= 4000):
        g, rhs = lapack_inputs(net)
        if solver == "dense":
            t_i, _ = best(lambda: np.linalg.solve(g, np.eye(g.shape[0])), args.repeat)
            t_b, ref = best(lambda: np.linalg.solve(g, rhs), args.repeat)
            row(f"numpy solve(G, I), r={g.shape[0]} (/ ours ptdf)", t_i, t_p)
            row(f"numpy solve(G, Bf'), {rhs.shape[1]} rhs (/ ours ptdf)", t_b, t_p)
        else:
            ref = np.linalg.solve(g, rhs)
        accuracy(net, solver, ref)
    if HAVE_PP:
        base, bus, branch, slack = ppc_of(net)
        sparse = solver == "sparse"
        t_pp, ptdf = best(lambda: makePTDF(base, bus, branch, slack, using_sparse_solver=sparse), 1)
        row(f"pandapower makePTDF ({solver}) (/ ours ptdf)", t_pp, t_p)
        if hasattr(ptdf, "toarray"):
            ptdf = ptdf.toarray()
        t_lp, _ = best(lambda: makeLODF(branch, ptdf), 1)
        row("pandapower makeLODF from its PTDF (/ ours lodf)", t_lp, t_l)
        # What a user asking for the LODF alone runs on each side.
        row("pandapower makePTDF + makeLODF (/ ours lodf)", t_pp + t_lp, t_l)
        row("pandapower makePTDF + makeLODF (/ ours ptdf + lodf)", t_pp + t_lp, t_p + t_l)
    for what in ("ptdf", "lodf") if path and not args.no_memory else ():
        got = memory_of(path, what, solver)
        if got is None:
            continue
        peak, kept, entries, floats = got
        print(f"  memory {what}: {entries} entries, {floats} floats, result {kept / 2**20:8.1f} MiB, "
              f"peak {peak / 2**20:8.1f} MiB, peak/result {peak / max(kept, 1):5.2f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--testdata", default=os.environ.get(
        "KELVANE_TESTDATA", str(Path(__file__).resolve().parents[1].parent / "shared" / "testdata")))
    ap.add_argument("--dense", default="case1354pegase,case_ACTIVSg2000,case2869pegase,case2868rte")
    ap.add_argument("--sparse", default="case_ACTIVSg2000,case2869pegase,case3375wp")
    ap.add_argument("--synthetic", default="4601,10000")
    ap.add_argument("--repeat", type=int, default=2)
    ap.add_argument("--lapack-sparse", action="store_true",
                    help="check the sparse path against LAPACK too (up to 4,000 buses)")
    ap.add_argument("--no-memory", action="store_true")
    args = ap.parse_args()
    print(f"one BLAS thread; pandapower {'installed' if HAVE_PP else 'not installed'}")
    radial(args.testdata)
    for solver, names in (("dense", args.dense), ("sparse", args.sparse)):
        for name in filter(None, names.split(",")):
            path = Path(args.testdata) / "matpower" / f"{name}.m"
            if not path.exists():
                print(f"\n{name}: not found, skipped")
                continue
            net = k._KvnModule._parse_path(str(path)).as_balanced_network()
            try:
                run(name, net, solver, args, path)
            except k.KelvaneDataError as e:
                print(f"\n{name} {solver}: {e.code}")
    for size in filter(None, args.synthetic.split(",")):
        run(f"synthetic meshed ~{size}", synthetic_case(int(size)), "sparse", args)


if __name__ == "__main__":
    main()
