"""Dense PTDF and LODF against a LAPACK solve of the same system (numpy),
on a few public cases: indefinite ones (series-compensated lines), a
definite one, and a radial feeder whose answer is exact."""

import os
from pathlib import Path

import pytest

np = pytest.importorskip("numpy")

from kelvane import _kelvane as k  # noqa: E402

TESTDATA = Path(os.environ.get("KELVANE_TESTDATA",
                               Path(__file__).resolve().parents[2].parent / "shared" / "testdata"))


def case(name):
    path = TESTDATA / "matpower" / f"{name}.m"
    if not path.exists():
        pytest.skip(f"{name} not present")
    return k._KvnModule._parse_path(str(path)).as_balanced_network()


def dense(t):
    vals, rows, cols, shape = t
    out = np.zeros(shape)
    out[np.asarray(rows, dtype=np.int64), np.asarray(cols, dtype=np.int64)] = vals
    return out


def reference(net):
    """PTDF by one LAPACK solve with the branch flow rows as right-hand
    sides, and the LODF from it with its transfer denominators."""
    bf = dense(net.calc_branch_flow_matrix())
    bbus = dense(net.calc_bus_susceptance_matrix())
    m, n = bf.shape
    refs = [i for i, b in enumerate(net.buses) if b["kind"] == "REF"]
    keep = np.setdiff1d(np.arange(n), refs)
    ptdf = np.zeros((m, n))
    ptdf[:, keep] = np.linalg.solve(bbus[np.ix_(keep, keep)], bf[:, keep].T).T
    inc = dense(net.calc_incidence_matrix())  # +1 at the from bus, -1 at the to bus
    f, t = inc.argmax(axis=1), inc.argmin(axis=1)
    transfer = ptdf[:, f] - ptdf[:, t]
    return ptdf, transfer, 1.0 - np.diag(transfer)


# case_ACTIVSg500 and case1354pegase are large enough for the dense path to
# build its rows from the inverse of the grounded matrix.
@pytest.mark.parametrize("name", ["case145", "case60nordic", "case300", "case118",
                                  "case_ACTIVSg500", "case1354pegase"])
def test_dense_path_matches_lapack(name):
    net = case(name)
    ptdf, transfer, d = reference(net)
    ours = dense(net.ptdf(solver="dense"))
    assert ours.shape == ptdf.shape
    assert np.abs(ours - ptdf).max() <= 1e-11 * max(1.0, np.abs(ptdf).max())
    lodf = dense(net.lodf(solver="dense"))
    meshed = np.abs(d) > 1e-6
    ref = transfer[:, meshed] / d[meshed]
    ref[np.abs(ref) <= 1e-12] = 0.0
    np.fill_diagonal(lodf, 0.0)
    got = lodf[:, meshed]
    got[np.flatnonzero(meshed), np.arange(meshed.sum())] = 0.0
    ref[np.flatnonzero(meshed), np.arange(meshed.sum())] = 0.0
    assert np.abs(got - ref).max() <= 1e-11 * max(1.0, np.abs(ref).max())
    assert not lodf[:, ~meshed].any()


def test_radial_feeder_is_exact():
    net = case("case141")
    for solver in ("dense", "sparse"):
        ptdf = dense(net.ptdf(solver=solver))
        assert set(np.unique(ptdf)) <= {-1.0, 0.0, 1.0}
        assert (dense(net.lodf(solver=solver)) == -np.eye(ptdf.shape[0])).all()
    ref, _, _ = reference(net)
    assert np.abs(ptdf - ref).max() < 1e-9
