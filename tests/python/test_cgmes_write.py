"""A network written as CGMES 3.0: four profile documents that read back."""

import re

import pytest

from kelvane import _kelvane as k
from shared_data import TESTDATA

KM = k._KvnModule
CASE14 = TESTDATA / "matpower" / "case14.m"


@pytest.mark.skipif(not CASE14.exists(), reason="public MATPOWER cases not present")
def test_matpower_case_writes_four_documents_that_read_back(tmp_path):
    module = KM._parse_path(str(CASE14))
    out = module._copy().sever_source()._emit_memory("cgmes")
    assert (out["layout"], out["fidelity"]) == ("directory", "canonical")
    # A directory emitted in memory lists its files under the root "case/".
    names = [a["name"].rsplit("/", 1)[-1] for a in out["artifacts"]]
    # The memory result lists a directory's files by name.
    assert sorted(n.rsplit("_", 1)[1] for n in names) == ["EQ.xml", "SSH.xml", "SV.xml", "TP.xml"]
    assert all(re.fullmatch(r"kelvane_[0-9a-f-]{36}_[A-Z]+\.xml", n) for n in names)
    assert all(d.code.startswith("EMIT.") for d in out["diagnostics"])
    again = module._copy().sever_source()._emit_memory("cgmes")
    assert [a["data"] for a in again["artifacts"]] == [a["data"] for a in out["artifacts"]]

    for a in out["artifacts"]:
        (tmp_path / a["name"].rsplit("/", 1)[-1]).write_bytes(bytes(a["data"]) if not isinstance(a["data"], str)
                                           else a["data"].encode())
    back = KM._parse_path(str(tmp_path), format="cgmes").as_balanced_network()
    before = module.as_balanced_network()
    assert len(back.buses) == len(before.buses)
    assert len(back.branches) == len(before.branches)
    assert sorted(round(g["pg"], 9) for g in back.generators) == \
        sorted(round(g["pg"], 9) for g in before.generators)


@pytest.mark.parametrize("rel, bus_branch, points", [
    ("iidm/v1.17/eurostag-tutorial-example1.xml", True, 0),
    ("iidm/v1.17/boundaryLine.xml", False, 2), ("cgmes/v2.4.15-microgrid-be", False, 6)])
def test_bus_branch_models_write_no_connectivity_node(rel, bus_branch, points, tmp_path):
    """A model whose voltage levels are all bus-breaker is written bus-branch:
    no ConnectivityNode (a reader that finds one reads the set node-breaker
    and drops every terminal without one), every connected terminal on a
    TopologicalNode; it reads back with its generators and loads. One with
    boundary nodes (CGMES ones, or the open ends of IIDM boundary lines),
    which are ConnectivityNodes, is written with a node for every terminal
    instead."""
    source = TESTDATA / rel
    if not source.exists():
        pytest.skip("test case not present")
    module = KM._parse_path(str(source))
    out = module._copy().sever_source()._emit_memory("cgmes")
    text = {a["name"].rsplit("kelvane_", 1)[1].split("_", 1)[1]: a["data"] if isinstance(a["data"], str)
            else bytes(a["data"]).decode() for a in out["artifacts"]}
    terminals = text["EQ.xml"].count("<cim:Terminal ")
    if bus_branch:
        assert "cim:ConnectivityNode " not in text["EQ.xml"]
        assert "Terminal.ConnectivityNode" not in text["EQ.xml"]
    else:
        # every terminal on a TopologicalNode is on a node (the boundary
        # set's junction is on neither)
        assert text["EQ.xml"].count("Terminal.ConnectivityNode") == \
            text["TP.xml"].count("Terminal.TopologicalNode")
        assert text["EQ_BD.xml"].count("<eu:BoundaryPoint ") == points  # one per boundary node
    disconnected = text["SSH.xml"].count("<cim:ACDCTerminal.connected>false")
    assert terminals <= text["TP.xml"].count("Terminal.TopologicalNode") + disconnected
    for name, data in text.items():
        (tmp_path / name).write_text(data)
    back = KM._parse_path(str(tmp_path), format="cgmes").as_balanced_network()
    before = module.as_balanced_network()
    assert (len(back.generators), len(back.loads)) == (len(before.generators), len(before.loads))


def _write_cgmes(module, folder):
    out = module._copy().sever_source()._emit_memory("cgmes")
    for a in out["artifacts"]:
        data = a["data"] if isinstance(a["data"], str) else bytes(a["data"]).decode()
        (folder / a["name"].rsplit("/", 1)[-1]).write_text(data)
    return out


def _ratings(net):
    return {b["uid"]: (b["rate_a"], b["rate_b"], b["rate_c"]) for b in net.branches}


@pytest.mark.parametrize("rel", ["cgmes-more/v2.4.15-smallgrid-nodebreaker",
                                 "cgmes-more/v2.4.15-minigrid-nodebreaker"])
def test_limit_kinds_read_back_to_the_same_ratings(rel, tmp_path):
    """Limits of kind patlt (1000 A for 4000 s) are no TATLs: written back as
    TATLs they landed in rate_b (262.93 -> 228.63 MVA on SmallGrid). Their kind
    is kept, stored and restored with the network, and written back."""
    source = TESTDATA / rel
    if not source.exists():
        pytest.skip("test case not present")
    module = KM._parse_path(str(source))
    stored = module._serialize_memory()["artifacts"][0]["data"]
    assert b'"kind": "patlt"' in stored
    assert KM._deserialize_memory(stored)._serialize_memory()["artifacts"][0]["data"] == stored
    _write_cgmes(module, tmp_path)
    eq = next(tmp_path.glob("*_EQ.xml")).read_text()
    assert "LimitKind.patlt" in eq
    back = _ratings(KM._parse_path(str(tmp_path), format="cgmes").as_balanced_network())
    assert back == _ratings(module.as_balanced_network())


