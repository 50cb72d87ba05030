"""UCTE X-nodes beside pypowsybl: an X-node at the end of one line is a
boundary line and one between two lines a tie line, so the XIIDM and JIIDM
written from a UCTE case show pypowsybl the boundary lines and tie lines it
reads from the case itself (when pypowsybl is installed)."""

import pytest

from kelvane import _kelvane as k
from shared_data import TESTDATA

pn = pytest.importorskip("pypowsybl.network")

KM = k._KvnModule
COLUMNS = ["r", "x", "g", "b", "p0", "q0", "pairing_key", "connected"]


def _view(net):
    lines = net.get_boundary_lines()[COLUMNS].sort_index()
    ties = sorted((r.boundary_line1_id, r.boundary_line2_id)
                  for _, r in net.get_tie_lines().iterrows())
    counts = {"lines": len(net.get_lines()), "loads": len(net.get_loads()),
              "buses": len(net.get_buses())}
    return lines, ties, counts


@pytest.mark.parametrize("fmt", ["xiidm", "jiidm"])
@pytest.mark.parametrize("name", ["expectedExport.uct", "frTestGridForMerging.uct"])
def test_x_nodes_are_the_boundary_and_tie_lines_pypowsybl_reads(name, fmt, tmp_path):
    source = TESTDATA / "ucte" / name
    if not source.exists():
        pytest.skip("UCTE sample not present")
    lines, ties, counts = _view(pn.load(str(source)))
    assert len(lines) > 0
    out = KM._parse_path(str(source))._copy().sever_source()._emit_memory(fmt)
    data = out["artifacts"][0]["data"]
    path = tmp_path / f"out.{fmt}"
    path.write_text(data if isinstance(data, str) else data.decode())
    got_lines, got_ties, got_counts = _view(pn.load(str(path)))
    assert list(got_lines.index) == list(lines.index)
    for column in COLUMNS:
        if column in ("pairing_key", "connected"):
            assert list(got_lines[column]) == list(lines[column]), column
        else:
            assert list(got_lines[column]) == pytest.approx(list(lines[column]), rel=1e-9,
                                                            abs=1e-12), column
    assert got_ties == ties
    assert got_counts == counts


# Two X-node lines: XXNODE12's in service (UCTE susceptance split between
# its ends), XXNODE13's switched off (status 8) with the X-node's load in
# service.
UNPAIRED = """##C 2007.05.01
Unpaired X-node lines
##N
##ZES
ESNODE11 Node one     0 3 400.00 0.00000 0.00000 -100.00 0.00000                                                               F
ESNODE13 Node two     0 0        150.000 30.0000 0.00000 0.00000
##ZXX
XXNODE12 Xnode        1 0        50.0000 10.0000 0.00000 0.00000
XXNODE13 Xnode two    1 0        5.00000 1.00000 0.00000 0.00000
##L
ESNODE11 ESNODE13 1 0 0.5000 5.0000 10.00000   2000 Inner
ESNODE11 XXNODE12 1 0 0.9500 9.8000 294.9000   2000 Boundary
ESNODE13 XXNODE13 1 8 0.9500 9.8000 100.0000   2000 Off
"""


@pytest.mark.parametrize("fmt", ["xiidm", "jiidm"])
def test_unpaired_x_node_lines_as_pypowsybl_reads_them_with_every_change_noted(fmt, tmp_path):
    """An unpaired X-node line is the boundary line pypowsybl reads from the
    UCTE file, its whole susceptance on the network side (a UCTE reading
    splits it between the ends, so the write notes the move); the X-node's
    area, base voltage, solved voltage and a switched-off line's load state,
    which a boundary line has no place for, are named by the write's notes
    (the loss ledger finds no silent change)."""
    import loss_ledger_lib as L
    source = tmp_path / "unpaired.uct"
    source.write_text(UNPAIRED)
    lines, _, _ = _view(pn.load(str(source)))
    assert len(lines) == 2
    module = KM._parse_path(str(source))
    out = module._copy().sever_source()._emit_memory(fmt)
    data = out["artifacts"][0]["data"]
    path = tmp_path / f"out.{fmt}"
    path.write_text(data if isinstance(data, str) else bytes(data).decode())
    got, _, _ = _view(pn.load(str(path)))
    for column in ("r", "x", "g", "b", "p0", "q0"):
        assert list(got[column]) == pytest.approx(list(lines[column]), rel=1e-9, abs=1e-12), column
    notes = " ".join(d.message for d in out["diagnostics"])
    assert "shunt admittance (g, b) at their boundary end" in notes
    assert "`ESNODE11 XXNODE12 1`" in notes
    status, silent, reported, _ = L.ledger_cell(module, fmt, fmt)
    assert not silent, silent
    assert {"branches.b_fr", "branches.b_to", "buses.area", "buses.vm", "loads.in_service"} <= reported


