"""IIDM, PSS/E and UCTE outputs beside pypowsybl: each written file is one
pypowsybl loads, with the source's elements (when pypowsybl is installed),
and Kelvane reads its own output back."""

import re
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from kelvane import _kelvane as k

import powsybl_referee as referee

KM = k._KvnModule


def _source(rel):
    path = referee.TESTDATA / rel
    if not path.exists():
        pytest.skip("test case not present")
    return path


def _written(module, fmt):
    data = module._copy().sever_source()._emit_memory(fmt)["artifacts"][0]["data"]
    return data if isinstance(data, str) else bytes(data).decode()


@pytest.mark.parametrize("fmt", ["psse", "psse35"])
def test_unit_without_set_point_gets_a_positive_vs(fmt):
    """Generators that do not regulate and state targetV 0 (CB, CC) are
    written with their bus voltage as VS, with a note; PSS/E tools refuse a
    VS of 0."""
    module = KM._parse_path(str(_source("iidm/v1.0/fictitiousSwitchRef.xml")))
    text = _written(module, fmt)
    section = text.split("BEGIN GENERATOR DATA")[1].split("\n0 /")[0].strip().splitlines()
    assert len(section) == 3
    assert all(float(line.split(",")[6]) > 0.0 for line in section)
    out = module._copy().sever_source()._emit_memory(fmt)
    notes = [str(d) for d in out["diagnostics"]]
    assert any("`vg` written as its bus voltage" in n and "CB, CC" in n for n in notes), notes


def _connectables_by_node(xml):
    """{(voltage level, node): [connectable ids]} and the internal
    connections of each level, of a node-breaker XIIDM text."""
    held, joined = {}, {}
    root = ET.fromstring(xml)
    for vl in root.findall(".//{*}voltageLevel"):
        vid = vl.get("id")
        topo = vl.find("{*}nodeBreakerTopology")
        if topo is None:
            continue
        joined[vid] = {(int(c.get("node1")), int(c.get("node2"))) for c in topo.findall("{*}internalConnection")}
        for bb in topo.findall("{*}busbarSection"):
            held.setdefault((vid, int(bb.get("node"))), []).append(bb.get("id"))
        for el in vl:
            if el.get("node") is not None:
                held.setdefault((vid, int(el.get("node"))), []).append(el.get("id"))
    for el in root.iter():
        for side in ("1", "2", "3"):
            if el.get("node" + side) is not None and el.get("voltageLevelId" + side):
                held.setdefault((el.get("voltageLevelId" + side), int(el.get("node" + side))),
                                []).append(el.get("id"))
    return held, joined


def test_equipment_without_terminal_record_gets_its_own_node():
    """A RAW 35 case with substation data whose converter stations and
    three-winding transformer state no terminal record: each stands on a
    node of its own, joined to its bus's node (before: the stations shared
    the busbar nodes 1 and 4, which IIDM refuses)."""
    module = KM._parse_path(str(Path(__file__).resolve().parents[2] / "fuzz/corpus/psse/nodebreaker35.raw"))
    held, joined = _connectables_by_node(_written(module, "xiidm"))
    shared = {k: v for k, v in held.items() if len(v) > 1}
    assert not shared, shared
    station = next(k for k, v in held.items() if v == ["1-4-converter1"])
    assert any(station[1] in pair for pair in joined[station[0]])


pn = pytest.importorskip("pypowsybl.network")

# Sources whose every IIDM, PSS/E and UCTE output pypowsybl must load.
WRITE_CASES = ["iidm/v1.0/fictitiousSwitchRef.xml", "iidm/json/fictitiousSwitchRef.jiidm"]


@pytest.mark.parametrize("rel", WRITE_CASES)
def test_written_files_load_in_pypowsybl(rel, tmp_path):
    rec = referee.survey(rel, _source(rel), tmp_path, formats=("xiidm", "jiidm", "psse35", "psse", "ucte"),
                         solved=False)
    assert "read_error" not in rec, rec.get("read_error")
    for fmt, w in rec["writes"].items():
        assert "write_error" not in w, (fmt, w["write_error"])
        assert "refused" not in w, (fmt, w["refused"])
        if fmt in ("psse35", "psse"):
            assert w["read_back"] is True, (fmt, w["read_back"])
            assert w["counts"]["generators"] == rec["ref"]["counts"]["generators"], fmt


def _ends_without_bus(net):
    """(element, side) of every end pypowsybl leaves without a bus."""
    out = []
    for frame in (net.get_lines(), net.get_2_windings_transformers()):
        out += [(i, s) for i, r in frame.iterrows() for s in "12" if not r[f"bus{s}_id"]]
    for frame in (net.get_loads(), net.get_generators(), net.get_shunt_compensators(),
                  net.get_static_var_compensators(), net.get_lcc_converter_stations(),
                  net.get_vsc_converter_stations(attributes=["bus_id"])):
        out += [(i, "") for i, r in frame.iterrows() if not r["bus_id"]]
    return out