CASE3 = """function mpc = case3
mpc.baseMVA = 100;
mpc.bus = [
 1 3 0 0 0 0 1 1.02 0 220 1 1.1 0.9;
 2 1 80 30 0 0 1 1.0 0 150 1 1.1 0.9;
 3 2 40 10 0 0 1 1.0 0 150 1 1.1 0.9;
];
mpc.gen = [
 1 0 0 300 -300 1.02 100 1 300 0;
 3 30 0 300 -300 1.0 100 1 300 0;
];
mpc.branch = [
 1 2 0.01 0.08 0.30 100 0 0 1.0 0 1 -360 360;
 2 3 0.02 0.10 0.04 100 0 0 0 0 1 -360 360;
];
"""


def test_source_transformer_ends_keep_their_admittance(tmp_path):
    """A CGMES transformer whose end 2 states a magnetizing admittance is
    written with it on end 2 again (it was moved onto end 1, and read back as
    b_fr); a branch of any other source keeps its charging on end 1, the one
    magnetizing branch a CGMES reader such as pypowsybl keeps."""
    first, second = tmp_path / "first", tmp_path / "second"
    first.mkdir(), second.mkdir()
    module = KM._parse_memory(CASE3.encode(), "case3.m")
    out = _write_cgmes(module, first)
    assert any(d.code == "EMIT.CGMES.VALUE_COLLAPSED" and "moved to winding 1" in d.message
               for d in out["diagnostics"])
    eq = next(first.glob("*_EQ.xml"))
    text = eq.read_text()
    ends = [m.start() for m in re.finditer(r"<cim:PowerTransformerEnd ", text)]
    assert len(ends) == 2
    end2 = text[ends[1]:]
    # end 2 of the transformer 1-2 (150 kV): 0.1 pu on 225 ohm
    end2 = end2.replace("<cim:PowerTransformerEnd.b>0</cim:PowerTransformerEnd.b>",
                        "<cim:PowerTransformerEnd.b>0.0004444444444444444</cim:PowerTransformerEnd.b>", 1)
    eq.write_text(text[:ends[1]] + end2)
    source = KM._parse_path(str(first), format="cgmes")
    branch, = [b for b in source.as_balanced_network().branches if b["tap"] != 0]
    assert branch["b_to"] == pytest.approx(0.1)
    out = _write_cgmes(source, second)
    assert not any("moved to winding 1" in d.message for d in out["diagnostics"])
    back, = [b for b in KM._parse_path(str(second), format="cgmes").as_balanced_network().branches
             if b["uid"] == branch["uid"]]
    assert (back["b_fr"], back["b_to"]) == pytest.approx((branch["b_fr"], branch["b_to"]))


def _read_back(module, folder, edit=None):
    """Writes `module` as CGMES into `folder`, lets `edit` change the text
    of a profile ({profile: text} -> None), reads the set back."""
    folder.mkdir()
    _write_cgmes(module, folder)
    if edit is not None:
        docs = {p.name.rsplit("_", 1)[1]: p for p in folder.iterdir()}
        text = {name: p.read_text() for name, p in docs.items()}
        edit(text)
        for name, p in docs.items():
            p.write_text(text[name])
    return KM._parse_path(str(folder), format="cgmes")


def _flows(net):
    return {b["uid"]: tuple(b[f] for f in ("pf", "qf", "pt", "qt")) for b in net.branches}


def test_terminal_power_flows_read_back_as_branch_flows(tmp_path):
    """SvPowerFlow on both terminals of a branch states its solved flows:
    the boundaryLine transformer's 600.87 + j274.38 MW/MVAr in and -600 -
    j200 out read back where they were lost; with one end's flow gone the
    branch states none (the other end stays on its terminal)."""
    source = TESTDATA / "iidm" / "v1.17" / "boundaryLine.xml"
    if not source.exists():
        pytest.skip("test case not present")
    module = KM._parse_path(str(source))
    stated = {f for f in _flows(module.as_balanced_network()).values() if f[0] is not None}
    # The boundary line's flows: its terminal's, and what its boundary
    # injection draws at the open end.
    assert stated == {(600.8677978515625, 274.3769836425781, -600.0, -200.0),
                      (-300.43389892578125, -137.18849182128906, 300.43389892578125,
                       137.18849182128906)}
    back = _read_back(module, tmp_path / "both").as_balanced_network()
    assert {f for f in _flows(back).values() if f[0] is not None} == stated

    def drop_sending_end(text):
        sv = text["SV.xml"]
        block = re.search(r"  <cim:SvPowerFlow [^>]*>\n(?:(?!  </cim:SvPowerFlow>)[^\n]*\n)*?"
                          r"    <cim:SvPowerFlow.p>600.8677978515625<.*?  </cim:SvPowerFlow>\n",
                          sv, re.S)
        text["SV.xml"] = sv.replace(block.group(0), "")
    one = _read_back(module, tmp_path / "one", drop_sending_end).as_balanced_network()
    # The transformer's flows are gone; the boundary line's may stay.
    left = {f for f in _flows(one).values() if f[0] is not None}
    assert left <= {f for f in stated if f[0] != 600.8677978515625}


def test_voltage_target_of_zero(tmp_path):
    """A unit that does not regulate, with a 0 kV target, reads back with
    vg 0 as written (it was read as 1.0); a regulating unit's 0 kV target is
    no set point: vg 1.0 with a note naming the machine."""
    source = TESTDATA / "iidm" / "v1.0" / "fictitiousSwitchRef.xml"
    if not source.exists():
        pytest.skip("test case not present")
    module = KM._parse_path(str(source))
    vg = lambda net: sorted(round(g["vg"], 9) for g in net.generators)  # noqa: E731
    assert vg(module.as_balanced_network()) == [0.0, 0.0, 1.050877156]
    back = _read_back(module, tmp_path / "kept")
    assert vg(back.as_balanced_network()) == [0.0, 0.0, 1.050877156]
    assert not [d for d in back.diagnostics if "no voltage set point" in d.message]

    def regulate_all(text):
        text["SSH.xml"] = text["SSH.xml"].replace(
            "<cim:RegulatingCondEq.controlEnabled>false<",
            "<cim:RegulatingCondEq.controlEnabled>true<").replace(
            "<cim:RegulatingControl.enabled>false<", "<cim:RegulatingControl.enabled>true<")
    regulating = _read_back(module, tmp_path / "regulating", regulate_all)
    assert vg(regulating.as_balanced_network()) == [1.0, 1.0, 1.050877156]
    notes = [d for d in regulating.diagnostics if "no voltage set point" in d.message]
    assert len(notes) == 2
    assert all(d.code == "READ.CGMES.VALUE_DEFAULTED" and "targetValue 0 kV" in d.message
               for d in notes)


