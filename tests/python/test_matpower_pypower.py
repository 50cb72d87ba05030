"""MATPOWER cases as MATPOWER's own power flow (PYPOWER) sees them: isolated
buses are type 4, a bus whose generators do not regulate voltage is PQ, and
a case without generators still states its (empty) gen matrix."""

import re

import pytest

from kelvane import _kelvane as k

import loss_ledger_lib as L

np = pytest.importorskip("numpy")
pypower = pytest.importorskip("pypower.api")

KM = k._KvnModule
CASE9 = L.TESTDATA / "matpower" / "case9.m"


def matrices(text):
    """The numeric matrices of a MATPOWER case text, as MATPOWER's loadcase
    takes them (a missing matrix is absent)."""
    out = {"baseMVA": float(re.search(r"mpc\.baseMVA = ([^;]+);", text).group(1))}
    for name, body in re.findall(r"mpc\.(\w+) = \[\n(.*?)\];", text, re.S):
        rows = [[float(v) for v in line.strip().rstrip(";").split("\t") if v]
                for line in body.splitlines() if line.strip()]
        out[name] = np.array(rows, dtype=float) if rows else np.zeros((0, 0))
    return out


def written(module):
    out = module._copy().sever_source()._emit_memory("matpower")
    text = out["artifacts"][0]["data"]
    return (text if isinstance(text, str) else text.decode()), out["diagnostics"]


def solve(mpc):
    opt = pypower.ppoption(VERBOSE=0, OUT_ALL=0)
    case = {k: mpc[k] for k in ("baseMVA", "bus", "gen", "branch")}
    case["version"] = "2"
    result, success = pypower.runpf(case, opt)
    return result, success


@pytest.mark.skipif(not CASE9.exists(), reason="public MATPOWER cases not present")
def test_isolated_bus_written_type_4_and_the_case_solves():
    text = CASE9.read_text()
    text = text.replace("mpc.bus = [\n", "mpc.bus = [\n\t10\t1\t5\t0\t0\t0\t1\t1\t0\t345\t1\t1.1\t0.9;\n")
    module = KM._parse_memory(text.encode(), "case9.m")
    out, diagnostics = written(module)
    mpc = matrices(out)
    assert mpc["bus"][0, :2].tolist() == [10, 4]
    notes = [d.message for d in diagnostics]
    assert any("`kind` PQ written as isolated (type 4)" in m and "(first: 10)" in m for m in notes)
    _, success = solve(mpc)
    assert success


@pytest.mark.skipif(not CASE9.exists(), reason="public MATPOWER cases not present")
def test_case_without_generators_states_an_empty_gen_matrix():
    text = re.sub(r"mpc\.gen = \[.*?\];\n", "", CASE9.read_text(), flags=re.S)
    text = re.sub(r"mpc\.gencost = \[.*?\];\n", "", text, flags=re.S)
    module = KM._parse_memory(text.encode(), "case9.m")
    assert module.as_balanced_network().n_generators == 0
    out, _ = written(module)
    assert "mpc.gen = [\n];\n" in out
    assert matrices(out)["gen"].shape[0] == 0
    # It reads back as the same empty table.
    assert KM._parse_memory(out.encode(), "case.m").as_balanced_network().n_generators == 0


def test_generator_that_does_not_regulate_leaves_its_bus_pq():
    path = L.TESTDATA / "iidm" / "json" / "fictitiousSwitchRef.jiidm"
    if not path.exists():
        pytest.skip("public IIDM samples not present")
    module = KM._parse_path(str(path))
    network = module.as_balanced_network()
    kinds = {b["id"]: b["kind"] for b in network.buses}
    still = {g["bus"] for g in network.generators if not g["voltage_regulation_on"]}
    regulating = {g["bus"] for g in network.generators if g["voltage_regulation_on"]}
    pv = [b for b in still - regulating if kinds[b] == "PV"]
    assert pv
    out, diagnostics = written(module)
    types = {int(r[0]): int(r[1]) for r in matrices(out)["bus"]}
    assert all(types[b] == 1 for b in pv)
    notes = [d.message for d in diagnostics]
    assert any("`kind` PV written as PQ (type 1)" in m for m in notes)
    assert any("`voltage_regulation_on` false dropped" in m for m in notes)