@pytest.mark.parametrize("fmt", ["xiidm", "jiidm"])
def test_x_node_at_a_transformer_is_a_boundary_line_on_its_bus(fmt, tmp_path):
    """An X-node at the end of one transformer: pypowsybl reads its load as
    a boundary line paired by its code. The IIDM written shows it the same
    boundary line (before: a plain load, no boundary line), of no impedance
    on the X-node's bus where pypowsybl puts 0.05 ohm to a fictitious node
    of its own, and Kelvane reads it back as the bus and load it wrote."""
    source = TESTDATA / "ucte" / "xNodeTransformer.uct"
    if not source.exists():
        pytest.skip("UCTE sample not present")
    lines, _, counts = _view(pn.load(str(source)))
    module = KM._parse_path(str(source))
    data = module._copy().sever_source()._emit_memory(fmt)["artifacts"][0]["data"]
    path = tmp_path / f"out.{fmt}"
    path.write_text(data if isinstance(data, str) else data.decode())
    got_lines, _, got_counts = _view(pn.load(str(path)))
    assert len(got_lines) == len(lines) == 1
    for column in ("p0", "q0", "pairing_key", "connected", "r", "g", "b"):
        assert list(got_lines[column]) == list(lines[column]), column
    assert got_lines["x"].iloc[0] == 0.0
    assert got_counts["loads"] == counts["loads"] == 1
    ours, back = module.as_balanced_network(), KM._parse_path(str(path)).as_balanced_network()
    assert (back.n_buses, back.n_branches, len(back.loads)) == (ours.n_buses, ours.n_branches, 2)


@pytest.mark.parametrize("via", [None, "xiidm"])
def test_x_node_at_a_transformer_written_as_cgmes_is_a_boundary_line(via, tmp_path):
    """The same X-node written as CGMES (from the UCTE case, or from its
    XIIDM, whose boundary line of no impedance reads onto its own bus): its
    injection was an EquivalentInjection on the X-node's own node, which
    pypowsybl reads as a generator of -3.967 MW while the note said a
    boundary line was written. Now a line of no impedance joins the X-node to
    a boundary node holding the injection, and pypowsybl reads the boundary
    line, paired by its code."""
    import powsybl_referee as referee
    source = TESTDATA / "ucte" / "xNodeTransformer.uct"
    if not source.exists():
        pytest.skip("UCTE sample not present")
    lines, _, counts = _view(pn.load(str(source)))
    module = KM._parse_path(str(source))
    if via:
        data = module._copy().sever_source()._emit_memory(via)["artifacts"][0]["data"]
        path = tmp_path / f"case.{via}"
        path.write_text(data if isinstance(data, str) else data.decode())
        module = KM._parse_path(str(path))
    target = referee.write_with_kelvane(module, "cgmes", tmp_path / "x")
    loaded = pn.load(str(target))
    got_lines, _, got_counts = _view(loaded)
    assert len(got_lines) == len(lines) == 1
    for column in ("p0", "q0", "pairing_key", "connected", "r", "g", "b"):
        assert list(got_lines[column]) == list(lines[column]), column
    assert got_lines["x"].iloc[0] == 0.0
    assert len(loaded.get_generators()) == 0
    assert (got_counts["loads"], got_counts["buses"]) == (counts["loads"], counts["buses"])
    notes = [d.message for d in module._copy().sever_source()._emit_memory("cgmes")["diagnostics"]]
    assert any("`boundary_line/XXXXXX11 boundary` of no impedance is written as a line of no "
               "impedance from its bus to a boundary point" in m for m in notes)
    assert not any("balanced bus 3" in m or "bus 3" in m for m in notes)