def test_switch_terminal_flows_read_back(tmp_path):
    # The switches of a node-breaker MATPOWER case state the flow at their
    # from end; written as the SvPowerFlow of that terminal, it reads back
    # on that end only.
    source = TESTDATA / "matpower-edge" / "case5_sw_nb.m"
    if not source.exists():
        pytest.skip("test case not present")
    back = _read_back(KM._parse_path(str(source)), tmp_path / "set").as_balanced_network()
    flows = {(s["pf"], s["qf"], s["pt"], s["qt"]) for s in back.switches}
    assert len(list(back.switches)) == 14 and flows == {(0.0, 0.0, None, None)}


SMALLGRID_HVDC = TESTDATA / "cgmes-more" / "v2.4.15-smallgrid-hvdc"


@pytest.mark.skipif(not SMALLGRID_HVDC.exists(), reason="test case not present")
@pytest.mark.parametrize("profile, pattern, note", [
    # a VsConverter whose SSH states no pPccControl
    ("_SSH_", r'\s*<cim:VsConverter\.pPccControl rdf:resource="[^"]*VsPpccControlKind\.pPcc" />',
     "VsConverter(s) with no pPcc control mode were written without VsConverter.pPccControl"),
    # a CsConverter whose SSH states no pPccControl
    ("_SSH_", r'\s*<cim:CsConverter\.pPccControl rdf:resource="[^"]*CsPpccControlKind\.activePower" />',
     "CsConverter(s) with no pPcc control mode were written without CsConverter.pPccControl"),
    # a VsConverter whose SSH states no qPccControl
    ("_SSH_", r'\s*<cim:VsConverter\.qPccControl rdf:resource="[^"]*VsQpccControlKind\.[a-zA-Z]*" />',
     "VsConverter(s) with no qPcc control mode were written without VsConverter.qPccControl"),
    # a DCNode whose TP states no DCTopologicalNode
    ("_HVDC_TP_", r'(<cim:DCNode rdf:about="#_d6fde9fc[^>]*>)\s*<cim:DCNode\.DCTopologicalNode [^>]*/>',
     "DCNode(s) on no DCTopologicalNode were written without DCNode.DCTopologicalNode"),
])
def test_dc_sets_without_a_stated_mode_or_dc_topology_are_written(profile, pattern, note, tmp_path):
    """Sets that pypowsybl and the reader take, without a converter's pPcc
    control mode or a DCNode's DCTopologicalNode, were refused by the
    writer ("has no pPcc control mode", "has no qPcc control mode", "has no DCTopologicalNode
    reference"); they are written as read, with a note, and the rewrite
    reads back to the same set: written again, it gives the same note."""
    source = tmp_path / "source"
    source.mkdir()
    for f in SMALLGRID_HVDC.iterdir():
        text = f.read_text()
        if profile in f.name:
            text, n = re.subn(pattern, r"\1" if r"(" in pattern else "", text, count=1)
            assert n == 1
        (source / f.name).write_text(text)
    module = KM._parse_path(str(source), format="cgmes")
    first = tmp_path / "first"
    first.mkdir()
    out = _write_cgmes(module, first)
    assert [d.code for d in out["diagnostics"] if note in d.message] == ["EMIT.CGMES.FIELD_DROPPED"]
    again = _write_cgmes(KM._parse_path(str(first), format="cgmes"), tmp_path)
    assert [d.message for d in again["diagnostics"] if note in d.message] == \
        [d.message for d in out["diagnostics"] if note in d.message]
    pn = pytest.importorskip("pypowsybl.network")
    hvdc = lambda folder: sorted(  # noqa: E731
        (round(r.target_p, 6), r.r, r.converters_mode) for r in pn.load(str(folder)).get_hvdc_lines().itertuples())
    assert hvdc(first) == hvdc(source)


SHUNT_ON_BOUNDARY_LINE = """<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_15" id="sim1" caseDate="2013-01-15T18:45:00.000+01:00" forecastDistance="0" sourceFormat="test" minimumValidationLevel="STEADY_STATE_HYPOTHESIS">
  <iidm:substation id="P2">
    <iidm:voltageLevel id="VLHV2" nominalV="380.0" topologyKind="BUS_BREAKER">
      <iidm:busBreakerTopology>
        <iidm:bus id="NHV2" v="389.95" angle="-3.5"/>
      </iidm:busBreakerTopology>
      <iidm:generator id="GEN" energySource="OTHER" minP="-9999" maxP="9999" voltageRegulatorOn="true" targetP="600.0" targetV="390.0" targetQ="0" bus="NHV2" connectableBus="NHV2">
        <iidm:minMaxReactiveLimits minQ="-9999" maxQ="9999"/>
      </iidm:generator>
      <iidm:shunt id="SH" sectionCount="1" voltageRegulatorOn="true" targetV="390.0" targetDeadband="0.0" bus="NHV2" connectableBus="NHV2">
        <iidm:shuntLinearModel bPerSection="1.0E-5" gPerSection="0.0" maximumSectionCount="1"/>
        <iidm:regulatingTerminal id="DL"/>
      </iidm:shunt>
      <iidm:danglingLine id="DL" p0="-300.4" q0="-137.2" r="1.5" x="16.5" g="0.0" b="1.93E-4" bus="NHV2" connectableBus="NHV2"/>
    </iidm:voltageLevel>
  </iidm:substation>
</iidm:network>
"""


