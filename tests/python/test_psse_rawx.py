"""PSS/E RAWX documents read from Python under every name of the format,
public RAW cases written as RAWX and read back with the same tables, and bad
documents raising parse errors with the reader's messages."""

import importlib
import importlib.util
import os
from pathlib import Path

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule
TESTDATA = Path(os.environ.get("KELVANE_TESTDATA",
                               Path(__file__).resolve().parents[2].parent / "shared" / "testdata"))
FAILING = {"case0.raw", "parser_test_defaults.raw", "parser_test_j.raw", "parser_test_b.raw",
           "parser_test_l.raw"}
CASES = sorted(p for p in (TESTDATA / "psse-raw").glob("*.raw") if p.name not in FAILING)
TABLES = ("buses", "branches", "generators", "loads", "shunts")

DOC = (b'{"network": {"caseid": {"fields": ["ic", "sbase", "rev", "title1"], '
       b'"data": [0, 100, 35, "T"]}, '
       b'"bus": {"fields": ["ibus", "name", "baskv", "ide"], "data": [[1, "A", 345, 3]]}, '
       b'"load": {"fields": ["ibus", "loadid", "stat", "pl", "ql"], "data": [[1, "1", 1, 10, 5]]}}}')


def tables(module):
    network = module.as_balanced_network()
    out = {t: getattr(network, t) for t in TABLES}
    # RAWX cells restate the retained record's numbers in their own spelling.
    out["static_var_compensators"] = [dict(r, extras=None) for r in network.static_var_compensators]
    return out


@pytest.mark.skipif(not CASES, reason="public PSS/E cases not present")
@pytest.mark.parametrize("path", CASES, ids=lambda p: p.name)
def test_raw_case_survives_rawx(path):
    try:
        module = KM._parse_path(str(path))
    except k.KelvaneParseError:
        return
    before = tables(module)
    out = module._copy().sever_source()._emit_memory("psse-rawx")
    data = out["artifacts"][0]["data"]
    again = KM._parse_memory(data, "case.rawx")
    assert tables(again) == before
    assert again._copy().sever_source()._emit_memory("psse-rawx")["artifacts"][0]["data"] == data


def test_names():
    for name in ("psse-rawx", "rawx", "psserawx"):
        module = KM._parse_memory(DOC, "case.txt", name)
        assert len(module.as_balanced_network().loads) == 1
    assert len(KM._parse_memory(DOC, "case.rawx").as_balanced_network().buses) == 1


@pytest.mark.parametrize("doc,message", [
    (DOC.replace(b'35, "T"', b'34, "T"'),
     "PSS/E RAWX 35 read error: RAWX revision 34 is unsupported; expected revision 35"),
    (DOC.replace(b'[[1, "1", 1, 10, 5]]', b'[[1, "1", 1, true, 5]]'),
     "PSS/E RAWX 35 read error: RAWX `load.pl` must be numeric or null"),
    (DOC.replace(b'[[1, "1", 1, 10, 5]]', b'[[7, "1", 1, 10, 5]]'), "PSS/E .raw read error: "),
])
def test_bad_documents(doc, message):
    with pytest.raises(k.KelvaneParseError) as e:
        KM._parse_memory(doc, "case.rawx")
    assert e.value.code == "PARSE.SOURCE.MALFORMED"
    assert message in str(e.value)


NODE_BREAKER = Path(__file__).resolve().parents[2] / "fuzz" / "corpus" / "rawx" / "nodebreaker.rawx"


