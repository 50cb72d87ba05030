"""MATPOWER cases as MATPOWER's own power flow (PYPOWER) sees them: isolated
buses are type 4, a bus whose generators do not regulate voltage is PQ, a
closed switch joins its buses into one, a
case without generators still states its (empty) gen matrix, and a written
network keeps its admittance (3-winding transformers as stars, terminal
conductance and asymmetric charging as bus shunts)."""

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


def test_generator_that_does_not_regulate_on_a_bus_nothing_reaches():
    # Its PV bus is neither PV (the unit does not regulate) nor a PQ island
    # (MATPOWER's Jacobian is singular there): isolated, type 4.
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
    assert all(types[b] == 4 for b in pv)
    notes = [d.message for d in diagnostics]
    assert any("`kind` PV written as isolated (type 4)" in m for m in notes)
    assert any("`voltage_regulation_on` false dropped" in m for m in notes)


MICROGRID = L.TESTDATA / "cgmes" / "v2.4.15-microgrid-be"


def pypower_ybus(mpc):
    """MATPOWER's admittance matrix of a written case (isolated buses left
    out, as its power flow does), keyed by bus number pairs."""
    from pypower.ext2int import ext2int
    from pypower.makeYbus import makeYbus
    case = {"version": "2", "baseMVA": mpc["baseMVA"], "bus": mpc["bus"],
            "gen": mpc["gen"] if mpc["gen"].size else np.zeros((0, 21)),
            "branch": mpc["branch"]}
    internal = ext2int(case)
    ybus, _, _ = makeYbus(internal["baseMVA"], internal["bus"], internal["branch"])
    ids = internal["order"]["bus"]["i2e"]
    y = ybus.tocoo()
    return {(int(ids[i]), int(ids[j])): v for i, j, v in zip(y.row, y.col, y.data)}


@pytest.mark.skipif(not MICROGRID.exists(), reason="public CGMES samples not present")
def test_microgrid_as_matpower_keeps_its_admittance_and_solves_to_its_state():
    # MicroGrid BE: its 21 kV generator bus hangs off a 3-winding transformer,
    # eight lines carry conductance or asymmetric charging, and a generator
    # regulates a remote bus. Written as a star and three branches, bus
    # shunts at the line ends and the local bus's solved voltage, MATPOWER
    # builds the source's own admittance and solves back to its state.
    module = KM._parse_path(str(MICROGRID))
    network = module.as_balanced_network()
    out, diagnostics = written(module)
    mpc = matrices(out)
    notes = [d.message for d in diagnostics]
    assert any("3-winding transformer(s) written as a star bus" in m for m in notes)
    assert any("`charging` terminal conductance (g)" in m for m in notes)
    assert any("`vg` remote set point written" in m for m in notes)

    g, b = network.ybus_parts()
    index = network._matrix_index_map()["bus_ids"]
    source = {}
    for part, scale in ((g, 1), (b, 1j)):
        vals, rows, cols, _ = part
        for v, i, j in zip(vals, rows, cols):
            key = (index[i], index[j])
            source[key] = source.get(key, 0) + scale * v
    theirs = pypower_ybus(mpc)
    for key, v in source.items():
        if key[0] in {int(r[0]) for r in mpc["bus"] if r[1] == 4}:
            continue
        assert theirs.get(key, 0) == pytest.approx(v, rel=1e-9, abs=1e-9), key

    # Its 21 kV unit reached, the case solves; the remote regulator holds
    # its own bus at the voltage the source solved there.
    result, success = solve(mpc)
    assert success
    state = {bus["id"]: bus["vm"] for bus in network.buses}
    remote = [g["bus"] for g in network.generators
              if g["regulated_bus"] not in (None, g["bus"])]
    solved = {int(r[0]): r[7] for r in result["bus"]}
    assert remote and all(solved[i] == pytest.approx(state[i], abs=1e-9) for i in remote)


