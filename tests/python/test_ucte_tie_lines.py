"""Tie lines written to UCTE as two lines meeting at an X-node, which a
UCTE reading (Kelvane's and pypowsybl's) takes as the tie line again."""

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule

NETWORK = """<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_18" id="ties" caseDate="2024-01-01T00:00:00.000Z" forecastDistance="0" sourceFormat="test" minimumValidationLevel="STEADY_STATE_HYPOTHESIS">
  <iidm:substation id="S1" country="FR">
    <iidm:voltageLevel id="VL1" nominalV="380.0" topologyKind="BUS_BREAKER">
      <iidm:busBreakerTopology><iidm:bus id="B1" v="400.0" angle="0.0"/></iidm:busBreakerTopology>
      <iidm:generator id="G" energySource="OTHER" minP="0" maxP="500" targetP="100" targetV="400" targetQ="0" voltageRegulatorOn="true" bus="B1" connectableBus="B1">
        <iidm:minMaxReactiveLimits minQ="-500" maxQ="500"/>
      </iidm:generator>
      <iidm:boundaryLine id="H1" p0="{p0}" q0="0.0" r="1.5" x="20.0" g="0.0" b="1.93E-4" bus="B1" connectableBus="B1" pairingKey="{key}"/>
    </iidm:voltageLevel>
  </iidm:substation>
  <iidm:substation id="S2" country="BE">
    <iidm:voltageLevel id="VL2" nominalV="380.0" topologyKind="BUS_BREAKER">
      <iidm:busBreakerTopology><iidm:bus id="B2" v="398.0" angle="-1.0"/></iidm:busBreakerTopology>
      <iidm:load id="L" loadType="UNDEFINED" p0="100" q0="10" bus="B2" connectableBus="B2"/>
      <iidm:boundaryLine id="H2" p0="{p0b}" q0="0.0" r="0.5" x="13.0" g="0.0" b="1.0E-4" bus="B2" connectableBus="B2" pairingKey="{key}"/>
    </iidm:voltageLevel>
  </iidm:substation>
  <iidm:tieLine id="TL" boundaryLineId1="H1" boundaryLineId2="H2"/>
</iidm:network>
"""


def _write_ucte(src, path, notes=None):
    out = KM._parse_path(str(src))._emit_memory("ucte")
    data = out["artifacts"][0]["data"]
    path.write_text(data if isinstance(data, str) else data.decode())
    if notes is not None:
        notes.extend(d.message for d in out["diagnostics"])
    return path.read_text()


def _ucte(tmp_path, key, p0=0.0, p0b=0.0, notes=None):
    src = tmp_path / "ties.xiidm"
    src.write_text(NETWORK.format(key=key, p0=p0, p0b=p0b))
    path = tmp_path / "ties.uct"
    return path, _write_ucte(src, path, notes)


def _detail(path):
    return KM._parse_path(str(path)).as_balanced_network().detailed_connectivity or {}


@pytest.mark.parametrize("key, code", [
    ("XKEY__11", "XKEY__11"),  # an X-node code names the node
    ("XNODE1", None),          # another key: a generated X code
])
def test_tie_line_written_as_two_lines_at_an_x_node(tmp_path, key, code):
    path, text = _ucte(tmp_path, key)
    lines = text.split("##L\n")[1].split("##T\n")[0].splitlines()
    assert len(lines) == 2
    x_codes = {l[9:17] for l in lines}
    assert len(x_codes) == 1
    x = x_codes.pop()
    assert x.startswith("X")
    if code is not None:
        assert x == code
    # Each half on its own boundary line's ohms and microsiemens.
    fields = sorted(tuple(float(v) for v in l[22:].split()[:3]) for l in lines)
    assert fields == [(0.5, 13.0, 100.0), (1.5, 20.0, 193.0)]
    d = _detail(path)
    assert len(d["tie_lines"]) == 1
    halves = sorted((b["resistance_ohm"], b["reactance_ohm"], b["susceptance_siemens"])
                    for b in d["boundary_lines"])
    assert [v for h in halves for v in h] == pytest.approx([0.5, 13.0, 1e-4, 1.5, 20.0, 1.93e-4])