# An X-node between two lines holding a load and generation: pypowsybl reads
# a tie line whose halves each state the whole injection, which its load
# flow leaves out.
TIE_WITH_INJECTION = """##C 2007.05.01
Tie line at an X-node with an injection
##N
##ZES
ESNODE11 Node one     0 3 400.00 0.00000 0.00000 -100.00 0.00000                                                               F
ESNODE13 Node two     0 0        150.000 30.0000 0.00000 0.00000
##ZFR
FNODE211 Node fr      0 2 400.00 0.00000 0.00000 -200.00 0.00000 -9999.0 9999.00 9999.00 -9999.0
FNODE212 Node fr2     0 0        100.000 20.0000 0.00000 0.00000
##ZXX
XXNODE12 Xnode        1 {xtype} 50.0000 10.0000 -20.000 -5.0000
##L
ESNODE11 ESNODE13 1 0 0.5000 5.0000 10.00000   2000 Inner
ESNODE11 XXNODE12 1 0 0.9500 9.8000 294.9000   2000 Half1
FNODE211 XXNODE12 1 0 0.8500 8.8000 194.9000   2000 Half2
FNODE211 FNODE212 1 0 0.5000 5.0000 10.00000   2000 InnerFR
"""


@pytest.mark.parametrize("xtype", ["0       ", "2 405.00"])
def test_x_node_with_an_injection_between_two_lines_is_the_tie_line_pypowsybl_reads(
        xtype, tmp_path):
    """Before, the X-node was a bus with a 50 MW load and a 20 MW unit, so
    every target lacked the tie line and solved FNODE211 0.0073 degrees off
    pypowsybl's reading of the file; now the halves state the injection and
    every rewrite solves as pypowsybl's reading does, and a UCTE rewrite
    gives the X-node its injection back. A CGMES write gave both halves p0
    0 (the X-node's empty load as the injection at the boundary node); now
    each half's set points are an injection of its own model there."""
    import powsybl_referee as referee
    source = tmp_path / "tie.uct"
    source.write_text(TIE_WITH_INJECTION.format(xtype=xtype))
    ref = pn.load(str(source))
    lines, ties, _ = _view(ref)
    assert len(ties) == 1 and list(lines["p0"]) == [50.0, 50.0]
    converged, solved = referee.solve(ref, read_slack=False)
    assert converged
    module = KM._parse_path(str(source))
    net = module.as_balanced_network()
    d = net.detailed_connectivity
    assert len(d["tie_lines"]) == 1
    for half in d["boundary_lines"]:
        assert (half["active_power_setpoint_mw"], half["reactive_power_setpoint_mvar"]) == (50, 10)
        assert half["generation"]["target_active_power_mw"] == 20.0
        assert half.get("calculation_generator") is None
    # The X-node's calculation bus holds no injection.
    x = next(b for b in net.buses if b.get("uid") == "XXNODE12")
    assert x["kind"] == "PQ"
    assert [(l["p"], l["q"]) for l in net.loads if l["bus"] == x["id"]] == [(0.0, 0.0)]
    assert not [g for g in net.generators if g["bus"] == x["id"]]
    assert any("X-node(s) between two lines hold a load or generation" in d.message
               and "XXNODE12" in d.message for d in module.diagnostics)
    notes = {}
    for fmt in ("xiidm", "cgmes", "ucte"):
        target = referee.write_with_kelvane(module, fmt, tmp_path / "out",
                                            notes.setdefault(fmt, []))
        back = pn.load(str(target))
        ok, got = referee.solve(back, read_slack=False)
        dv, dtheta, _ = referee.voltage_difference(solved, got)
        assert ok and dv <= 1e-4 and dtheta <= 0.01, (fmt, dv, dtheta)
        got_lines, got_ties, _ = _view(back)
        assert len(got_ties) == 1, fmt
        assert list(got_lines["p0"]) == [50.0, 50.0], fmt
        assert list(got_lines["q0"]) == [10.0, 10.0], fmt
    # CGMES: each half's set points are an EquivalentInjection of its own
    # model at the boundary node, which cannot also carry its generation.
    assert any("2 tie line half(s) state generation" in m and "`boundary_line/ESNODE11 XXNODE12 1`"
               in m for _, m in notes["cgmes"])
    back = KM._parse_path(str(tmp_path / "out.cgmes.zip")).as_balanced_network()
    assert [(b["active_power_setpoint_mw"], b["reactive_power_setpoint_mvar"])
            for b in back.detailed_connectivity["boundary_lines"]] == [(50, 10)] * 2
    x_node = next(l for l in target.read_text().splitlines() if l.startswith("XXNODE12"))
    assert [float(v) for v in x_node[33:64].split()] == [50.0, 10.0, -20.0, -5.0]