SPLIT = """function mpc = split
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
	1	3	0	0	0	0	1	1.02	0	230	1	1.1	0.9;
	2	1	0	0	0	0	1	1	0	230	1	1.1	0.9;
	102	1	90	30	0	0	1	1	0	230	1	1.1	0.9;
	3	1	20	5	0	0	1	1	0	230	1	1.1	0.9;
	103	1	0	0	0	0	1	1	0	230	1	1.1	0.9;
];
mpc.gen = [
	1	110	0	300	-300	1.02	100	1	300	0;
];
mpc.branch = [
	1	2	0.01	0.05	0.02	250	250	250	0	0	1	-360	360;
	1	3	0.01	0.05	0.02	250	250	250	0	0	1	-360	360;
];
%	f_bus	t_bus	psw	qsw	state	thermal_rating	status
mpc.switch = [
	2	102	0	0	1	500	1;
	3	103	0	0	1	500	0;
	102	103	0	0	0	500	1;
];
"""


def test_switches_of_a_node_breaker_case_are_read_and_merged_when_closed():
    # The load hangs off bus 2 through a closed switch: dropped, the load's
    # bus was an island MATPOWER's power flow cannot solve, and a branch of
    # x 0.0001 pu in its place is no zero impedance on a small base. Bus 102
    # is written as bus 2, the first of its group, with the load on it;
    # switches that join nothing (one out of service, one open) are the ones
    # the dropped-switch note counts.
    module = KM._parse_memory(SPLIT.encode(), "split.m")
    switches = [(s["from_id"], s["to_id"], s["closed"], s["thermal_rating"])
                for s in module.as_balanced_network().switches]
    assert switches == [(2, 102, True, 500.0), (3, 103, False, 500.0), (102, 103, False, 500.0)]
    out, diagnostics = written(module)
    mpc = matrices(out)
    assert mpc["branch"].shape[0] == 2
    buses = {int(r[0]): r for r in mpc["bus"]}
    assert 102 not in buses and buses[2][2] == 90 and buses[2][3] == 30
    notes = {d.message: d.code for d in diagnostics}
    assert notes["2 switch(es) dropped: MATPOWER has no switch table"] == \
        "EMIT.MATPOWER.RECORD_DROPPED"
    merged = [m for m, c in notes.items() if c == "EMIT.MATPOWER.VALUE_COLLAPSED"
              and "`closed` merged" in m]
    assert len(merged) == 1 and merged[0].startswith("1 switch(es): `closed` merged")
    assert any(c == "EMIT.MATPOWER.RECORD_DROPPED" and m.startswith("1 bus(es): `record` merged")
               and "102" in m for m, c in notes.items())
    assert any("thermal_rating" in m for m in notes)
    # Bus 103 is reached by nothing but the open switches: type 4.
    assert int(buses[103][1]) == 4
    _, success = solve(mpc)
    assert success


@pytest.mark.parametrize("rel", ["matpower-edge/case5_sw_nb.m", "iidm/v1.0/fictitiousSwitchRef.xml"])
def test_switched_samples_solve_in_pypower(rel):
    # case5_sw_nb joins every unit and load to its bus through mpc.switch;
    # fictitiousSwitchRef's two idle units sit on buses only open switches
    # reach (written type 4, not as PQ islands).
    path = L.TESTDATA / rel
    if not path.exists():
        pytest.skip("test case not present")
    out, _ = written(KM._parse_path(str(path)))
    _, success = solve(matrices(out))
    assert success


@pytest.mark.parametrize("row, message", [
    ("2\t102\t0\t0\t1\t500;", "malformed MATPOWER `switch` row 0: expected at least 7 columns, got 6"),
    ("-2\t102\t0\t0\t1\t500\t1;", "malformed MATPOWER `switch` row 0: `F_BUS` value -2.0 is "
                                  "outside the id range 0..2^63"),
])
def test_malformed_switch_rows_are_refused(row, message):
    text = re.sub(r"mpc\.switch = \[\n.*?\];", "mpc.switch = [\n\t" + row + "\n];", SPLIT, flags=re.S)
    with pytest.raises(k.KelvaneParseError) as info:
        KM._parse_memory(text.encode(), "split.m")
    assert message in str(info.value)