@pytest.mark.parametrize("maker", ["create_metrix_tutorial_six_buses_network",
                                   "create_four_substations_node_breaker_network"])
def test_psse_substation_case_written_as_iidm_loads_in_pypowsybl(maker, tmp_path):
    """pypowsybl's node-breaker networks saved as RAW 35 (substation data):
    the XIIDM, JIIDM and CGMES written from them load in pypowsybl with the
    source's elements, buses and values, the four-substation network's
    FACTS device as its static var compensator (before: "an equipment ...
    is already connected to node 15"; the FACTS device lost), and every
    element end on a bus (before, in CGMES: the transformers, converter
    stations and FACTS device, which name no terminal of the substation
    data the writer looks up, stood on nodes of their own, joined to no
    switch: 6 and 8 buses against 5 and 6, and those ends without one)."""
    raw = tmp_path / "case.raw"
    getattr(pn, maker)().save(str(raw), format="PSS/E")
    rec = referee.survey(maker, raw, tmp_path, formats=("xiidm", "jiidm", "cgmes"), solved=False)
    for fmt, w in rec["writes"].items():
        assert "refused" not in w, (fmt, w["refused"])
        assert referee.reads_back(rec, w), (fmt, w["read_back"])
        assert not w["count_diff"], (fmt, w["count_diff"])
        assert w["agree"] == w["compared"], (fmt, w["worst"][:5])
    written = pn.load(str(tmp_path / f"{maker}.cgmes.zip"))
    assert not _ends_without_bus(written)
    # Every converter's capability curve has two points (the metrix links have
    # no active power range: both points had stood at 0 MW, which pypowsybl
    # refuses: "points size should be >= 2").
    written.get_vsc_converter_stations(all_attributes=True)


def _hvdc_links(net):
    """pypowsybl's HVDC lines as (station kinds, mode, set point, nominal V, r)."""
    lcc = set(net.get_lcc_converter_stations().index)
    kind = lambda station: "lcc" if station in lcc else "vsc"
    return sorted(((kind(h.converter_station1_id), kind(h.converter_station2_id)),
                   h.converters_mode, round(h.target_p, 9), h.nominal_v, h.r)
                  for h in net.get_hvdc_lines().itertuples())


def _dc_records(raw, section):
    body = raw.split(f"BEGIN {section} DATA")[1].split("0 / END OF")[0]
    return [line for line in body.splitlines() if line.strip()]


@pytest.mark.parametrize("fmt", ["xiidm", "jiidm"])
def test_psse_two_terminal_line_is_a_line_commutated_link(fmt, tmp_path):
    """pypowsybl's four-substation network saved as RAW 35 holds a
    two-terminal (LCC) and a VSC line: the IIDM written from it states LCC
    stations for the first, which pypowsybl loads as it loads the RAW, and
    which read back write to PSS/E as a two-terminal line again (before:
    VSC stations, r 0, written back as a VSC DC line)."""
    raw = tmp_path / "four.raw"
    pn.create_four_substations_node_breaker_network().save(str(raw), format="PSS/E")
    out = tmp_path / f"four.{fmt}"
    out.write_text(_written(KM._parse_path(str(raw)), fmt))
    written = pn.load(str(out))
    links = _hvdc_links(written)
    assert links == _hvdc_links(pn.load(str(raw)))
    assert [kinds for kinds, *_ in links] == [("lcc", "lcc"), ("vsc", "vsc")]
    # Each LCC station's power factor is the cosine of its converter's ANMX
    # (45.573 degrees in both converter lines); pypowsybl's own reading of
    # the RAW gives (cos ANMX + 0.5) / 2 = 0.6.
    assert written.get_lcc_converter_stations().power_factor.tolist() == \
        pytest.approx([0.7, 0.7], abs=1e-6)
    psse = _written(KM._parse_path(str(out)), "psse35")
    assert len(_dc_records(psse, "TWO-TERMINAL DC")) == 3
    assert len(_dc_records(psse, "VSC DC LINE")) == 3
    rdc, setvl, vschd = _dc_records(psse, "TWO-TERMINAL DC")[0].split(",")[2:5]
    assert (float(rdc), float(setvl), float(vschd)) == (1.0, 80.0, 400.0)