def test_x_node_tie_line_with_both_halves_on_one_bus_written_as_cgmes(tmp_path):
    """Both halves from one bus lie in one CGMES model, where an injection
    for each half would read back as two loads of 50 MW on the X-node (a
    reader pairs halves across models only): the X-node's empty load stays
    the one injection there, the network reads back as written, and the
    write names the tie line no reader finds."""
    import powsybl_referee as referee
    source = tmp_path / "same.uct"
    source.write_text(TIE_WITH_INJECTION.format(xtype="0       ").replace(
        "FNODE211 XXNODE12 1 0 0.8500", "ESNODE11 XXNODE12 2 0 0.8500"))
    module = KM._parse_path(str(source))
    notes = []
    target = referee.write_with_kelvane(module, "cgmes", tmp_path / "out", notes)
    assert any("`boundary_line/ESNODE11 XXNODE12 2` is written as its line to a boundary point"
               in m and "with load `load/XXNODE12` as the EquivalentInjection" in m
               for _, m in notes)
    # pypowsybl reads two unpaired boundary lines, as the write says.
    assert any("1 tie line(s) have their two halves in one model" in m for _, m in notes)
    assert any("2 tie line half(s) state generation" in m for _, m in notes)
    assert len(pn.load(str(target)).get_tie_lines()) == 0
    back = KM._parse_path(str(target)).as_balanced_network()
    assert sorted((l["p"], l["q"]) for l in back.loads) == [(0, 0), (100, 20), (150, 30)]


# X-nodes of several lines and busbar couplers. XXNODE11 is the X-node; the
# ends listed are (node, status, r, x, b) of the lines and couplers to it:
# status 8 a line switched off, 2 and 7 a coupler closed and open.
X_NODE_CASE = """##C 2007.05.01
X-node with several ends
##N
##ZBE
BBBBBB11 Node be1     0 3 400.00 0.00000 0.00000 -100.00 0.00000 -9999.0 9999.00 9999.00 -9999.0
BBBBBB12 Node be2     0 0        50.0000 10.0000 0.00000 0.00000
##ZFR
FFFFFF11 Node fr1     0 2 400.00 0.00000 0.00000 -100.00 0.00000 -9999.0 9999.00 9999.00 -9999.0
FFFFFF12 Node fr2     0 0        50.0000 10.0000 0.00000 0.00000
##ZXX
XXNODE11 Xnode        1 0        5.00000 1.00000 0.00000 0.00000
##L
BBBBBB11 BBBBBB12 1 0 0.5000 5.0000 10.00000   2000 InnerBE
FFFFFF11 FFFFFF12 1 0 0.5000 5.0000 10.00000   2000 InnerFR
"""
LINES = {"BBBBBB11": (0.9, 9.0, 100.0), "FFFFFF11": (1.0, 10.0, 110.0),
         "BBBBBB12": (1.1, 11.0, 120.0), "FFFFFF12": (1.2, 12.0, 130.0)}


def _x_node_case(path, ends):
    text = X_NODE_CASE
    for node, status in ends:
        r, x, b = (0.0, 0.0, 0.0) if status in "27" else LINES[node]
        text += f"{node} XXNODE11 1 {status} {r:6.4f} {x:6.3f} {b:8.4f}   2000 E{node[-2:]}\n"
    path.write_text(text)
    return path