def test_shunt_regulating_a_boundary_line_terminal(tmp_path):
    """A shunt that regulates a boundary line's terminal regulates the
    terminal of the line written for it; the write failed with a dangling
    reference to a terminal no document defined."""
    module = KM._parse_memory(SHUNT_ON_BOUNDARY_LINE.encode(), "shunt_on_boundary_line.xml")
    _write_cgmes(module, tmp_path)
    eq = next(tmp_path.glob("*_EQ.xml")).read_text()
    shunt = re.search(r'<cim:LinearShuntCompensator rdf:ID.*?</cim:LinearShuntCompensator>', eq, re.S).group(0)
    control = re.search(r'RegulatingCondEq.RegulatingControl rdf:resource="#_([^"]*)"', shunt).group(1)
    control = re.search(r'<cim:RegulatingControl rdf:ID="_%s">.*?'
                        r'<cim:RegulatingControl.Terminal rdf:resource="#_([^"]*)"' % control, eq, re.S).group(1)
    line = re.search(r'<cim:ACLineSegment rdf:ID="_([^"]*)">\s*<cim:IdentifiedObject.name>DL<', eq).group(1)
    terminal = re.search(r'<cim:Terminal rdf:ID="_%s">.*?</cim:Terminal>' % control, eq, re.S).group(0)
    assert f'Terminal.ConductingEquipment rdf:resource="#_{line}"' in terminal
    assert "sequenceNumber>1<" in terminal


@pytest.mark.parametrize("name", ["twoSubstations_rev35.raw", "IEEE_14_bus_nodeBreaker_rev35.raw"])
def test_node_breaker_psse_buses_keep_their_solved_voltage(name, tmp_path):
    """The buses of a node-breaker PSS/E case are written through its
    substation nodes: their SvVoltage was left out (4 of 5 angles of the
    two-substation case read back as 0); each TopologicalNode states the
    voltage of its bus, and pypowsybl reads the same angles. A bus at the
    flat 1 pu and 0 degrees states none, as an IIDM bus without v does."""
    source = TESTDATA / "psse-nodebreaker" / name
    if not source.exists():
        pytest.skip("test case not present")
    module = KM._parse_path(str(source))
    solved = lambda net: sorted((b["base_kv"], round(b["vm"], 6), round(b["va"], 6))  # noqa: E731
                                for b in net.buses)
    back = _read_back(module, tmp_path / "set").as_balanced_network()
    assert solved(back) == solved(module.as_balanced_network())
    assert len({b[2] for b in solved(back)}) > 2
    pn = pytest.importorskip("pypowsybl.network")
    buses = pn.load(str(tmp_path / "set")).get_buses()
    assert sorted(round(a, 6) for a in buses.v_angle.dropna()) == \
        sorted(b[2] for b in solved(back) if (b[1], b[2]) != (1.0, 0.0))


def _shunt_bands(module):
    """(mode, vhigh, vlow) of every switched shunt control in the stored network."""
    import json
    data = module._serialize_memory()["artifacts"][0]["data"]
    found = []

    def walk(o):
        if isinstance(o, dict):
            if "vhigh" in o and "vlow" in o:
                found.append((o.get("mode"), round(o["vhigh"], 9), round(o["vlow"], 9)))
            for v in o.values():
                walk(v)
        elif isinstance(o, list):
            for v in o:
                walk(v)
    walk(json.loads(data))
    return sorted(found)


def test_locked_shunt_control_names_its_unwritten_dead_band(tmp_path):
    """A switched shunt that does not regulate (PSS/E MODSW 0, voltage band
    0.94 to 1.06 pu) is written, as a locked control, with no
    RegulatingControl.targetDeadband and reads back with a band of 0; the
    write said nothing of it, and a note names the shunt."""
    source = TESTDATA / "psse-raw" / "case14.raw"
    if not source.exists():
        pytest.skip("test case not present")
    module = KM._parse_path(str(source))
    assert _shunt_bands(module) == [("locked", 1.06, 0.94)]
    (tmp_path / "set").mkdir()
    out = _write_cgmes(module, tmp_path / "set")
    notes = [d for d in out["diagnostics"] if "voltage band of a control that does not regulate" in d.message]
    assert [(d.code, d.message.split(" ", 1)[0], d.message.endswith("(first: bus-9-2)")) for d in notes] == \
        [("EMIT.CGMES.FIELD_DROPPED", "1", True)]
    back = KM._parse_path(str(tmp_path / "set"), format="cgmes")
    assert _shunt_bands(back) == [("locked", 1.0, 1.0)]
    # A band of 0 is no loss.
    again = _write_cgmes(back, tmp_path)
    assert not [d for d in again["diagnostics"] if "voltage band of a control" in d.message]


def test_idle_link_with_side_one_the_inverter_is_named(tmp_path):
    """pypowsybl's six-bus tutorial network saved as PSS/E has two VSC links
    carrying no power with side 1 the inverter: CGMES states no rectifier
    for them, so they read back turned (from and to swapped, side 1 the
    rectifier); the write names that, where the change was silent."""
    pn = pytest.importorskip("pypowsybl.network")
    import loss_ledger_lib as L
    source = tmp_path / "six.raw"
    pn.create_metrix_tutorial_six_buses_network().save(str(source), format="PSS/E")
    module = KM._parse_path(str(source))
    status, silent, reported, _ = L.ledger_cell(module, "cgmes", None)
    assert not silent and {"hvdc.from", "hvdc.to", "hvdc.converters_mode"} <= reported
    out = module._copy().sever_source()._emit_memory("cgmes")
    assert [d.message.split(" (first")[0] for d in out["diagnostics"] if "carry no power" in d.message] == [
        "2 HVDC line(s) carry no power with side 1 the inverter: CGMES states no rectifier for them, so "
        "they read back as the same link with side 1 the rectifier, from and to swapped and "
        "converters_mode side1_rectifier_side2_inverter"]