def test_shunt_of_a_psse_substation_case_states_its_section_count(tmp_path):
    """pypowsybl's four-substation network saved as RAW: its fixed shunt
    carries PSS/E metadata and no section count; the steady-state XIIDM and
    JIIDM written from it state one, as pypowsybl requires."""
    raw = tmp_path / "four.raw"
    pn.create_four_substations_node_breaker_network().save(str(raw), format="PSS/E")
    module = KM._parse_path(str(raw))
    xml = _written(module, "xiidm")
    assert re.search(r'<iidm:shuntCompensator id="bus-1-4" sectionCount="1"', xml)
    assert 'minimumValidationLevel="STEADY_STATE_HYPOTHESIS"' in xml
    shunt = re.search(r'"id"\s*:\s*"bus-1-4"[^}]*', _written(module, "jiidm"))
    assert shunt and '"sectionCount"' in shunt.group(0)


def test_psse_winding_out_of_service_is_a_disconnected_leg(tmp_path):
    """STAT 2, 3 and 4 take winding 2, 3 or 1 alone out of service: the XIIDM
    leg is written disconnected, and pypowsybl solves the written file as it
    solves the RAW (before: every leg connected, 1001 at 274.767 kV against
    274.589 kV)."""
    rel = "psse-raw/three_winding_test.raw"
    rec = referee.survey(rel, _source(rel), tmp_path, formats=("xiidm",))
    w = rec["writes"]["xiidm"]
    assert referee.reads_back(rec, w), w["read_back"]
    legs = pn.load(str(tmp_path / "psse-raw_three_winding_test.raw.xiidm.xiidm")) \
        .get_3_windings_transformers()
    connected = sorted(tuple(r[f"connected{k}"] for k in (1, 2, 3)) for _, r in legs.iterrows())
    assert connected == sorted([(False,) * 3, (True,) * 3, (True, False, True), (True, True, False),
                                (False, True, True)])
    assert w["dv"] <= 1e-4 and w["dtheta"] <= 0.01, (w["dv"], w["dtheta"])


@pytest.mark.parametrize("edits", [[("1002, 2, 1, -20.000", "1002, 2, 1,  20.000")],
                                   [("1001, 1, 1, 150.000", "1001, 2, 1, -20.000")],
                                   [("1001, 1, 1, 150.000", "1001, 2, 1,  20.000"),
                                    ("1002, 2, 1, -20.000", "1002, 1, 1, 150.000")]],
                         ids=["converter2-feeds", "converter1-draws", "converter1-feeds"])
def test_vsc_dc_line_as_pypowsybl_reads_it(edits, tmp_path):
    """The VSC sample with the MW set point where pypowsybl and the PSS/E
    documentation agree on its direction (converter 1 setting the power, of
    either sign; converter 2 feeding the AC network): the link and its
    stations are read, every output loads in pypowsybl with the same HVDC
    line, and pypowsybl solves the written XIIDM as it solves the RAW. (The
    sample itself has converter 2 drawing 20 MW, which the documentation
    reads as converter 2 rectifying; pypowsybl reads converter 1 as the
    rectifier whatever converter 2's sign.)"""
    raw = tmp_path / "vsc.raw"
    text = _source("psse-raw/vsc-hvdc_test.raw").read_text()
    for edit in edits:
        text = text.replace(*edit)
    raw.write_text(text)
    rec = referee.survey("vsc", raw, tmp_path, formats=("xiidm", "jiidm", "psse35", "psse"))
    for fmt, w in rec["writes"].items():
        assert "refused" not in w, (fmt, w["refused"])
        assert referee.reads_back(rec, w), (fmt, w["read_back"])
        assert not w["count_diff"], (fmt, w["count_diff"])
        assert w["agree"] == w["compared"], (fmt, w["worst"][:5])
    w = rec["writes"]["xiidm"]
    assert w["dv"] <= 1e-4 and w["dtheta"] <= 0.01, (w["dv"], w["dtheta"])


@pytest.mark.parametrize("rel, record", [("iidm/v1.17/VscRoundTripRef.xml", "2, 2, 'V', 'L'"),
                                         ("iidm/v1.0/LccRoundTripRef.xml", "2, 2, 'D', 'DC1'")])
def test_converter_station_terminal_written_in_the_substation_block(rel, record, tmp_path):
    """A converter station on a node of a node-breaker level is written in
    the RAW 35 substation block as a terminal of its DC line's record (type
    'V' or 'D', the line's name), next to a bus-breaker level whose
    equipment stands on its bus record alone: pypowsybl loads the file with
    the same network (before: the VSC file refused, "node is not set"; the
    LCC file lost its whole block over a bus-breaker shunt with no node)."""
    rec = referee.survey(rel, _source(rel), tmp_path, formats=("psse35",))
    w = rec["writes"]["psse35"]
    assert "refused" not in w, w["refused"]
    assert not w["count_diff"], w["count_diff"]
    assert w["agree"] == w["compared"] > 0, w["worst"][:5]
    raw = next(tmp_path.glob("*.psse35.raw")).read_text()
    terminals = raw.split("BEGIN SUBSTATION EQUIPMENT TERMINAL DATA")[-1]
    assert record in terminals.splitlines()