def _boundary_rows(net):
    """Each boundary line pypowsybl reads, by its impedance (a CGMES reading
    names it by its mRID): set points, connection, pairing key, whether it
    is a tie line half."""
    halves = set()
    for _, t in net.get_tie_lines().iterrows():
        halves |= {t.boundary_line1_id, t.boundary_line2_id}
    lines = net.get_boundary_lines()
    return sorted((round(r.r, 6), round(r.x, 6), round(r.b * 1e6, 4), r.p0, r.q0,
                   bool(r.connected), r.pairing_key, i in halves) for i, r in lines.iterrows())


@pytest.mark.parametrize("ends, n_lines, n_ties", [
    # Four lines, two switched off (the two closed from either side, or
    # from one): the closed two are the tie line, the others unpaired.
    ([("BBBBBB11", "0"), ("FFFFFF11", "0"), ("BBBBBB12", "8"), ("FFFFFF12", "8")], 4, 1),
    ([("BBBBBB11", "0"), ("FFFFFF11", "8"), ("BBBBBB12", "0"), ("FFFFFF12", "8")], 4, 1),
    # One closed, or none: no tie line.
    ([("BBBBBB11", "0"), ("FFFFFF11", "8"), ("BBBBBB12", "8"), ("FFFFFF12", "8")], 4, 0),
    ([("BBBBBB11", "0"), ("FFFFFF11", "8"), ("BBBBBB12", "8")], 3, 0),
    ([("BBBBBB11", "8"), ("FFFFFF11", "8"), ("BBBBBB12", "8"), ("FFFFFF12", "8")], 4, 0),
    # A coupler to the X-node is a boundary line of no impedance.
    ([("BBBBBB12", "2"), ("FFFFFF11", "0")], 2, 1),
    ([("BBBBBB12", "7"), ("FFFFFF11", "0")], 2, 1),
    ([("BBBBBB12", "2")], 1, 0),
])
def test_x_node_of_several_lines_and_couplers_as_pypowsybl_reads_it(ends, n_lines, n_ties,
                                                                  tmp_path):
    """Before, an X-node at three lines or more, or at a coupler, stayed a
    bus: written as XIIDM its boundary lines were plain lines (and a coupler
    a switch, its boundary line lost), and written as CGMES all its lines
    met at one boundary node, where pypowsybl pairs others than it pairs in
    the UCTE file (or, for a coupler's tie line, the write failed). Now the
    XIIDM shows pypowsybl the boundary and tie lines it reads from the UCTE
    file; the CGMES the same, each unpaired line at a boundary node of its
    own named after it, which the write names (as a changed pairing key),
    and a coupler as a line of no impedance, also named."""
    import powsybl_referee as referee
    source = _x_node_case(tmp_path / "x.uct", ends)
    ref = pn.load(str(source))
    rows = _boundary_rows(ref)
    assert (len(rows), len(ref.get_tie_lines())) == (n_lines, n_ties)
    module = KM._parse_path(str(source))
    d = module.as_balanced_network().detailed_connectivity
    assert (len(d["boundary_lines"]), len(d["tie_lines"])) == (n_lines, n_ties)
    for fmt in ("xiidm", "cgmes", "ucte"):
        notes = []
        target = referee.write_with_kelvane(module, fmt, tmp_path / "out", notes)
        got = _boundary_rows(pn.load(str(target)))
        moved = [m for _, m in notes if "boundary node of its own" in m]
        if fmt != "cgmes":
            assert got == rows, fmt
            continue
        want = rows
        if any("have their two halves in one model" in m for _, m in notes):
            # Both halves from one model's side: a CGMES reader pairs
            # across models only, as the write says (their set points not
            # written).
            want = [r[:3] + ((0.0, 0.0) if r[7] else r[3:5]) + r[5:7] + (False,) for r in rows]
        # Only the pairing keys of the lines written at nodes of their own
        # differ, each named.
        assert [r[:6] + r[7:] for r in got] == [r[:6] + r[7:] for r in want]
        renamed = [g[6] for g, r in zip(got, want) if g[6] != r[6]]
        assert all(name in moved[0] for name in renamed) if renamed else not moved
        if any(s in "27" for _, s in ends):
            assert any("busbar coupler(s) to a boundary point" in m for _, m in notes)