@pytest.mark.parametrize("rel, saved_as, cells, note", [
    # the detailed DC model's converters C1 and C2
    ("iidm/v1.0/LccRoundTripRef.xml", "CGMES", {"hvdc.converter1", "hvdc.converter2"},
     "1 DC line(s): `converter1, converter2` read back naming the converters by their mRIDs"),
    # generators regulating the terminal of load B101-L1
    ("psse-rawx/ieee_25_bus.rawx", "CGMES", {"generators.regulating_terminal"},
     "39 generator(s): `regulating_terminal` reads back naming the regulated equipment by its mRID"),
    # bus 2's limits (1.0889, 0.9778) are not those of its voltage level (1.1, 0.9)
    ("iidm/json/fictitiousSwitchRef.jiidm", "PSS/E", {"buses.vmax", "buses.vmin"},
     "1 bus(es): `vmax, vmin` read back as their voltage level's limits"),
])
def test_values_a_cgmes_write_restates_are_named(rel, saved_as, cells, note, tmp_path):
    """Sets pypowsybl saves: ids that are not UUIDs ("C1", "B101-L1"),
    written again as name-based mRIDs, so that a DC line's converters or a
    generator's regulating terminal read back naming those; and buses of one
    voltage level with limits of their own, which read back as the level's.
    The write said nothing of them; it names them, and the references read
    back naming the mRIDs written for the equipment."""
    pn = pytest.importorskip("pypowsybl.network")
    import loss_ledger_lib as L
    source = TESTDATA / rel
    if not source.exists():
        pytest.skip("test case not present")
    saved = tmp_path / "saved"
    saved.mkdir()
    pn.load(str(source)).save(str(saved / ("case.raw" if saved_as == "PSS/E" else "case")), format=saved_as)
    module = KM._parse_path(str(saved / "case.raw") if saved_as == "PSS/E" else str(saved))
    status, silent, reported, _ = L.ledger_cell(module, "cgmes", None)
    assert not silent & cells and cells <= reported
    written = tmp_path / "written"
    written.mkdir()
    out = _write_cgmes(module, written)
    assert [d.code for d in out["diagnostics"] if d.message.startswith(note)] == ["EMIT.CGMES.VALUE_SUBSTITUTED"]
    eq = "".join(f.read_text() for f in written.glob("*_EQ.xml"))
    back = KM._parse_path(str(written), format="cgmes").as_balanced_network()
    refs = [h[c]["component"]["local_id"] for h in back.hvdc for c in ("converter1", "converter2")]
    refs += [g["regulating_terminal"]["equipment"]["local_id"] for g in back.generators
             if g["regulating_terminal"]]
    assert all(f'rdf:ID="_{r}"' in eq for r in refs)


def _tie_network(pn, kind):
    """pypowsybl's two-tie-line network: as it is, with current limits on
    the halves, with set points on the halves (cancelling at XNODE1, not at
    XNODE2) and solved, or with a plain line joining the two sides as well;
    or its four-substation node-breaker network with line S3-S4 made a tie
    line."""
    if kind == "node-breaker":
        import pypowsybl.loadflow as lf
        net = pn.create_four_substations_node_breaker_network()
        pn.remove_feeder_bays(net, ["LINE_S3S4"])
        for dl, bbs, x, b in (("S3_X", "S3VL1_BBS", 6.0, 1e-5), ("X_S4", "S4VL1_BBS", 7.1, 2e-5)):
            pn.create_dangling_line_bay(net, id=dl, bus_or_busbar_section_id=bbs, position_order=100,
                                        p0=0, q0=0, r=0.005, x=x, g=0, b=b, pairing_key="XS34")
        net.create_tie_lines(id="TIE_S3S4", dangling_line1_id="S3_X", dangling_line2_id="X_S4")
        lf.run_ac(net)
        return net
    net = pn.create_eurostag_tutorial_example1_with_tie_lines_and_areas()
    if kind == "limits":
        net.create_operational_limits(
            element_id=["NHV1_XNODE1", "NHV1_XNODE1", "XNODE1_NHV2"], element_type=["BOUNDARY_LINE"] * 3,
            side=["NONE"] * 3, name=["permanent", "10min", "permanent"], type=["CURRENT"] * 3,
            value=[500.0, 700.0, 450.0], acceptable_duration=[-1, 600, -1])
    if kind == "set-points":
        import pypowsybl.loadflow as lf
        net.update_boundary_lines(id=["NHV1_XNODE1", "XNODE1_NHV2", "NHV1_XNODE2", "XNODE2_NHV2"],
                                  p0=[12.5, -12.5, 3.0, -2.0], q0=[4.0, -4.0, 0.0, 1.5])
        lf.run_ac(net)
    if kind == "joined":
        net.create_lines(id="NHV1_NHV2_3", voltage_level1_id="VLHV1", bus1_id="NHV1",
                         voltage_level2_id="VLHV2", bus2_id="NHV2", r=3.0, x=33.0, g1=0, b1=0, g2=0, b2=0)
        import pypowsybl.loadflow as lf
        lf.run_ac(net)
    return net


EUROSTAG_HALVES = [("NHV1_NHV2_1", "NHV1_XNODE1", "XNODE1_NHV2", "XNODE1"),
                   ("NHV1_NHV2_2", "NHV1_XNODE2", "XNODE2_NHV2", "XNODE2")]


@pytest.mark.parametrize("kind, expected", [
    ("plain", EUROSTAG_HALVES), ("limits", EUROSTAG_HALVES), ("set-points", EUROSTAG_HALVES),
    ("joined", []),
    ("node-breaker", [("TIE_S3S4", "S3_X", "X_S4", "XS34")])])