def test_busbar_node_of_a_bus_breaker_level_is_no_substation_node(tmp_path):
    """pypowsybl's CGMES save of the VSC round-trip network states its
    levels by topological nodes alone, and the reading gives the busbar
    section a node of its own in a bus-breaker level. RAW 35 writes no
    substation node for it, so that the converter beside it stands on its bus
    record as the level's other equipment does (before: the lone node made
    a node-breaker bus, no row placed the converter, and pypowsybl refused
    the file: "vscConverterStation 'VscConverter-2-L': node is not set").
    The link's set point is the 280 MW target stated at converter 2, which
    rectifies, as pypowsybl reads the save (before: the 100 MW both ends
    draw, side 1 rectifying)."""
    src = tmp_path / "cgmes"
    src.mkdir()
    pn.load(str(_source("iidm/v1.17/VscRoundTripRef.xml"))).save(str(src / "vsc"), format="CGMES")
    rec = referee.survey("vsc", src, tmp_path, formats=("psse35",))
    w = rec["writes"]["psse35"]
    assert "refused" not in w, w["refused"]
    assert not w["count_diff"], w["count_diff"]
    assert w["agree"] == w["compared"] > 0, w["worst"][:5]


@pytest.mark.parametrize("rel, fmt", [("ucte/frTestGridForMerging.uct", "cgmes"),
                                      ("ucte/expectedExport.uct", "cgmes"),
                                      ("ucte/expectedExport.uct", "ucte")])
def test_idle_generation_of_xiidm_boundary_lines_keeps_them_boundary_lines(rel, fmt, tmp_path):
    """pypowsybl's XIIDM save of a UCTE file gives every X-node line a
    generation of no output that regulates no voltage. Written as CGMES the
    unpaired lines stay boundary lines and, as UCTE, the tie lines stay
    halves at their X-node, each with a note of the generation's limits
    dropped (before: pypowsybl read frTestGridForMerging's CGMES with 0 of
    2 boundary lines, each a line to a bus with a load and a generator, and
    expectedExport's UCTE with 0 of 2 tie lines)."""
    src = tmp_path / (Path(rel).stem + ".xiidm")
    pn.load(str(_source(rel))).save(str(src), format="XIIDM")
    rec = referee.survey(src.name, src, tmp_path, formats=(fmt,), solved=False)
    w = rec["writes"][fmt]
    assert "refused" not in w, w["refused"]
    assert w["links"] == rec["ref"]["links"], (w["links"], rec["ref"]["links"])
    assert referee.reads_back(rec, w), w["read_back"]
    assert any("generation of no output" in text for _, text in w["notes"])


def _equipment_nodes(net):
    """(kind, nominal kV, node) of each two-winding transformer end and VSC
    converter station, as pypowsybl places it in its node-breaker level."""
    vn = net.get_voltage_levels()["nominal_v"].to_dict()
    out = []
    ends = [("2wt", i, vl) for i, t in net.get_2_windings_transformers().iterrows()
            for vl in (t.voltage_level1_id, t.voltage_level2_id)]
    ends += [("vsc", i, s.voltage_level_id)
             for i, s in net.get_vsc_converter_stations(attributes=["voltage_level_id"]).iterrows()]
    for kind, i, vl in ends:
        nodes = net.get_node_breaker_topology(vl).nodes
        out += [(kind, vn[vl], int(n)) for n, r in nodes.iterrows() if r.connectable_id == i]
    return sorted(out)


def test_psse_node_breaker_terminals_stand_on_their_nodes(tmp_path):
    """pypowsybl's four-substation network saved as RAW 35: its transformer
    record's I is the 225 kV bus, J the 400 kV one, its terminal records
    name nodes 29 and 4, and the VSC line's ('V') nodes 6 and 5. The XIIDM
    written places each there (before: on a node of their own next to the
    bus's first node; the transformer's terminals numbered by sorted bus
    number, so that each named the other end's level, the VSC ones named no
    converter)."""
    raw = tmp_path / "four.raw"
    pn.create_four_substations_node_breaker_network().save(str(raw), format="PSS/E")
    out = tmp_path / "four.xiidm"
    out.write_text(_written(KM._parse_path(str(raw)), "xiidm"))
    assert _equipment_nodes(pn.load(str(out))) == _equipment_nodes(pn.load(str(raw))) == \
        [("2wt", 225.0, 29), ("2wt", 400.0, 4), ("vsc", 400.0, 5), ("vsc", 400.0, 6)]


