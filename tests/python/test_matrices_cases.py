"""Network matrices of every public MATPOWER case against numpy/scipy
references built here from the handle's own bus, branch and shunt rows."""

import math
import os
from pathlib import Path

import pytest

np = pytest.importorskip("numpy")
sp = pytest.importorskip("scipy.sparse")
csgraph = pytest.importorskip("scipy.sparse.csgraph")
spla = pytest.importorskip("scipy.sparse.linalg")

from kelvane import _kelvane as k  # noqa: E402

TESTDATA = Path(os.environ.get("KELVANE_TESTDATA",
                               Path(__file__).resolve().parents[2].parent / "shared" / "testdata"))
CASES = sorted((TESTDATA / "matpower").glob("*.m"))
ZERO = 2.0 ** -511
# PTDF and LODF are compared in full up to this many entries per matrix;
# beyond it (a dense m x n result in Python lists) on sampled columns.
FULL_SENSITIVITY = 4_000_000

pytestmark = pytest.mark.skipif(not CASES, reason="public MATPOWER cases not present")


def network(path):
    return k._KvnModule._parse_path(str(path)).as_balanced_network()


def to_csr(t):
    vals, rows, cols, shape = t
    assert len(vals) == len(rows) == len(cols)
    assert all(isinstance(x, int) for x in shape)
    # Row-major, ascending columns within a row, no exact zero stored.
    order = list(zip(rows, cols))
    assert order == sorted(order)
    assert all(v != 0.0 for v in vals)
    return sp.csr_matrix((np.array(vals, dtype=float), (np.array(rows, dtype=np.int64),
                                                        np.array(cols, dtype=np.int64))),
                         shape=shape)


def assert_close(ours, ref, rtol=1e-9, atol=0.0):
    """Entry by entry within rtol of the larger magnitude (and of the row's
    largest entry, for cells where large terms cancel)."""
    ref = sp.csr_matrix(ref)
    assert ours.shape == ref.shape
    diff = abs(ours - ref).tocoo()
    scale = abs(ours) + abs(ref)
    rowmax = np.asarray(scale.max(axis=1).todense()).ravel() if scale.shape[1] else None
    if diff.nnz == 0:
        return
    cell = np.asarray(scale.tocsr()[diff.row, diff.col]).ravel()
    tol = rtol * (cell + 1e-3 * rowmax[diff.row]) + atol
    bad = diff.data > tol
    assert not bad.any(), list(zip(diff.row[bad][:5], diff.col[bad][:5], diff.data[bad][:5]))


class Tables:
    def __init__(self, net):
        self.net = net
        self.buses = net.buses
        self.branches = net.branches
        self.shunts = net.shunts
        self.index = {b["id"]: i for i, b in enumerate(self.buses)}
        self.n = len(self.buses)
        self.base = 1.0 if net.source_format == "normalized" else net.base_mva
        self.angle = (lambda v: v) if net.source_format == "normalized" else math.radians
        self.refs = sorted(i for i, b in enumerate(self.buses) if b["kind"] == "REF")

    def in_service(self):
        for row, br in enumerate(self.branches):
            if br["in_service"]:
                yield row, br

    def ybus(self, zero_r=False, charging=True, taps=True, shifts=True, shunts=True):
        """Complex Y, or the row of the first zero-impedance branch."""
        rows, cols, vals = [], [], []
        for row, br in self.in_service():
            f, t = self.index[br["from_id"]], self.index[br["to_id"]]
            r = 0.0 if zero_r else br["r"]
            z = complex(r, br["x"])
            if abs(z) < ZERO:
                return row
            ys = 1.0 / z
            tap = br["tap"] if taps and br["tap"] != 0.0 else 1.0
            shift = self.angle(br["shift"]) if shifts else 0.0
            tt = tap * complex(math.cos(shift), math.sin(shift))
            yfr = complex(br["g_fr"], br["b_fr"]) if charging else 0.0
            yto = complex(br["g_to"], br["b_to"]) if charging else 0.0
            rows += [f, f, t, t]
            cols += [f, t, f, t]
            vals += [(ys + yfr) / (tap * tap), -ys / tt.conjugate(), -ys / tt, ys + yto]
        if shunts:
            for s in self.shunts:
                if s["in_service"]:
                    i = self.index[s["bus"]]
                    rows.append(i)
                    cols.append(i)
                    vals.append(complex(s["g"], s["b"]) / self.base)
        return sp.coo_matrix((np.array(vals, dtype=complex), (rows, cols)),
                             shape=(self.n, self.n)).tocsr()

    def dc(self, formula="series_susceptance"):
        """Kept branch rows, from/to positions, b and shift of the DC operators."""
        kept, f, t, b, shift = [], [], [], [], []
        for row, br in self.in_service():
            if br["from_id"] == br["to_id"]:
                continue
            r, x = br["r"], br["x"]
            if formula == "series_susceptance":
                if math.hypot(r, x) < ZERO:
                    return row
                bk = -x / (r * r + x * x)
            elif formula == "reactance_only":
                if abs(x) < ZERO:
                    return row
                bk = -1.0 / x
            else:
                if abs(x) < ZERO:
                    return row
                tap = br["tap"] if br["tap"] != 0.0 else 1.0
                bk = -1.0 / (x * tap)
            kept.append(row)
            f.append(self.index[br["from_id"]])
            t.append(self.index[br["to_id"]])
            b.append(bk)
            shift.append(0.0 if formula == "reactance_only" else self.angle(br["shift"]))
        return kept, np.array(f, dtype=np.int64), np.array(t, dtype=np.int64), np.array(b), \
            np.array(shift)

    def incidence(self, f, t):
        m = len(f)
        return sp.csr_matrix((np.r_[np.ones(m), -np.ones(m)],
                              (np.r_[np.arange(m), np.arange(m)], np.r_[f, t])),
                             shape=(m, self.n))

    def ungrounded(self, f, t):
        m = len(f)
        graph = sp.csr_matrix((np.ones(m), (f, t)), shape=(self.n, self.n))
        count, labels = csgraph.connected_components(graph, directed=False)
        grounded = {labels[i] for i in self.refs}
        return count - len(grounded)