def test_tie_lines_written_as_their_halves(kind, expected, tmp_path):
    """Each tie line is written as its two halves, ACLineSegments from each
    side (bus-breaker or node-breaker) to a boundary node named after the
    pairing key, the sides in models of their own: pypowsybl reloads the
    same tie lines, halves, limits and AC state. Where a plain line joins the two sides as well, no models keep
    them apart: the tie lines are written whole, one plain line each, as
    the write says."""
    pn = pytest.importorskip("pypowsybl.network")
    import powsybl_referee as ref
    source = tmp_path / "tie.xiidm"
    _tie_network(pn, kind).save(str(source), format="XIIDM")
    written = tmp_path / "written"
    written.mkdir()
    out = _write_cgmes(KM._parse_path(str(source)), written)
    messages = [d.message for d in out["diagnostics"]]
    halves = sorted(m for t in messages for m in re.findall(
        r"TieLine `tie_line/([^`]*)`.* is written as its two halves, ACLineSegments `([^`]*)` and `([^`]*)`, "
        r"meeting at boundary node `([^`]*)`", t))
    whole = sorted(m for t in messages for m in re.findall(
        r"TieLine `([^`]*)`.* written as one plain ACLineSegment", t))
    src, got = pn.load(str(source)), pn.load(str(written))
    if kind == "joined":
        assert (halves, whole) == ([], ["tie_line/NHV1_NHV2_1", "tie_line/NHV1_NHV2_2"])
        assert len(got.get_tie_lines()) == 0
    else:
        assert (halves, whole) == (expected, [])
        assert sorted(got.get_tie_lines()["pairing_key"]) == [h[3] for h in expected]
        cols = ["r", "x", "g", "b", "p0", "q0", "pairing_key"]
        expect = src.get_boundary_lines()[cols].sort_values(cols).to_numpy().tolist()
        assert got.get_boundary_lines()[cols].sort_values(cols).to_numpy().tolist() == expect
    if kind == "set-points":
        # each half's set points are its own model's injection at the node,
        # drawing what the half delivers there, as pypowsybl writes them
        assert all("each half's set points (p0, q0) are written as an EquivalentInjection" in m
                   for m in messages if "is written as its two halves" in m)
        docs = {f.name: f.read_text() for f in written.iterdir()}
        flows = _terminal_flows(docs)
        eq = "".join(t for n, t in docs.items() if n.endswith("EQ.xml"))
        injections = re.findall(r'<cim:EquivalentInjection rdf:ID="_([^"]+)">\s*'
                                r'<cim:IdentifiedObject.name>([^<]+)_EI<', eq)
        assert sorted(name for _, name in injections) == sorted(h for e in expected for h in e[1:3])
        halves_at = {name: _equipment_id(eq, name, "ACLineSegment") for _, name in injections}
        for ei, name in injections:
            (ei_flow,) = [f for t, f in flows.items() if _terminal_of(eq, t) == ei]
            half_flows = [f for t, f in flows.items() if _terminal_of(eq, t) == halves_at[name]]
            assert any(ei_flow == pytest.approx((-p, -q), abs=1e-9) for p, q in half_flows), name
        back = KM._parse_path(str(written)).as_balanced_network()
        set_points = {b["component"]["local_id"]: (b["active_power_setpoint_mw"],
                                                   b["reactive_power_setpoint_mvar"])
                      for b in back.detailed_connectivity["boundary_lines"]}
        names = got.get_boundary_lines()["name"].to_dict()
        assert {names[i]: v for i, v in set_points.items()} == \
            {"NHV1_XNODE1": (12.5, 4.0), "XNODE1_NHV2": (-12.5, -4.0),
             "NHV1_XNODE2": (3.0, 0.0), "XNODE2_NHV2": (-2.0, 1.5)}
    if kind == "limits":
        limits = got.get_operational_limits(all_attributes=True).reset_index()
        limits = limits[limits.element_type == "BOUNDARY_LINE"]
        names = got.get_boundary_lines()["name"].to_dict()
        assert sorted((names[r.element_id], r.acceptable_duration, r.value) for r in limits.itertuples()) == \
            [("NHV1_XNODE1", -1, 500.0), ("NHV1_XNODE1", 600, 700.0), ("XNODE1_NHV2", -1, 450.0)]
    ok_src, v_src = ref.solve(src, read_slack=False)
    ok_got, v_got = ref.solve(got, read_slack=False)
    dv, da, _ = ref.voltage_difference(v_src, v_got)
    assert ok_src and ok_got and dv < 1e-4 and da < 0.01


def _object(text, cls, mrid):
    """The whole object `mrid` of class `cls` in a document, as written."""
    return re.search(rf'  <cim:{cls} rdf:(?:ID="_|about="#_){mrid}">.*?</cim:{cls}>\n', text, re.S).group(0)


def _injection_at(docs, node_name, model):
    """The EquivalentInjection of a model at the boundary node named so, and
    its terminal."""
    bd = next(t for n, t in docs.items() if n.endswith("EQ_BD.xml"))
    node = re.search(rf'<cim:ConnectivityNode rdf:ID="_([^"]+)">\s*'
                     rf'<cim:IdentifiedObject.name>{node_name}<', bd).group(1)
    eq = docs[next(n for n in docs if n.endswith(f"_{model}_EQ.xml"))]
    for terminal, equipment in re.findall(
            r'<cim:Terminal rdf:ID="_([^"]+)">(?:(?!</cim:Terminal>).)*?ConductingEquipment '
            rf'rdf:resource="#_([^"]+)"/>(?:(?!</cim:Terminal>).)*?#_{node}"', eq, re.S):
        if f'<cim:EquivalentInjection rdf:ID="_{equipment}">' in eq:
            return equipment, terminal