def test_cgmes_energy_sources_are_loads(tmp_path):
    """pypowsybl's IEEE 300 network saved as CGMES states its eight loads of
    negative demand as EnergySource objects: they read as loads at their
    SSH power (load sign), as pypowsybl reads them (before: 190 of 198
    loads, the eight sources kept as identities only)."""
    net = pn.create_ieee300()
    target = tmp_path / "ieee300.zip"
    net.save(str(target), format="CGMES")
    loads = {l["uid"]: l for l in KM._parse_path(str(target)).as_balanced_network().loads}
    ref = net.get_loads()
    assert len(loads) == len(ref)
    negative = ref[ref.p0 < 0]
    assert len(negative) == 8
    for i, r in negative.iterrows():
        assert (loads[i]["p"], loads[i]["q"]) == pytest.approx((r.p0, r.q0)), i


def _svcs(net):
    vn = net.get_voltage_levels()["nominal_v"].to_dict()
    return sorted((round(r.b_min, 9), round(r.b_max, 9), round(r.target_v / vn[r.voltage_level_id], 9),
                   r.regulation_mode, r.regulating) for r in net.get_static_var_compensators().itertuples())


def test_psse_facts_device_as_pypowsybl_reads_it(tmp_path):
    """pypowsybl's four-substation network saved as RAW 35 holds a
    shunt-only FACTS device: Kelvane reads it as a static var compensator,
    and every output loads in pypowsybl with it, its b limits, voltage set
    point and regulation mode as pypowsybl reads the RAW (before: the
    device was lost, 0 compensators against 1)."""
    raw = tmp_path / "four.raw"
    pn.create_four_substations_node_breaker_network().save(str(raw), format="PSS/E")
    ref = _svcs(pn.load(str(raw)))
    assert ref == [(-0.05, 0.05, 1.0, "VOLTAGE", True)]
    module = KM._parse_path(str(raw))
    for fmt in ("xiidm", "jiidm", "psse35", "psse"):
        target = referee.write_with_kelvane(module, fmt, tmp_path / "four")
        assert _svcs(pn.load(str(target))) == ref, fmt


def test_blank_vsc_names_written_as_distinct_lines(tmp_path):
    """case7_tplgy states three VSC DC lines named '' (PSS/E names are
    non-blank and unique): pypowsybl reads the RAW as one line, its ids
    colliding; Kelvane reads three, and writes them named VSC1 to VSC3,
    which pypowsybl reads as three lines."""
    src = _source("psse-raw/case7_tplgy.raw")
    assert len(pn.load(str(src)).get_hvdc_lines()) == 1
    module = KM._parse_path(str(src))
    assert len(module.as_balanced_network().hvdc) == 3
    for fmt in ("psse", "psse35"):
        target = referee.write_with_kelvane(module, fmt, tmp_path / "case7")
        assert sorted(pn.load(str(target)).get_hvdc_lines().index) == \
            [f"VscDcTransmissionLine-VSC{k}" for k in (1, 2, 3)], fmt


def test_ucte_of_buses_off_the_levels_solves_as_the_source(tmp_path):
    """The IEEE 30-bus CDF case has buses of 132, 33, 11 and 1 kV, which UCTE
    writes under the 120 and 27 kV levels: on their level's voltage, so that
    pypowsybl reads the per-unit branches of the source (to the fields'
    rounding) and solves the file as it solves the source without its shunts
    (UCTE has no shunt record). Written in kV of the source, the 1 kV bus
    sat at 0.04 pu of its level and pypowsybl's load flow did not converge."""
    src = _source("ieee-cdf/ieee30cdf.txt")
    target = referee.write_with_kelvane(KM._parse_path(str(src)), "ucte", tmp_path / "ieee30")
    ref_net = pn.load(str(src))
    ref_net.remove_elements(list(ref_net.get_shunt_compensators().index))
    written = pn.load(str(target))
    expected, seen = referee.summarise(ref_net), referee.summarise(written)
    assert not referee.compare_counts(expected, seen)
    rounded = [(q, a, b) for _, q, a, b in referee.compare_values(expected, seen)[2]
               if q != "pmin"]
    assert all(q in ("r", "x", "tap") and b == pytest.approx(a, rel=1e-3) for q, a, b in rounded), \
        rounded
    ok, ref_state = referee.solve(ref_net, read_slack=False)
    ok_written, state = referee.solve(written, read_slack=False)
    assert ok and ok_written
    dv, dtheta, _ = referee.voltage_difference(ref_state, state)
    assert dv <= 5e-4 and dtheta <= 1e-3, (dv, dtheta)