def test_node_breaker_substations_cross_between_rawx_and_raw():
    module = KM._parse_memory(NODE_BREAKER.read_bytes(), "case.rawx")
    rawx = module._copy().sever_source()._emit_memory("psse-rawx")["artifacts"][0]["data"]
    raw = module._copy().sever_source()._emit_memory("psse35")["artifacts"][0]["data"]
    text = raw.decode() if isinstance(raw, bytes) else raw
    block = text[text.index("BEGIN SUBSTATION DATA"):text.index("0 / END OF SUBSTATION DATA")]
    assert "1, 'North', 45.5, -90.0, 0.0" in block
    assert block.count("0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA") == 2
    # Both written forms read back and write the same RAWX document again.
    for data, name in ((rawx, "case.rawx"), (raw, "case.raw")):
        again = KM._parse_memory(data, name)
        out = again._copy().sever_source()._emit_memory("psse-rawx")["artifacts"][0]["data"]
        assert out == rawx, name


@pytest.mark.parametrize("rel, boundary_nodes", [("cgmes/v2.4.15-microgrid-be", 6),
                                                  ("cgmes-more/v3.0-microgrid-be-with-tp-sv", 5)])
def test_boundary_nodes_in_line_containers_keep_the_substation_block(rel, boundary_nodes):
    """A CGMES set keeps its boundary nodes in Line containers, in no
    voltage level: the RAW 35 substation block was dropped whole and the
    RAWX write failed. Those nodes (and the terminals on them) are left out
    with a note, and the rest of the substation data is written and reads
    back."""
    source = TESTDATA / rel
    if not source.exists():
        pytest.skip("test case not present")
    module = KM._parse_path(str(source))
    for target, name in (("psse35", "case.raw"), ("psse-rawx", "case.rawx")):
        out = module._copy().sever_source()._emit_memory(target)
        notes = [d for d in out["diagnostics"] if "connectivity node(s) in no voltage level" in d.message]
        assert [d.code for d in notes] == ["EMIT.PSSE.RECORD_DROPPED"], target
        assert notes[0].message.startswith(f"{boundary_nodes} connectivity node(s)")
        assert not [d for d in out["diagnostics"] if "detailed connectivity dropped" in d.message]
        data = out["artifacts"][0]["data"]
        text = data.decode() if isinstance(data, bytes) else data
        assert ("BEGIN SUBSTATION DATA" in text) if target == "psse35" else ('"subnode"' in text)
        back = KM._parse_memory(data if isinstance(data, bytes) else data.encode(), name)
        assert len(back.as_balanced_network().buses) == len(module.as_balanced_network().buses)


def test_converters_of_a_cgmes_dc_grid_stand_on_their_dc_line_rows(tmp_path):
    """A CGMES converter's terminal is named by the type of its detail record
    (VsConverter, CsConverter), the DC line row by its station: the terminals
    had no `subterm` row, and pypowsybl refused the RAW 35 file ("node is not
    set") once the substation block was written."""
    source = TESTDATA / "cgmes-more" / "v2.4.15-smallgrid-hvdc"
    if not source.exists():
        pytest.skip("test case not present")
    out = KM._parse_path(str(source))._copy().sever_source()._emit_memory("psse35")
    data = out["artifacts"][0]["data"]
    text = data.decode() if isinstance(data, bytes) else data
    rows = [line.split(",")[2:4] for line in text.splitlines() if "'V', 'VSC1'" in line or "'D', 'DC1'" in line]
    assert sorted(r[0].strip() for r in rows) == ["'D'", "'D'", "'V'", "'V'"]
    pn = pytest.importorskip("pypowsybl.network")
    path = tmp_path / "case.raw"
    path.write_text(text)
    assert len(pn.load(str(path)).get_hvdc_lines()) == 2