def _move_injection(docs, node_name, source, target):
    """Moves a model's injection at a node, all its objects, to another model
    (or none)."""
    ei, terminal = _injection_at(docs, node_name, source)
    for profile in ("EQ", "SSH", "TP"):
        src = next(n for n in docs if n.endswith(f"_{source}_{profile}.xml"))
        for cls, mrid in (("EquivalentInjection", ei), ("Terminal", terminal)):
            if not re.search(rf'rdf:(?:ID="_|about="#_){mrid}"', docs[src]):
                continue
            block = _object(docs[src], cls, mrid)
            docs[src] = docs[src].replace(block, "")
            if target is not None:
                dst = next(n for n in docs if n.endswith(f"_{target}_{profile}.xml"))
                docs[dst] = docs[dst].replace("</rdf:RDF>", block + "</rdf:RDF>")
    if target is None:  # and the state of what is gone
        sv = next(n for n in docs if n.endswith("SV.xml"))
        docs[sv] = re.sub(rf'  <cim:(Sv\w+) rdf:ID="[^"]+">\n[^\n]*#_(?:{ei}|{terminal})".*?</cim:\1>\n',
                          "", docs[sv], flags=re.S)


def _add_consumer(docs, node_name, model):
    """Adds an EnergyConsumer of 5 MW beside the model's injection at a node."""
    ei, terminal = _injection_at(docs, node_name, model)
    for profile in ("EQ", "SSH", "TP"):
        name = next(n for n in docs if n.endswith(f"_{model}_{profile}.xml"))
        text = docs[name]
        blocks = "".join(_object(text, cls, mrid) for cls, mrid in
                         (("EquivalentInjection", ei), ("Terminal", terminal))
                         if re.search(rf'rdf:(?:ID="_|about="#_){mrid}"', text))
        blocks = blocks.replace(ei, "c0c0c0c0-0000-4000-8000-00000000000a").replace(
            terminal, "c0c0c0c0-0000-4000-8000-00000000000b").replace(
            "EquivalentInjection", "EnergyConsumer")
        blocks = re.sub(r"\s*<cim:EnergyConsumer.regulation\w+>[^<]*</cim:EnergyConsumer.regulation\w+>",
                        "", blocks)
        blocks = re.sub(r"(<cim:EnergyConsumer.p>)[^<]*", r"\g<1>5", blocks)
        docs[name] = text.replace("</rdf:RDF>", blocks + "</rdf:RDF>")


@pytest.mark.parametrize("edit, paired, loads", [
    (None, {"XNODE1", "XNODE2"}, 1),
    # a load that is no equivalent injection: a bus with its three loads
    (lambda docs: _add_consumer(docs, "XNODE1", 1), {"XNODE2"}, 1 + 3),
    # both injections of one model: neither is the other model's side
    (lambda docs: _move_injection(docs, "XNODE2", 2, 1), {"XNODE1"}, 1 + 2),
    # one model's injection alone: a bus with that load
    (lambda docs: _move_injection(docs, "XNODE1", 2, None), {"XNODE2"}, 1 + 1),
])
def test_boundary_node_injections_are_the_halves_set_points(edit, paired, loads, tmp_path):
    """Two models meeting at a boundary node, each with its line segment and
    its EquivalentInjection there, read as one tie line: each injection is
    its own model's half's set points (p0, q0), and no load. A node holding
    anything else, or injections that are not one per model, stays a bus
    with every load there."""
    pn = pytest.importorskip("pypowsybl.network")
    source = tmp_path / "tie.xiidm"
    _tie_network(pn, "set-points").save(str(source), format="XIIDM")
    written = tmp_path / "written"
    written.mkdir()
    _write_cgmes(KM._parse_path(str(source)), written)
    docs = {f.name: f.read_text() for f in written.iterdir()}
    if edit:
        edit(docs)
        for name, text in docs.items():
            (written / name).write_text(text)
    module = KM._parse_path(str(written))
    n = module.as_balanced_network()
    d = n.detailed_connectivity
    keys = {b["pairing_key"] for b in d["boundary_lines"]}
    assert keys == paired and len(d["tie_lines"]) == len(paired)
    set_points = {(b["pairing_key"], b["active_power_setpoint_mw"], b["reactive_power_setpoint_mvar"])
                  for b in d["boundary_lines"]}
    expected = {("XNODE1", 12.5, 4.0), ("XNODE1", -12.5, -4.0),
                ("XNODE2", 3.0, 0.0), ("XNODE2", -2.0, 1.5)}
    assert set_points == {e for e in expected if e[0] in paired}
    # the network's one load, and every load at a node left a bus
    assert len(n.loads) == loads
    assert any(f"{len(paired) * 2} EquivalentInjection(s) at those nodes were read as the set points"
               in x.message for x in module.diagnostics)


def _terminal_flows(docs):
    """SvPowerFlow p and q by terminal."""
    sv = "".join(t for n, t in docs.items() if n.endswith("SV.xml"))
    return {t: (float(p), float(q)) for t, p, q in re.findall(
        r'SvPowerFlow.Terminal rdf:resource="#_([^"]+)"/>\s*<cim:SvPowerFlow.p>([^<]+)<'
        r'/cim:SvPowerFlow.p>\s*<cim:SvPowerFlow.q>([^<]+)<', sv)}


def _terminal_of(eq, terminal):
    m = re.search(rf'<cim:Terminal rdf:ID="_{terminal}">.*?ConductingEquipment rdf:resource="#_([^"]+)"',
                  eq, re.S)
    return m and m.group(1)


def _equipment_id(eq, name, cls):
    return re.search(rf'<cim:{cls} rdf:ID="_([^"]+)">\s*<cim:IdentifiedObject.name>{name}<', eq).group(1)


def _factory(name):
    return lambda pn, path: getattr(pn, name)().save(str(path), format="XIIDM")


def _saved(rel):
    def save(pn, path):
        source = TESTDATA / rel
        if not source.exists():
            pytest.skip("test case not present")
        pn.load(str(source)).save(str(path), format="XIIDM")
    return save