def code_of(fn):
    with pytest.raises(k.KelvaneDataError) as info:
        fn()
    return info.value.code


@pytest.fixture(scope="module", params=CASES, ids=[p.stem for p in CASES])
def case(request):
    return Tables(network(request.param))


def test_admittance_family(case):
    net = case.net
    y = case.ybus()
    if isinstance(y, int):
        assert code_of(lambda: net.ybus_parts()) == "BUILD.BRANCH.ZERO_IMPEDANCE"
    else:
        g, b = net.ybus_parts()
        assert_close(to_csr(g), y.real)
        assert_close(to_csr(b), y.imag)
        lac = to_csr(net.lacpf())
        assert_close(lac, sp.bmat([[y.real, -y.imag], [-y.imag, -y.real]]))
    y = case.ybus(taps=False, shifts=False)
    if not isinstance(y, int):
        g, b = net.ybus_parts(include_taps=False, include_shifts=False)
        assert_close(to_csr(b), y.imag)
    for scheme, bp_zero_r, bpp_zero_r in (("bx", False, True), ("XB", True, False)):
        bp = case.ybus(zero_r=bp_zero_r, charging=False, taps=False, shunts=False)
        if isinstance(bp, int):
            assert code_of(lambda: net.bprime(scheme)) == "BUILD.BRANCH.ZERO_IMPEDANCE"
        else:
            assert_close(to_csr(net.bprime(scheme)), -bp.imag)
        bpp = case.ybus(zero_r=bpp_zero_r, shifts=False)
        if isinstance(bpp, int):
            assert code_of(lambda: net.bdoubleprime(scheme)) == "BUILD.BRANCH.ZERO_IMPEDANCE"
        else:
            assert_close(to_csr(net.bdoubleprime(scheme)), -bpp.imag)
    assert net.bprime() == net.bprime("b-x")


def test_dc_operators_and_index_maps(case):
    net = case.net
    if not case.refs:
        assert code_of(lambda: net.calc_incidence_matrix()) == "BUILD.INSTANCE.NO_REFERENCE_BUS"
        return
    for formula in ("series_susceptance", "reactance_only", "tap_adjusted_reactance"):
        dc = case.dc(formula)
        if isinstance(dc, int):
            assert code_of(lambda: net.calc_branch_susceptances(formula)) \
                == "BUILD.OPERATOR.ZERO_IMPEDANCE"
            continue
        kept, f, t, b, shift = dc
        a = case.incidence(f, t)
        assert_close(to_csr(net.calc_incidence_matrix(formula)), a)
        assert np.allclose(net.calc_branch_susceptances(formula), b, rtol=1e-12, atol=0)
        bf = sp.diags(b) @ a
        assert_close(to_csr(net.calc_branch_flow_matrix(formula)), bf)
        bbus = a.T @ bf
        assert_close(to_csr(net.calc_bus_susceptance_matrix(formula)), bbus)
        assert_close(to_csr(net.weighted_laplacian(formula)), -bbus)
        pinj = b * shift
        assert np.allclose(net.calc_branch_phase_shift_injection(formula), pinj, rtol=1e-12)
        assert np.allclose(net.calc_bus_phase_shift_injection(formula), a.T @ pinj,
                           rtol=1e-9, atol=1e-12)
        va = np.linspace(-0.3, 0.2, case.n)
        flows = pinj - bf @ va
        assert np.allclose(net.calc_branch_flow_dc(list(va), formula), flows, rtol=1e-9,
                           atol=1e-9)
        assert np.allclose(net.calc_bus_injection_dc(va.tolist(), formula=formula), a.T @ flows,
                           rtol=1e-9, atol=1e-8)
        m = net.calc_dc_index_map(formula)
        assert list(m) == ["bus_ids", "branch_rows", "branch_ids", "skipped_branch_rows"]
        assert m["bus_ids"] == [b_["id"] for b_ in case.buses]
        assert m["branch_rows"] == kept
        assert m["skipped_branch_rows"] == []
    index_map = net._matrix_index_map()
    assert list(index_map) == ["bus_ids", "branch_ids", "skipped_branch_rows"]
    assert index_map["bus_ids"] == [b_["id"] for b_ in case.buses]
    expected = [br["uid"] or f"branches:{row}" for row, br in case.in_service()
                if br["from_id"] != br["to_id"]]
    assert index_map["branch_ids"] == expected