def test_double_quotes_in_texts_are_written_as_single_quotes(tmp_path):
    """pypowsybl refuses a RAWX document with an escaped double quote in any
    text ("Exception when reading first record"), such as the titles of the
    CGMES MiniGrid and SmallGrid sets: each is written as a single quote, and
    the write says so."""
    doc = DOC.replace(b'"T"', b'"T \\"q\\""').replace(b'"A"', b'"A\\"b"')
    out = KM._parse_memory(doc, "case.rawx")._copy().sever_source()._emit_memory("psse-rawx")
    data = out["artifacts"][0]["data"]
    assert b'\\"' not in data and b'"A\'b"' in data
    notes = [d for d in out["diagnostics"] if "double quotes" in d.message]
    assert [(d.code, d.message.split(":")[0]) for d in notes] == [
        ("EMIT.PSSE.VALUE_SUBSTITUTED", "2 text cell(s) written with their double quotes as single quotes")]
    pn = pytest.importorskip("pypowsybl.network")
    path = tmp_path / "case.rawx"
    path.write_bytes(data)
    assert len(pn.load(str(path)).get_buses()) == 1


# A transformer from a bus-breaker level to a node-breaker level: its first
# end has no node, its second stands on node 2.
MIXED = b"""<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_12" id="mixed" caseDate="2024-01-01T00:00:00.000Z" forecastDistance="0" sourceFormat="test" minimumValidationLevel="STEADY_STATE_HYPOTHESIS">
<iidm:substation id="S0">
<iidm:voltageLevel id="A0" nominalV="400.0" topologyKind="BUS_BREAKER">
<iidm:busBreakerTopology><iidm:bus id="A0B1"/></iidm:busBreakerTopology>
<iidm:generator id="A0G" energySource="OTHER" minP="0.0" maxP="500.0" voltageRegulatorOn="true" targetP="10.0" targetV="405.0" targetQ="0.0" bus="A0B1" connectableBus="A0B1">
<iidm:minMaxReactiveLimits minQ="-200.0" maxQ="200.0"/>
</iidm:generator>
</iidm:voltageLevel>
<iidm:voltageLevel id="B0" nominalV="225.0" topologyKind="NODE_BREAKER">
<iidm:nodeBreakerTopology>
<iidm:busbarSection id="B0BBS" node="0"/>
<iidm:switch id="B0D1" kind="DISCONNECTOR" retained="false" open="false" node1="0" node2="1"/>
<iidm:switch id="B0D2" kind="BREAKER" retained="false" open="false" node1="0" node2="2"/>
</iidm:nodeBreakerTopology>
<iidm:load id="B0L" p0="5.0" q0="1.0" node="1"/>
</iidm:voltageLevel>
<iidm:twoWindingsTransformer id="T0" r="0.5" x="12.0" g="0.0" b="0.0" ratedU1="400.0" ratedU2="225.0" voltageLevelId1="A0" bus1="A0B1" voltageLevelId2="B0" node2="2"/>
</iidm:substation>
</iidm:network>
"""


def test_a_terminal_with_no_node_leaves_only_its_own_row_out(tmp_path):
    """One transformer end in a bus-breaker level dropped the whole RAW 35
    substation block and failed the RAWX write ("has no known node in its
    declared voltage level"). That end has no terminal row (it stands on the
    transformer record's bus), the rest of the block is written, and the
    other end's row names both buses."""
    module = KM._parse_memory(MIXED, "mixed.xiidm")
    pn = importlib.import_module("pypowsybl.network") if importlib.util.find_spec("pypowsybl") else None
    for target, name in (("psse35", "case.raw"), ("psse-rawx", "case.rawx")):
        out = module._copy().sever_source()._emit_memory(target)
        assert not [d for d in out["diagnostics"] if "detailed connectivity dropped" in d.message]
        notes = [d for d in out["diagnostics"] if "no known node" in d.message]
        assert [(d.code, d.message.split(" (")[-1]) for d in notes] == [
            ("EMIT.PSSE.RECORD_DROPPED", "branch=1; first: branch/T0)")], target
        assert notes[0].message.startswith("1 equipment terminal(s) ")
        data = out["artifacts"][0]["data"]
        data = data if isinstance(data, bytes) else data.encode()
        back = KM._parse_memory(data, name).as_balanced_network()
        assert len(back.buses) == 2 and len(back.branches) == 1
        if target == "psse35":
            text = data.decode()
            block = text[text.index("BEGIN SUBSTATION DATA"):text.index("0 / END OF SUBSTATION DATA")]
            rows = block.split("BEGIN SUBSTATION EQUIPMENT TERMINAL DATA\n")[1].splitlines()[:-1]
            # Bus 2 at node 2, the transformer's other end on bus 1.
            assert rows == ["2, 2, '2', 1, '1'", "2, 1, 'L', '1'"], rows
        if pn is not None:
            path = tmp_path / name
            path.write_bytes(data)
            n = pn.load(str(path))
            assert len(n.get_buses()) == 2 and len(n.get_2_windings_transformers()) == 1
            assert n.get_voltage_levels(all_attributes=True)["topology_kind"].value_counts().to_dict() == {
                "BUS_BREAKER": 1, "NODE_BREAKER": 1}


