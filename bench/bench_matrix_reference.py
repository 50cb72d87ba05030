"""Reference timings for bench_matrix: the same normalized cases, dumped by
`bench_matrix <testdata> --dump DIR`, through pandapower's makeYbus, makeB,
makeBdc, makePTDF and makeLODF and through a scipy.sparse factor-and-solve
PTDF/LODF written here. Competitors run on one BLAS thread unless
--threads is given. Usage: python3 bench_matrix_reference.py DIR [--threads N]
"""

import os
import sys

threads = "1"
if "--threads" in sys.argv:
    threads = sys.argv[sys.argv.index("--threads") + 1]
for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = threads

import glob  # noqa: E402
import resource  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402
import scipy.sparse as sp  # noqa: E402
import scipy.sparse.linalg as spla  # noqa: E402


def load(path):
    base = 100.0
    buses, branches = [], []
    with open(path) as f:
        for line in f:
            p = line.split()
            if p[0] == "base":
                base = float(p[1])
            elif p[0] == "bus":
                buses.append((int(p[1]), int(p[2]), float(p[3]), float(p[4])))
            else:
                branches.append([float(x) for x in p[1:]])
    return base, buses, branches


def ppc_arrays(base, buses, branches):
    from pandapower.pypower import idx_brch as B
    from pandapower.pypower import idx_bus as I

    pos = {b[0]: k for k, b in enumerate(buses)}
    bus = np.zeros((len(buses), I.bus_cols))
    for k, (bid, kind, gs, bs) in enumerate(buses):
        bus[k, I.BUS_I] = k
        bus[k, I.BUS_TYPE] = kind
        bus[k, I.GS] = gs
        bus[k, I.BS] = bs
        bus[k, I.VM] = 1.0
        bus[k, I.BASE_KV] = 1.0
    rows = [b for b in branches if b[7] == 1 and b[0] != b[1]]
    br = np.zeros((len(rows), B.branch_cols))
    for k, (f, t, r, x, bc, tap, shift, st) in enumerate(rows):
        br[k, B.F_BUS] = pos[int(f)]
        br[k, B.T_BUS] = pos[int(t)]
        br[k, B.BR_R] = r
        br[k, B.BR_X] = x
        br[k, B.BR_B] = bc
        br[k, B.TAP] = tap
        br[k, B.SHIFT] = shift
        br[k, B.BR_STATUS] = 1
    return bus, br


def best(fn, rounds):
    t = 1e30
    out = None
    for _ in range(rounds):
        t0 = time.perf_counter()
        out = fn()
        t = min(t, time.perf_counter() - t0)
    return t, out


def scipy_ptdf_lodf(bus, br):
    n, m = bus.shape[0], br.shape[0]
    f = br[:, 0].astype(int)
    t = br[:, 1].astype(int)
    r, x = br[:, 2], br[:, 3]
    b = x / (r * r + x * x)
    a = sp.csr_matrix((np.r_[np.ones(m), -np.ones(m)], (np.r_[np.arange(m), np.arange(m)], np.r_[f, t])), shape=(m, n))
    bf = sp.diags(b) @ a
    bbus = (a.T @ bf).tocsc()
    ref = np.flatnonzero(bus[:, 1] == 3)
    keep = np.setdiff1d(np.arange(n), ref)
    g = bbus[keep][:, keep].tocsc()
    solve = spla.factorized(g)
    rhs = bf[:, keep].T.toarray()  # r x m
    x_ = solve(rhs)  # G^-1 Bf'
    ptdf = np.zeros((m, n))
    ptdf[:, keep] = x_.T
    h = ptdf[:, f] - ptdf[:, t]
    d = 1.0 - np.diag(h)
    with np.errstate(divide="ignore", invalid="ignore"):
        lodf = h / d
    lodf[:, np.abs(d) < 1e-9] = 0.0
    np.fill_diagonal(lodf, -1.0)
    return ptdf, lodf


def main():
    from pandapower.pypower.makeB import makeB
    from pandapower.pypower.makeBdc import makeBdc
    from pandapower.pypower.makeLODF import makeLODF
    from pandapower.pypower.makePTDF import makePTDF
    from pandapower.pypower.makeYbus import makeYbus

    for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.txt"))):
        name = os.path.basename(path)[:-4]
        base, buses, branches = load(path)
        bus, br = ppc_arrays(base, buses, branches)
        big = bus.shape[0] > 5000
        t_y, _ = best(lambda: makeYbus(base, bus, br), 3)
        t_b, _ = best(lambda: makeB(base, bus, br, 2), 3)
        t_bdc, _ = best(lambda: makeBdc(bus, br), 3)
        print(f"{name:18s} pandapower makeYbus {t_y*1e3:8.2f} ms  makeB {t_b*1e3:8.2f} ms  makeBdc {t_bdc*1e3:8.2f} ms  (family {(t_y+t_b)*1e3:8.2f} ms)", flush=True)
        try:
            t_s, _ = best(lambda: scipy_ptdf_lodf(bus, br), 1 if big else 3)
            print(f"{'':18s} scipy factor-and-solve PTDF+LODF {t_s*1e3:10.1f} ms", flush=True)
        except MemoryError:
            print(f"{'':18s} scipy PTDF+LODF: out of memory", flush=True)
        if big:
            print(f"{'':18s} pandapower makePTDF/makeLODF skipped on the largest case (dense m x m)", flush=True)
            continue
        slack = int(np.flatnonzero(bus[:, 1] == 3)[0])
        t_p, ptdf = best(lambda: makePTDF(base, bus, br, slack=slack, using_sparse_solver=True), 1)
        t_l, _ = best(lambda: makeLODF(br, ptdf), 1)
        print(f"{'':18s} pandapower makePTDF {t_p*1e3:10.1f} ms  makeLODF {t_l*1e3:10.1f} ms", flush=True)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"peak RSS of the reference run: {peak:.0f} MB")
    try:
        import pypowsybl  # noqa: F401
    except ImportError:
        print("pypowsybl not installed: its DC sensitivity analysis is skipped")


if __name__ == "__main__":
    main()
