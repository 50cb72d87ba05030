"""Network matrices timed from Python: each `_BalancedNetwork` method call
plus building the scipy.sparse matrix from its coordinate-list tuple, against
pandapower's makeYbus, makeB, makeBdc, makePTDF and makeLODF when pandapower
is installed (its ppc arrays are built from the same handle rows outside the
timing), and the tuple conversion rate. Every figure is the median of
--repeat rounds (7 by default) in which ours and pandapower's calls take
turns, so that a change of the machine's load meets both; the load average
is printed with each case.

For PTDF and LODF three ratios are printed: against the call alone (ours
returns the coordinate-list tuple of Python lists, pandapower its numpy
array), against the call plus building the scipy matrix from our lists,
and, like for like, against makePTDF plus turning its array into the same
tuple of lists (entries above the drop tolerance 1e-12, row-major). The
list floor is numpy's `tolist()` of those values alone: no result made of
Python lists can take less, so where it exceeds makePTDF the list form
cannot be as fast as pandapower's array.
Our LODF is set against makePTDF plus makeLODF, since pandapower needs its
PTDF first. --solver picks our solver and pandapower's matching one (auto:
dense up to 512 buses, sparse above, as ours chooses).

Competitors run on one BLAS thread unless --threads is given. Usage:
    PYTHONPATH=build/test/python python3 bench/matrix_py_bench.py \\
        [--testdata DIR] [--cases a,b] [--pandapower-cases a,b] [--synthetic N] \\
        [--max-entries N] [--threads N] [--solver auto|dense|sparse] [--repeat N] [--no-lodf]
--pandapower-cases reads cases of pandapower.networks (default case6515rte and
case9241pegase) through pandapower's own ppc, written as MATPOWER text.
"""

import os
import sys

threads = "1"
if "--threads" in sys.argv:
    threads = sys.argv[sys.argv.index("--threads") + 1]
for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = threads

import argparse  # noqa: E402
import math  # noqa: E402
import random  # noqa: E402
import resource  # noqa: E402
import statistics  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402
import scipy.sparse as sp  # noqa: E402

from kelvane import _kelvane as k  # noqa: E402

warnings.filterwarnings("ignore")
try:
    from pandapower.pypower.makeB import makeB
    from pandapower.pypower.makeBdc import makeBdc
    from pandapower.pypower.makeLODF import makeLODF
    from pandapower.pypower.makePTDF import makePTDF
    from pandapower.pypower.makeYbus import makeYbus
    from pandapower.pypower import idx_brch, idx_bus
    HAVE_PP = True
except ImportError:
    HAVE_PP = False

DEFAULT_CASES = ["case118", "case_ACTIVSg2000", "case2869pegase", "case3375wp"]
DEFAULT_PP_CASES = ["case6515rte", "case9241pegase"]


def best_of(fn, repeat):
    best, out = math.inf, None
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t0)
    return best, out


def interleaved(fns, rounds):
    """Median seconds of each labelled call, the calls taking turns in every
    round. A result is dropped before the next call, so no call pays for
    freeing another's."""
    times = {label: [] for label in fns}
    for _ in range(rounds):
        for label, fn in fns.items():
            t0 = time.perf_counter()
            out = fn()
            times[label].append(time.perf_counter() - t0)
            del out
    return {label: statistics.median(t) for label, t in times.items()}


def csr(t):
    vals, rows, cols, shape = t
    return sp.csr_matrix((np.asarray(vals), (np.asarray(rows, dtype=np.int32),
                                             np.asarray(cols, dtype=np.int32))), shape=shape)


def coo_lists(h):
    """pandapower's dense result as our coordinate-list tuple: entries of
    magnitude above 1e-12 in row-major order, as Python lists."""
    h = h.toarray() if hasattr(h, "toarray") else np.asarray(h)
    rows, cols = np.nonzero(np.abs(h) > 1e-12)
    return h[rows, cols].tolist(), rows.tolist(), cols.tolist(), h.shape