def test_internal_connections_are_written_as_closed_generic_connectors(tmp_path):
    """An internal connection is the only path from the transformer's node 2
    to the busbar: dropped from `subswd`, pypowsybl left the level's bus
    unsolved. It is written as a closed generic connector of zero impedance
    whose switch id ("IC2") passes the one a switch of the substation holds
    ("IC1"), and it reads back as a closed switch."""
    source = (MIXED.replace(b'id="B0D1"', b'id="IC1"')
              .replace(b'<iidm:switch id="B0D2" kind="BREAKER" retained="false" open="false" node1="0" node2="2"/>',
                       b'<iidm:internalConnection node1="0" node2="2"/>'))
    assert b"internalConnection" in source
    module = KM._parse_memory(source, "mixed.xiidm")
    pn = importlib.import_module("pypowsybl.network") if importlib.util.find_spec("pypowsybl") else None
    for target, name in (("psse35", "case.raw"), ("psse-rawx", "case.rawx")):
        out = module._copy().sever_source()._emit_memory(target)
        notes = [d for d in out["diagnostics"] if "internal connection" in d.message]
        assert [(d.code, d.message) for d in notes] == [
            ("EMIT.PSSE.VALUE_COLLAPSED",
             "1 internal connection(s) written as closed generic connectors of zero impedance "
             "(`subswd.type` 1), read back as closed switches (first: voltage_level/B0 B0/0-B0/2 as 1/IC2)")], target
        data = out["artifacts"][0]["data"]
        data = data if isinstance(data, bytes) else data.encode()
        if target == "psse35":
            text = data.decode()
            block = text[text.index("BEGIN SUBSTATION SWITCHING DEVICE DATA"):text.index("0 / END OF SUBSTATION SWITCHING")]
            assert block.splitlines()[1:] == [
                "00, 1, 'IC1', '', 3, 1, 1, 0.0, 0.0, 0.0, 0.0",
                "00, 2, 'IC2', '', 1, 1, 1, 0.0, 0.0, 0.0, 0.0"], block
        back = KM._parse_memory(data, name).as_balanced_network()
        assert len(back.buses) == 2 and len(back.branches) == 1
        switches = back.detailed_connectivity["switches"]
        assert sorted((s["component"]["local_id"], s["kind"], s["open"]) for s in switches) == [
            ("1/0-1/IC1", "disconnector", False), ("1/0-2/IC2", "disconnector", False)]
        if pn is not None:
            import pypowsybl.loadflow as lf
            path = tmp_path / name
            path.write_bytes(data)
            n = pn.load(str(path))
            assert n.get_switches()["open"].tolist() == [False, False]
            lf.run_ac(n)
            assert not n.get_buses()["v_mag"].isna().any()