@pytest.mark.parametrize("rel", ["cgmes/v2.4.15-microgrid-be",
                                 "cgmes-more/v2.4.15-smallgrid-nodebreaker"])
def test_cgmes_boundary_lines_written_as_ucte_are_boundary_lines(rel, tmp_path):
    """A CGMES boundary node is written as an X-node, so pypowsybl reads
    its line as the source's boundary line: MicroGrid BE's nodes of no UCTE
    code had come out as ordinary nodes (7 lines, no boundary line), and
    SmallGrid's, named by X-node codes of the 150 kV level at 132 kV, as
    transformers to the X-node (a dangling line of x 0.05 ohm, r and b 0).
    A UCTE line has no conductance (the writer names it): g is not compared."""
    src = _source(rel)
    target = referee.write_with_kelvane(KM._parse_path(str(src)), "ucte", tmp_path / "b")
    expected = referee.summarise(pn.load(str(referee.pypowsybl_input(src, tmp_path))))
    seen = referee.summarise(pn.load(str(target)))
    assert seen["counts"]["boundary_lines"] == expected["counts"]["boundary_lines"] > 0
    assert seen["counts"]["lines"] == expected["counts"]["lines"]
    for q in ("r", "x", "b", "p0", "q0"):
        a = sorted(v[q] for key, v in expected["values"].items() if key[0] == "boundary")
        b = sorted(v[q] for key, v in seen["values"].items() if key[0] == "boundary")
        assert b == pytest.approx(a, rel=1e-3, abs=1e-6), q


def test_psse_units_of_equal_reactive_limits_solve_as_pypowsybl_reads_them(tmp_path):
    """Units with QT = QB (0 and 20 MVAr) hold their QG in pypowsybl; Kelvane
    reads them so, and the RAW and XIIDM written from the case solve in
    pypowsybl as the source does (before: written as regulating units)."""
    from test_psse_raw import QTQB_CASE
    raw = tmp_path / "qtqb.raw"
    sections = ["TRANSFORMER", "AREA", "TWO-TERMINAL DC", "VSC DC LINE", "IMPEDANCE CORRECTION",
                "MULTI-TERMINAL DC", "MULTI-SECTION LINE", "ZONE", "INTER-AREA TRANSFER", "OWNER",
                "FACTS DEVICE", "SWITCHED SHUNT", "GNE DEVICE", "INDUCTION MACHINE"]
    tail = "".join(f"0 / END OF {a} DATA, BEGIN {b} DATA\n" for a, b in zip(sections, sections[1:]))
    raw.write_bytes(QTQB_CASE.replace(b"0 / END OF BRANCH DATA\n",
                                      b"0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA\n")
                    + tail.encode() + b"0 / END OF INDUCTION MACHINE DATA\nQ\n")
    ref_net = pn.load(str(raw))
    ok, ref_state = referee.solve(ref_net)
    assert ok
    module = KM._parse_path(str(raw))
    for fmt in ("psse35", "psse", "xiidm"):
        written = pn.load(str(referee.write_with_kelvane(module, fmt, tmp_path / "qtqb")))
        assert sorted(written.get_generators().voltage_regulator_on) == \
            sorted(ref_net.get_generators().voltage_regulator_on), fmt
        ok, state = referee.solve(written)
        assert ok, fmt
        dv, dtheta, _ = referee.voltage_difference(ref_state, state)
        assert dv <= 1e-4 and dtheta <= 0.01, (fmt, dv, dtheta)


def test_regulating_terminal_at_a_switch_is_equipment_at_its_node(tmp_path):
    """A unit regulating at a switch's terminal (as two public CGMES models
    state): IIDM references no switch terminal, and pypowsybl refused the
    XIIDM ("Unexpected terminal reference identifiable instance ...
    SwitchImpl"); the terminal of equipment at the switch's node stands for
    it, with a note."""
    import json
    pn = pytest.importorskip("pypowsybl.network")
    module = KM._parse_path(str(_source("cgmes-more/v2.4.15-minigrid-nodebreaker")))
    detail = module.as_balanced_network().detailed_connectivity
    document = json.loads(module._serialize_memory()["artifacts"][0]["data"])
    unit = next(g for g in document["value"]["data"]["generators"] if g.get("regulating_terminal"))
    own = next(t for t in detail["terminals"]
               if t["equipment"] == unit["regulating_terminal"]["equipment"])
    switch = next(t for t in detail["terminals"]
                  if t["equipment"]["component_type"] == "switch" and t.get("node") == own.get("node"))
    unit["regulating_terminal"] = {"equipment": switch["equipment"], "terminal": switch["terminal"]}
    edited = KM._deserialize_memory(json.dumps(document).encode())
    at_node = {t["equipment"]["local_id"] for t in detail["terminals"]
               if t.get("node") == own.get("node") and t["equipment"]["component_type"] != "switch"}
    for fmt in ("xiidm", "jiidm"):
        out = edited._copy().sever_source()._emit_memory(fmt)
        assert any("at switch `" + switch["equipment"]["local_id"] + "`" in d.message
                   for d in out["diagnostics"]), fmt
        path = tmp_path / f"unit.{fmt}"
        data = out["artifacts"][0]["data"]
        path.write_bytes(data if isinstance(data, bytes) else data.encode())
        regulated = pn.load(str(path)).get_generators(all_attributes=True).loc[unit["uid"],
                                                                               "regulated_element_id"]
        assert regulated in at_node, (fmt, regulated)