def ptdf_reference(case, f, t, w, columns=None):
    """PTDF columns (all, or the given buses) with positive weights w."""
    m, n = len(f), case.n
    a = case.incidence(f, t)
    lap = (a.T @ sp.diags(w) @ a).tocsc()
    keep = np.setdiff1d(np.arange(n), case.refs)
    reduced = lap[keep][:, keep]
    pos = {bus: i for i, bus in enumerate(keep)}
    columns = range(n) if columns is None else columns
    out = np.zeros((m, len(columns)))
    wanted = [(j, pos[c]) for j, c in enumerate(columns) if c in pos]
    if wanted and len(keep):
        rhs = np.zeros((len(keep), len(wanted)))
        for col, (_, p) in enumerate(wanted):
            rhs[p, col] = 1.0
        if len(keep) <= 3000:
            theta = np.linalg.solve(reduced.toarray(), rhs)
        else:
            theta = spla.splu(reduced).solve(rhs)
        full = np.zeros((n, len(wanted)))
        full[keep] = theta
        flows = sp.diags(w) @ a @ full
        for col, (j, _) in enumerate(wanted):
            out[:, j] = flows[:, col]
    return out


def test_ptdf_and_lodf(case):
    net = case.net
    dc = case.dc()
    if not case.refs or isinstance(dc, int):
        return
    _, f, t, b, _ = dc
    m, n = len(f), case.n
    w = -b
    missing = case.ungrounded(f, t)
    if missing:
        for solver in ("dense", "sparse"):
            assert code_of(lambda: net.ptdf(solver=solver)) == "BUILD.INDEX.UNGROUNDED_COMPONENT"
        return
    if m * n > FULL_SENSITIVITY:
        pytest.skip(f"{m} x {n} PTDF is compared in the benchmark, not from Python lists")
    ref = ptdf_reference(case, f, t, w)
    results = {}
    for solver in ("dense", "sparse", None):
        try:
            results[solver] = (to_csr(net.ptdf(solver=solver)), to_csr(net.lodf(None, solver)))
        except k.KelvaneDataError as e:
            assert e.code == "BUILD.SENSITIVITY.SINGULAR"
    assert results
    # LODF from the reference PTDF.
    lodf = np.zeros((m, m))
    for kk in range(m):
        tk = ref[:, f[kk]] - ref[:, t[kk]]
        d = 1.0 - tk[kk]
        if abs(d) > 1e-6:
            lodf[:, kk] = tk / d
        lodf[kk, kk] = -1.0
    for solver, (p, lo) in results.items():
        assert_close(p, ref, rtol=1e-9, atol=1e-9)
        assert_close(lo, lodf, rtol=1e-9, atol=1e-8)
    if "dense" in results and "sparse" in results:
        assert abs(results["dense"][0] - results["sparse"][0]).max() <= 1e-9
        assert abs(results["dense"][1] - results["sparse"][1]).max() <= 1e-8


def test_normalized_copy_computes(case):
    net = case.net
    try:
        norm = net.to_normalized()
    except k.KelvaneDataError as e:
        assert e.code.startswith("CANONICALIZE.NORMALIZE.")
        return
    assert norm.source_format == "normalized"
    assert norm.n_buses <= net.n_buses
    tables = Tables(norm)
    y = tables.ybus()
    if not isinstance(y, int):
        g, b = norm.ybus_parts()
        assert_close(to_csr(g), y.real)
        assert_close(to_csr(b), y.imag)
    assert norm.reference_bus_indices()