@pytest.mark.parametrize("make, cells, note", [
    # NHV1_NHV2_1 side 2 and NHV1_NHV2_2 side 1: an "N/A" limit of the largest double
    (_factory("create_eurostag_tutorial_example1_with_power_limits_network"), {"branches.rate_c"},
     "2 branch(es): `rate_b, rate_c` written with a temporary limit of the largest double"),
    # the inverter's power factor -0.75741
    (_saved("cgmes-more/v2.4.15-smallgrid-hvdc"), {"hvdc.converter2"},
     "1 line-commutated converter station(s) state a negative power factor"),
    # the two transformers and the four tie line halves, in two models
    (lambda pn, path: _tie_network(pn, "set-points").save(str(path), format="XIIDM"),
     {"branches.pf", "branches.qf", "branches.pt", "branches.qt"},
     "the one state variables document of those models has the boundary set's modelling "
     "authority set, so the SvPowerFlow of 6 branch(es) with solved flows"),
])
def test_what_a_cgmes_reading_gives_otherwise_is_named(make, cells, note, tmp_path):
    """IIDM networks whose CGMES write reads back otherwise than they state:
    a limit without bound taken for a rating, a negative power factor read
    back positive, solved flows of several models in a state document of
    another authority read as none. The write names each."""
    pn = pytest.importorskip("pypowsybl.network")
    import loss_ledger_lib as L
    source = tmp_path / "case.xiidm"
    make(pn, source)
    module = KM._parse_path(str(source))
    status, silent, reported, _ = L.ledger_cell(module, "cgmes", None)
    assert not silent and cells <= reported
    out = module._copy().sever_source()._emit_memory("cgmes")
    assert [d.code.rsplit(".", 1)[-1] for d in out["diagnostics"] if d.message.startswith(note)] == \
        ["FIELD_DROPPED" if "SvPowerFlow" in note else "VALUE_SUBSTITUTED"]


def test_closed_switch_between_bus_breaker_buses_reads_back_as_one_bus(tmp_path):
    """pypowsybl's NL MicroGrid holds breaker 5f5d40ae closed between two
    bus-breaker buses of one bus: written as CGMES, the two topological
    nodes and the switch read back as that one bus (pypowsybl's reading of
    the file joins them too), so the bus and switch counts are the source's
    and the ledger finds nothing to name."""
    pn = pytest.importorskip("pypowsybl.network")
    import loss_ledger_lib as L
    source = tmp_path / "nl.xiidm"
    pn.create_micro_grid_nl_network().save(str(source), format="XIIDM")
    module = KM._parse_path(str(source))
    status, silent, reported, _ = L.ledger_cell(module, "cgmes", None)
    assert not silent and not {"buses.count", "switches.count"} & reported
    import powsybl_referee as ref
    target = ref.write_with_kelvane(module, "cgmes", tmp_path / "nl")
    back = KM._parse_path(str(target))
    assert len(back.as_balanced_network().buses) == len(module.as_balanced_network().buses)
    assert len(pn.load(str(target)).get_buses()) == len(pn.load(str(source)).get_buses())
    assert any("TopologicalNode(s) make" in d.message for d in back.diagnostics)


def test_bus_outside_the_detail_keeps_its_voltage_limits(tmp_path):
    """A bus the detailed connectivity holds no node for (bus 5 of the
    node-breaker IEEE 14 bus case, given a band of 0.94-1.06 pu) is written
    in a voltage level of its own, which states its limits: they read back
    (before: a level without limits, read back as 0.9-1.1 pu)."""
    source = TESTDATA / "psse-nodebreaker" / "IEEE_14_bus_nodeBreaker_rev35.raw"
    if not source.exists():
        pytest.skip("test case not present")
    text, n = re.subn(r"(?m)^(    5,'Bus 5       ',[^\n]*-8\.7738)$", r"\1,1.06,0.94",
                      source.read_text())
    assert n == 1
    module = KM._parse_memory(text.encode(), "case.raw")
    band = lambda net: {b["id"]: (b["vmin"], b["vmax"]) for b in net.buses}  # noqa: E731
    assert band(module.as_balanced_network())[5] == pytest.approx((0.94, 1.06))
    back = _read_back(module, tmp_path / "set").as_balanced_network()
    assert sorted(band(back).values()) == pytest.approx(
        sorted(band(module.as_balanced_network()).values()))


def test_topological_node_keeps_its_base_voltage_where_its_level_states_another(tmp_path):
    """A TopologicalNode whose BaseVoltage is not its voltage level's (as in
    pypowsybl's CGMES 3.0 save of the merged MicroGrid: X-nodes of 225 kV in
    levels of 220 kV) gives its bus that base voltage; written back, the node
    keeps it (before: the level's, and the bus's solved voltage and its
    branches' per-unit values changed with it)."""
    source = TESTDATA / "cgmes" / "v2.4.15-microgrid-be"
    if not source.is_dir():
        pytest.skip("test case not present")
    folder = tmp_path / "be"
    folder.mkdir()
    for p in source.iterdir():
        (folder / p.name).write_bytes(p.read_bytes())
    tp = folder / "MicroGridTestConfiguration_BC_BE_TP_V2.xml"
    text, n = re.subn(r'(<cim:IdentifiedObject.name>BE_TR_BUS4</cim:IdentifiedObject.name>\s*'
                      r'<cim:TopologicalNode.BaseVoltage rdf:resource=")#_[0-9a-f-]+',
                      r"\1#_00b17311-075f-48f6-a79b-597f42af4694", tp.read_text())
    assert n == 1
    tp.write_text(text)
    module = KM._parse_path(str(folder), format="cgmes")
    base = lambda net: {b["uid"]: (b["base_kv"], round(b["vm"], 12)) for b in net.buses}  # noqa: E731
    uid = "99b219f3-4593-428b-a4da-124a54630178"
    before = base(module.as_balanced_network())[uid]
    assert before[0] == 110.0
    assert base(_read_back(module, tmp_path / "set").as_balanced_network())[uid] == before