# pypowsybl's factory networks that the shared samples do not cover (its
# in-memory AC/DC networks, DC detailed models and tutorial variants),
# saved by pypowsybl as XIIDM and JIIDM in its default version (IIDM 1.18).
FACTORY = [m for m in referee.BUNDLED if m not in (
    "create_ieee9", "create_ieee14", "create_ieee30", "create_ieee57", "create_ieee118",
    "create_ieee300", "create_micro_grid_be_network", "create_micro_grid_nl_network",
    "create_eurostag_tutorial_example1_network", "create_four_substations_node_breaker_network",
    "create_metrix_tutorial_six_buses_network")]
# What Kelvane refuses with a coded reason: a case with no equipment at all,
# and writing a network of DC equipment alone.
EMPTY, DC_ONLY = "create_empty", "create_dc_detailed_dc_switch_2_nodes"


@pytest.mark.parametrize("suffix", [".xiidm", ".jiidm"])
@pytest.mark.parametrize("maker", FACTORY)
def test_factory_networks_saved_by_pypowsybl_read_and_write_back(maker, suffix, tmp_path):
    """Each reads (before: the in-memory networks, saved with an empty
    sourceFormat, were refused), and its XIIDM and JIIDM load in pypowsybl
    with the source's counts and values, read back, and solve as the source
    where both converge."""
    pn = pytest.importorskip("pypowsybl.network")
    source = tmp_path / (maker + suffix)
    getattr(pn, maker)().save(str(source), format="XIIDM" if suffix == ".xiidm" else "JIIDM")
    rec = referee.survey(maker, source, tmp_path, formats=("xiidm", "jiidm"))
    if maker == EMPTY:
        assert rec["read_error"].endswith("network has no voltage levels"), rec.get("read_error")
        return
    assert "read_error" not in rec, rec.get("read_error")
    for fmt, w in rec["writes"].items():
        if maker == DC_ONLY:
            assert "no buses" in w["write_error"], (fmt, w)
            continue
        assert "write_error" not in w and "refused" not in w, (fmt, w)
        assert referee.reads_back(rec, w), (fmt, w["read_back"])
        assert not w["count_diff"] and not w["worst"], (fmt, w["count_diff"], w["worst"][:3])
    xiidm = rec["writes"]["xiidm"]
    if rec.get("ref_solved", (False,))[0] and xiidm.get("solved"):
        assert xiidm["dv"] <= 1e-4 and xiidm["dtheta"] <= 0.01, (xiidm["dv"], xiidm["dtheta"])


def test_angles_compare_modulo_a_turn():
    """A load flow may give a bus 358 degrees where the other gives it -2:
    the same state, by id and by sorted lists alike."""
    ref = {("a", 0): (1.0, 0.0), ("b", 0): (0.99, -2.0), None: [(1.0, 0.0), (0.99, -2.0)]}
    turned = {("a", 0): (1.0, 0.0), ("b", 0): (0.99, 358.0), None: [(1.0, 0.0), (0.99, 358.0)]}
    assert referee.voltage_difference(ref, turned) == pytest.approx((0.0, 0.0, True))
    unnamed = {None: turned[None]}
    assert referee.voltage_difference(ref, unnamed)[:2] == pytest.approx((0.0, 0.0))


@pytest.mark.parametrize("rel", ["psse-raw/frankenstein_20.raw", "ieee-cdf/ieee30cdf.txt"])
def test_cgmes_rewrite_solves_as_the_source(rel, tmp_path):
    """pypowsybl's CGMES reading names no slack bus, where its reading of
    the source does: the load flow leaves its sub-megawatt mismatch on the
    bus it picks, 1002 instead of 1009 in frankenstein_20 (0.044 degrees),
    bus 6 instead of 1 in ieee30 (0.033 degrees). Set against the source
    solved with the load flow's own choice too, the rewrite solves as the
    source does (before: 297 degrees, an angle a turn round, and the
    mismatch on another bus)."""
    rec = referee.survey(rel, _source(rel), tmp_path, formats=("cgmes",), solved_formats=("cgmes",))
    w = rec["writes"]["cgmes"]
    assert w.get("slack_chosen")
    assert w["dv"] <= 1e-6 and w["dtheta"] <= 1e-4, (w["dv"], w["dtheta"])