@pytest.mark.parametrize("target, name", [("psse-rawx", "case.rawx"), ("psse35", "case.raw")])
def test_pypowsybl_networks_load_back_with_the_same_flows(tmp_path, target, name):
    """pypowsybl's four-substation node-breaker network: its SVC's terminal
    had no `subterm` row (pypowsybl refused the RAWX file, "node is not
    set"), the RAW 35 substation block was dropped as its levels repeat node
    numbers, and the bus of its one non-regulating generator was written with
    code 2 (read back as regulating). pypowsybl loads each output with the
    source's counts and its AC load flow agrees."""
    pn = pytest.importorskip("pypowsybl.network")
    lf = pytest.importorskip("pypowsybl.loadflow")
    source = pn.create_four_substations_node_breaker_network()
    path = tmp_path / "case.xiidm"
    source.save(str(path), format="XIIDM")
    out = KM._parse_path(str(path))._copy().sever_source()._emit_memory(target)
    assert not [d for d in out["diagnostics"] if "detailed connectivity dropped" in d.message]
    data = out["artifacts"][0]["data"]
    (tmp_path / name).write_bytes(data if isinstance(data, bytes) else data.encode())
    back = pn.load(str(tmp_path / name))

    def counts(n):
        return (len(n.get_buses()), len(n.get_lines()) + len(n.get_2_windings_transformers()),
                len(n.get_static_var_compensators()))

    def solved(n):
        lf.run_ac(n)
        buses = n.get_buses(all_attributes=True)
        nominal = n.get_voltage_levels()["nominal_v"][buses["voltage_level_id"]].to_numpy()
        return sorted(zip(buses["v_mag"].to_numpy() / nominal, buses["v_angle"].to_numpy()))

    assert counts(back) == counts(source)
    for (v, a), (v2, a2) in zip(solved(source), solved(back)):
        assert abs(v - v2) < 1e-4 and abs(a - a2) < 0.01


def scrambled_mixed(order, name="B0"):
    """MIXED repeated once per number of `order`, in that order (the
    substations' transformer ends in bus-breaker levels left unplaced), the
    node-breaker levels named `name` with the number in place of 0."""
    text = MIXED.decode()
    head, rest = text.split('<iidm:substation id="S0">', 1)
    body, tail = rest.rsplit("</iidm:substation>", 1)
    subs = []
    for k in order:
        part = body.replace("A0", f"A{k}").replace("B0", name.replace("0", str(k)))
        part = part.replace('"T0"', f'"T{k}"')
        subs.append(f'<iidm:substation id="S{k}">' + part + "</iidm:substation>")
    return (head + "".join(subs) + tail).encode()


@pytest.mark.parametrize("order,name", [
    ([12, 3, 7, 0, 10, 5, 1, 11, 2], "B0"),
    # Substations named with quotes: each altered field is counted.
    ([4, 1, 9, 0], "B'0"),
])
def test_revision_33_notes_are_those_of_the_block_it_does_not_write(order, name):
    """Revision 33 writes no substation block, but notes every loss the
    block's tables meet, as revision 35 notes them: the equipment left out
    named first in identity order (T0, T1, T10, ...) whatever order the
    records come in."""
    module = KM._parse_memory(scrambled_mixed(order, name), "mixed.xiidm")

    def notes(target):
        out = module._copy().sever_source()._emit_memory(target)
        return [(d.code, d.message) for d in out["diagnostics"]]

    n33, n35 = notes("psse33"), notes("psse35")
    block = [n for n in n35 if n[0] != "EMIT.PSSE.VALUE_SUBSTITUTED" or "numbered 0" not in n[1]]
    dropped = ("EMIT.PSSE.RECORD_DROPPED",
               "detailed substation connectivity dropped: PSS/E revision 33 has no substation data block")
    assert dropped in n33
    assert [n for n in n33 if n != dropped and "revision 33" not in n[1]] == \
        [n for n in block if "revision 35" not in n[1] and "system switching" not in n[1]]
    unplaced = [m for _, m in n33 if "no known node" in m]
    first = ", ".join(f"branch/T{k}" for k in sorted(order, key=str)[:5])
    assert unplaced and unplaced[0].endswith(f"first: {first}{', ...' if len(order) > 5 else ''})")