@pytest.mark.parametrize("p0, p0b, dropped", [
    # Set points on one half, or on both that do not cancel: the X-node
    # holds none all the same, and the halves' own are named as not written.
    (10.0, 0.0, ["H1"]),
    (10.0, 5.0, ["H1", "H2"]),
    # The two models' sides of one exchange cancel.
    (10.0, -10.0, ["H1", "H2"]),
])
def test_tie_line_with_set_points(tmp_path, p0, p0b, dropped):
    notes = []
    path, text = _ucte(tmp_path, "XKEY__11", p0=p0, p0b=p0b, notes=notes)
    lines = text.split("##L\n")[1].split("##T\n")[0].splitlines()
    assert len(lines) == 2 and all(l[9:17] == "XKEY__11" for l in lines)
    x_node = next(l for l in text.splitlines() if l.startswith("XKEY__11"))
    assert [float(v) for v in x_node[33:].split()[:4]] == [0.0] * 4
    note = next(n for n in notes if "`p0, q0` dropped" in n)
    assert note.startswith(f"{len(dropped)} boundary line(s)")
    assert all(h in note for h in dropped)
    assert len(_detail(path)["tie_lines"]) == 1


def test_tie_line_halves_with_the_same_set_points_write_them_at_the_x_node(tmp_path):
    """A UCTE reading gives the X-node's injection to both halves whole, so
    halves of one set point keep it (before: the X-node held none and both
    halves read back as 0, with a note)."""
    notes = []
    path, text = _ucte(tmp_path, "XKEY__11", p0=10.0, p0b=10.0, notes=notes)
    x_node = next(l for l in text.splitlines() if l.startswith("XKEY__11"))
    assert [float(v) for v in x_node[33:].split()[:2]] == [10.0, 0.0]
    assert not any("`p0, q0` dropped" in n for n in notes)
    halves = _detail(path)["boundary_lines"]
    assert [h["active_power_setpoint_mw"] for h in halves] == [10.0, 10.0]


def test_pypowsybl_solves_tie_lines_with_set_points_alike(tmp_path):
    """A load flow of a paired tie line leaves its halves' set points out, so
    the halves at an X-node without an injection are the same network."""
    pn = pytest.importorskip("pypowsybl.network")
    import powsybl_referee as ref
    source = pn.create_eurostag_tutorial_example1_with_tie_lines_and_areas()
    halves = source.get_dangling_lines()
    source.update_dangling_lines(id=list(halves.index), p0=[100.0, -30.0, 50.0, 7.0],
                                 q0=[20.0, 10.0, -5.0, 3.0])
    src = tmp_path / "eurostag.xiidm"
    source.save(str(src), "XIIDM")
    path = tmp_path / "eurostag.uct"
    notes = []
    _write_ucte(src, path, notes)
    assert any(n.startswith("4 boundary line(s): `p0, q0` dropped") for n in notes)
    solved = []
    for p in (src, path):
        n = pn.load(str(p))
        assert len(n.get_tie_lines()) == 2
        converged, voltages = ref.solve(n, read_slack=False)
        assert converged
        solved.append(voltages)
    # Within what UCTE's fixed columns keep of the source.
    dv, dtheta, _ = ref.voltage_difference(*solved)
    assert dv <= 1e-4 and dtheta <= 0.01


def test_pypowsybl_reads_the_factory_tie_lines_back(tmp_path):
    pn = pytest.importorskip("pypowsybl.network")
    source = pn.create_eurostag_tutorial_example1_with_tie_lines_and_areas()
    src = tmp_path / "eurostag.xiidm"
    source.save(str(src), "XIIDM")
    path = tmp_path / "eurostag.uct"
    text = _write_ucte(src, path)
    back = pn.load(str(path))
    assert len(back.get_tie_lines()) == len(source.get_tie_lines()) == 2
    assert len(_detail(path)["tie_lines"]) == 2
    # The X-node's voltage is the boundary's the source solved (a half's
    # shunt admittance at its network end).
    boundary = source.get_dangling_lines(all_attributes=True)["boundary_v_mag"]
    x_nodes = [l for l in text.splitlines() if l.startswith("X")]
    assert len(x_nodes) == 2
    for line in x_nodes:
        assert float(line[26:32]) == pytest.approx(boundary.iloc[0], abs=0.01)