def test_synthetic_network_through_psse_solves_as_the_source(tmp_path):
    """The synthetic chain of 100 buses names no slack bus: the load flow
    picks one among equally meshed buses by the order of the file, another
    in the RAW, and had left the last 0.7 MW of mismatch there (7e-5 pu,
    0.013 degrees off). With the mismatch spread over the units, the RAW
    rewrites solve as the source does."""
    import importlib.util
    spec = importlib.util.spec_from_file_location(
        "iidm_synthetic", Path(__file__).resolve().parents[2] / "bench" / "iidm_synthetic.py")
    synthetic = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(synthetic)
    import json
    src = tmp_path / "synthetic.jiidm"
    src.write_text(json.dumps(synthetic.network(100)))
    rec = referee.survey("synthetic", src, tmp_path, formats=("psse", "psse35"),
                         solved_formats=("psse", "psse35"))
    for fmt, w in rec["writes"].items():
        assert w["dv"] <= 1e-6 and w["dtheta"] <= 1e-4, (fmt, w["dv"], w["dtheta"])


@pytest.mark.parametrize("rel, note", [
    ("psse-raw/case7_tplgy.raw",
     "3 VSC DC line(s) state a blank or repeated name, where PSS/E names each uniquely: their "
     "converter stations are named after VSC<k> or <name>-<k>, k their place among the VSC DC "
     "lines: VSC1, VSC2, VSC3"),
    ("psse-raw/frankenstein_70.raw",
     "1 PSS/E FACTS device(s) repeat the name of an earlier one, where PSS/E names each "
     "uniquely: each is read as a device of its own: 1 (1008-1009)")])
def test_devices_of_one_name_are_read_each_and_named(rel, note, tmp_path):
    """PSS/E names each VSC DC line and FACTS device uniquely; pypowsybl
    keeps one device of a name (case7_tplgy: 1 HVDC line of 3;
    frankenstein_70: not the shunt device at 1004, whose name the series one
    at 1008-1009 repeats). Each is read, the reading says so, and pypowsybl
    loads every one from each output."""
    source = _source(rel)
    module = KM._parse_path(str(source))
    assert note in [d.message for d in module.diagnostics]
    rec = referee.survey(rel, source, tmp_path, formats=("xiidm", "psse35"), solved=False)
    for fmt, w in rec["writes"].items():
        assert w["counts"]["hvdc"] == module.as_balanced_network().n_hvdc, fmt
        assert w["counts"]["svcs"] == len(module.as_balanced_network().static_var_compensators), fmt


@pytest.mark.parametrize("ends", [("NHV1_NHV2_1",), ("NHV1_NHV2_1", "NHV1_NHV2_2")])
def test_disconnected_ends_of_a_substation_case_stay_out_of_service(ends, tmp_path):
    """A reading of RAW 35 substation data places equipment by its terminal
    rows whatever its record's status: a disconnected end of a CGMES
    node-breaker set has no row, so that pypowsybl keeps the line out of
    service and solves the case as the source (before: in service, 0.066 pu
    off with one line out)."""
    import pypowsybl.loadflow as lf
    net = pn.create_eurostag_tutorial_example1_network()
    for line in ends:
        net.disconnect(line)
    lf.run_ac(net)
    source = tmp_path / "eurostag.zip"
    net.save(str(source), format="CGMES", parameters={"iidm.export.cgmes.cim-version": "100"})
    module = KM._parse_path(str(source))
    case = referee.write_with_kelvane(module, "psse35", tmp_path / "eurostag")
    lines = pn.load(str(case)).get_lines()
    assert sorted(lines.connected1 | lines.connected2) == [False] * len(ends) + [True] * (2 - len(ends))
    if len(ends) == 1:  # with both out, the load's side is dead
        ok, ref = referee.solve(pn.load(str(source)))
        done, got = referee.solve(pn.load(str(case)))
        dv, dtheta, _ = referee.voltage_difference(ref, got)
        assert ok and done and dv <= 1e-4 and dtheta <= 0.01, (dv, dtheta)
    # Our reading of it keeps the line out of service too.
    back = KM._parse_path(str(case)).as_balanced_network()
    assert sum(not b["in_service"] for b in back.branches) == len(ends)