def synthetic_case(n, seed=7):
    """A meshed grid-like MATPOWER case of about n buses: a square lattice
    with a few random chords, one reference bus."""
    rnd = random.Random(seed)
    side = max(2, int(math.isqrt(n)))
    n = side * side
    rows = ["function mpc = synthetic", "mpc.version = '2';", "mpc.baseMVA = 100;", "mpc.bus = ["]
    for i in range(1, n + 1):
        rows.append(f"{i} {3 if i == 1 else 1} {rnd.uniform(0, 20):.3f} {rnd.uniform(0, 5):.3f} "
                    f"0 0 1 1 0 230 1 1.1 0.9;")
    rows += ["];", "mpc.gen = [1 0 0 300 -300 1 100 1 900 0 0 0 0 0 0 0 0 0 0 0 0;];",
             "mpc.branch = ["]

    def br(f, t):
        r, x = rnd.uniform(0.001, 0.02), rnd.uniform(0.01, 0.2)
        tap = f"{rnd.uniform(0.95, 1.05):.4f}" if rnd.random() < 0.05 else "0"
        rows.append(f"{f} {t} {r:.5f} {x:.5f} {rnd.uniform(0, 0.05):.4f} 250 250 250 {tap} 0 1 "
                    f"-360 360;")

    for r_ in range(side):
        for c in range(side):
            i = r_ * side + c + 1
            if c + 1 < side:
                br(i, i + 1)
            if r_ + 1 < side:
                br(i, i + side)
    for _ in range(n // 20):
        br(rnd.randint(1, n), rnd.randint(1, n))
    rows.append("];")
    text = "\n".join(rows).encode()
    return k._KvnModule._parse_memory(text, "synthetic.m").as_balanced_network()


def pandapower_case(name):
    """A case of pandapower.networks as our network: pandapower's ppc (bus,
    gen, branch), buses numbered from 1, written as MATPOWER text."""
    import pandapower.networks as pn
    from pandapower.converter.pypower import to_ppc

    ppc = to_ppc(getattr(pn, name)(), init="flat")

    def rows(a, cols, shift):
        out = []
        for row in np.asarray(a)[:, :cols]:
            row = row.copy()
            row[shift] += 1
            out.append(" ".join(repr(float(v)) for v in row) + ";")
        return out

    gen = np.asarray(ppc["gen"])[:, :21]
    text = ["function mpc = " + name, "mpc.version = '2';", f"mpc.baseMVA = {float(ppc['baseMVA'])!r};",
            "mpc.bus = ["] + rows(ppc["bus"], 13, [idx_bus.BUS_I]) + ["];", "mpc.gen = ["]
    text += rows(gen, gen.shape[1], [0]) + ["];", "mpc.branch = ["]
    text += rows(ppc["branch"], 13, [idx_brch.F_BUS, idx_brch.T_BUS]) + ["];"]
    data = "\n".join(text).encode()
    return k._KvnModule._parse_memory(data, name + ".m").as_balanced_network()


def ppc_of(net):
    """pandapower's internal bus and branch arrays (0-based bus numbers)."""
    buses, branches, shunts = net.buses, net.branches, net.shunts
    index = {b["id"]: i for i, b in enumerate(buses)}
    kinds = {"PQ": 1, "PV": 2, "REF": 3, "NONE": 4, "ISOLATED": 4}
    bus = np.zeros((len(buses), idx_bus.bus_cols))
    bus[:, idx_bus.BUS_I] = np.arange(len(buses))
    bus[:, idx_bus.BUS_TYPE] = [kinds.get(b["kind"], 1) for b in buses]
    bus[:, idx_bus.VM] = 1.0
    bus[:, idx_bus.BASE_KV] = [b["base_kv"] for b in buses]
    for s in shunts:
        if s["in_service"]:
            bus[index[s["bus"]], idx_bus.GS] += s["g"]
            bus[index[s["bus"]], idx_bus.BS] += s["b"]
    branch = np.zeros((len(branches), idx_brch.branch_cols))
    for i, b in enumerate(branches):
        branch[i, idx_brch.F_BUS] = index[b["from_id"]]
        branch[i, idx_brch.T_BUS] = index[b["to_id"]]
        branch[i, idx_brch.BR_R] = b["r"]
        branch[i, idx_brch.BR_X] = b["x"]
        branch[i, idx_brch.BR_B] = b["b"]
        branch[i, idx_brch.TAP] = b["tap"] if b["tap"] != 0 else 1.0
        branch[i, idx_brch.SHIFT] = b["shift"]
        branch[i, idx_brch.BR_STATUS] = 1.0 if b["in_service"] else 0.0
    branch = branch[branch[:, idx_brch.BR_STATUS] > 0]
    slack = int(np.flatnonzero(bus[:, idx_bus.BUS_TYPE] == 3)[0])
    return net.base_mva, bus, branch, slack


def run_case(name, net, args):
    n, m = net.n_buses, sum(b["in_service"] for b in net.branches)
    print(f"\n{name}: {n} buses, {m} in-service branches; load average "
          f"{os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    big = m * n > args.max_entries or (not args.no_lodf and m * m > args.max_entries)
    calls = {
        "ybus_parts": lambda: net.ybus_parts(),
        "bprime": lambda: net.bprime(),
        "bdoubleprime": lambda: net.bdoubleprime(),
        "calc_bus_susceptance_matrix": lambda: net.calc_bus_susceptance_matrix(),
        "calc_branch_flow_matrix": lambda: net.calc_branch_flow_matrix(),
    }
    if not big:
        calls["ptdf"] = lambda: net.ptdf(solver=args.solver)
        if not args.no_lodf:
            calls["lodf"] = lambda: net.lodf(solver=args.solver)

    def with_scipy(fn):
        def run():
            out = fn()
            return [csr(x) for x in (out if isinstance(out[0], tuple) else (out,))]
        return run

    fns = {}
    for label, fn in calls.items():
        fns[label] = fn
        fns[label + "+scipy"] = with_scipy(fn)
    sparse = args.solver == "sparse" or (args.solver == "auto" and n > 512)
    if HAVE_PP:
        base, bus, branch, slack = ppc_of(net)
        fns["makeYbus"] = lambda: makeYbus(base, bus, branch)
        fns["makeB"] = lambda: makeB(base, bus, branch, 2)
        fns["makeBdc"] = lambda: makeBdc(bus, branch)
        if not big:
            fns["makePTDF"] = lambda: makePTDF(base, bus, branch, slack,
                                               using_sparse_solver=sparse)
            fns["makePTDF+lists"] = lambda: coo_lists(
                makePTDF(base, bus, branch, slack, using_sparse_solver=sparse))
            ptdf = makePTDF(base, bus, branch, slack, using_sparse_solver=sparse)
            if hasattr(ptdf, "toarray"):
                ptdf = ptdf.toarray()
            # The least any result of Python lists costs: the stored values
            # alone made into one list of floats by numpy.
            stored = ptdf[np.abs(ptdf) > 1e-12]
            fns["values tolist"] = lambda: stored.tolist()
            if not args.no_lodf:
                fns["makeLODF"] = lambda: makeLODF(branch, ptdf)
    t = interleaved(fns, args.repeat)
    print(f"{'ours (method + scipy.sparse)':32s} {'call ms':>9s} {'+scipy ms':>10s} "
          f"{'entries':>10s} {'M entries/s':>12s}")
    for label, fn in calls.items():
        out = fn()
        nnz = sum(len(x[0]) for x in (out if isinstance(out[0], tuple) else (out,)))
        del out
        print(f"{label:32s} {t[label] * 1e3:9.2f} {t[label + '+scipy'] * 1e3:10.2f} {nnz:10d} "
              f"{nnz / t[label] / 1e6:12.2f}")
    if big:
        print(f"{'ptdf/lodf':32s} skipped: a dense {m} x {n} result as Python lists "
              f"(above --max-entries {args.max_entries})")
    if not HAVE_PP:
        print("pandapower not installed: its timings are skipped")
        return
    pp = [("makeYbus", t["makeYbus"], ["ybus_parts"]),
          ("makeB (Bp and Bpp)", t["makeB"], ["bprime", "bdoubleprime"]),
          ("makeBdc (Bbus, Bf)", t["makeBdc"],
           ["calc_bus_susceptance_matrix", "calc_branch_flow_matrix"])]
    print(f"{'pandapower':32s} {'ms':>9s} {'call ms':>10s} {'pp/call':>8s} {'+scipy ms':>10s} "
          f"{'pp/(call+scipy)':>16s}")
    for label, tp, ours in pp:
        call = sum(t[o] for o in ours)
        full = sum(t[o + "+scipy"] for o in ours)
        print(f"{label:32s} {tp * 1e3:9.2f} {call * 1e3:10.2f} {tp / call:8.2f} {full * 1e3:10.2f} "
              f"{tp / full:16.2f}")
    if big:
        return
    solver = "sparse" if sparse else "dense"
    print(f"{'sensitivities (' + solver + ')':32s} {'pp ms':>9s} {'call ms':>10s} {'pp/call':>8s} "
          f"{'+scipy ms':>10s} {'pp/(call+scipy)':>16s}")
    rows = [("ptdf: makePTDF", t["makePTDF"], "ptdf")]
    if not args.no_lodf:
        rows.append(("lodf: makePTDF + makeLODF", t["makePTDF"] + t["makeLODF"], "lodf"))
    for label, tp, ours in rows:
        call, full = t[ours], t[ours + "+scipy"]
        print(f"{label:32s} {tp * 1e3:9.2f} {call * 1e3:10.2f} {tp / call:8.2f} "
              f"{full * 1e3:10.2f} {tp / full:16.2f}")
    tl = t["makePTDF+lists"]
    print(f"{'ptdf like for like: makePTDF + the same lists':48s} {tl * 1e3:9.2f} ms, "
          f"ours {t['ptdf'] * 1e3:.2f} ms, pp/call {tl / t['ptdf']:.2f}")
    tv = t["values tolist"]
    print(f"{'list floor: numpy tolist of the values alone':48s} {tv * 1e3:9.2f} ms, "
          f"makePTDF {t['makePTDF'] * 1e3:.2f} ms, makePTDF/floor {t['makePTDF'] / tv:.2f}")


def conversion_rate():
    """Entries per second of the coordinate-list tuple conversion alone (a
    test build's `_testing` hook builds a full matrix natively; the time of
    building it without conversion is subtracted), and of scipy.sparse
    construction from the tuple."""
    hook = getattr(k, "_testing", None)
    if hook is None:
        print("\ntuple conversion rate: needs a test build (the _testing hook); skipped")
        return
    print(f"\n{'tuple conversion':32s} {'entries':>10s} {'convert ms':>11s} {'M entries/s':>12s} "
          f"{'scipy M/s':>10s}")
    for rows, cols in ((1000, 1000), (3000, 2000)):
        t_fill, _ = best_of(lambda: hook("coo_fill", rows, cols, 0), 3)
        t_all, tup = best_of(lambda: hook("coo_fill", rows, cols, 1), 3)
        t_sp, _ = best_of(lambda: csr(tup), 3)
        nnz = rows * cols
        conv = max(t_all - t_fill, 1e-9)
        print(f"{f'{rows} x {cols} dense':32s} {nnz:10d} {conv * 1e3:11.1f} {nnz / conv / 1e6:12.1f} "
              f"{nnz / t_sp / 1e6:10.1f}")
        del tup


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--testdata", default=os.environ.get(
        "KELVANE_TESTDATA", str(Path(__file__).resolve().parents[1].parent / "shared" / "testdata")))
    ap.add_argument("--cases", default=",".join(DEFAULT_CASES))
    ap.add_argument("--pandapower-cases", default=",".join(DEFAULT_PP_CASES))
    ap.add_argument("--synthetic", type=int, default=10_000)
    ap.add_argument("--max-entries", type=int, default=12_000_000)
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--no-lodf", action="store_true", help="time the PTDF alone")
    ap.add_argument("--threads", default="1")
    ap.add_argument("--solver", default="auto", choices=("auto", "dense", "sparse"))
    args = ap.parse_args()
    print(f"BLAS threads for competitors: {threads}; pandapower: "
          f"{'installed' if HAVE_PP else 'not installed'}")
    for name in filter(None, args.cases.split(",")):
        path = Path(args.testdata) / "matpower" / f"{name}.m"
        if not path.exists():
            print(f"\n{name}: not found under {args.testdata}, skipped")
            continue
        run_case(name, k._KvnModule._parse_path(str(path)).as_balanced_network(), args)
    for name in filter(None, args.pandapower_cases.split(",")):
        if not HAVE_PP:
            print(f"\n{name}: pandapower not installed, skipped")
            continue
        run_case(name + " (pandapower.networks)", pandapower_case(name), args)
    if args.synthetic:
        run_case(f"synthetic meshed ~{args.synthetic}", synthetic_case(args.synthetic), args)
    conversion_rate()
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"\npeak resident memory of this process: {peak:.0f} MiB")


if __name__ == "__main__":
    main()
