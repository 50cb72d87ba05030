"""CGMES sets read and written as IIDM: boundary lines, their per-unit base,
phase tap steps and asynchronous machines as the IIDM tools see them."""

import re

import pytest

from kelvane import _kelvane as k
from shared_data import TESTDATA

KM = k._KvnModule
MICROGRID = [TESTDATA / "cgmes" / "v2.4.15-microgrid-be", TESTDATA / "cgmes" / "v3.0-microgrid-be"]
MINIGRID = TESTDATA / "cgmes-more" / "v2.4.15-minigrid-nodebreaker"


def _read(folder):
    if not folder.is_dir():
        pytest.skip("CGMES test set not present")
    return KM._parse_path(str(folder))


def _emit(module, fmt):
    out = module._copy().sever_source()._emit_memory(fmt)
    data = out["artifacts"][0]["data"]
    return (data if isinstance(data, str) else data.decode()), out["diagnostics"]


def _copied_set(tmp_path, pattern):
    """A copy of MicroGrid BE 2.4.15 and its file matching `pattern`."""
    import shutil
    src = MICROGRID[0]
    if not src.is_dir():
        pytest.skip("CGMES test set not present")
    folder = tmp_path / "set"
    shutil.copytree(src, folder)
    return folder, next(folder.glob(pattern))


def _attrs(element):
    return dict(re.findall(r'(\w+)="([^"]*)"', element))


@pytest.mark.parametrize("folder", MICROGRID, ids=lambda p: p.name)
def test_boundary_lines_are_written_as_iidm_boundary_lines(folder, tmp_path):
    """A line to a boundary node is an IIDM boundary line in its network
    voltage level, with the line's own ohms and the boundary injection as p0
    and q0; no line is written with one side."""
    module = _read(folder)
    net = module.as_balanced_network()
    injections = {l["uid"]: (l["p"], l["q"]) for l in net.loads}
    text, notes = _emit(module, "xiidm")
    lines = [_attrs(m) for m in re.findall(r"<iidm:line [^>]*>", text)]
    assert lines and all("voltageLevelId2" in l and "voltageLevelId1" in l for l in lines)
    boundary = {a["name"]: a for a in map(_attrs, re.findall(r"<iidm:boundaryLine [^>]*>", text))}
    assert len(boundary) == 5
    # BE-Line_1 starts at its boundary node: stated as 2.2 + j68.2 ohm.
    line1 = boundary["BE-Line_1"]
    assert (float(line1["r"]), float(line1["x"])) == pytest.approx((2.2, 68.2))
    assert all("voltageLevelId" not in a for a in boundary.values())
    # Each boundary injection is one line's p0 and q0, and no load besides.
    p0q0 = sorted((float(a["p0"]), float(a["q0"])) for a in boundary.values())
    written_loads = {_attrs(m)["id"] for m in re.findall(r"<iidm:load [^>]*>", text)}
    at_boundary = sorted(v for u, v in injections.items() if u not in written_loads)
    assert len(p0q0) == len(at_boundary)
    assert [x for pq in p0q0 for x in pq] == pytest.approx([x for pq in at_boundary for x in pq])
    relabeled = [d.message for d in notes if d.code == "EMIT.XIIDM.ELEMENT_RELABELED"]
    assert any(m.startswith("5 line(s) ending at a bus that no voltage level holds") for m in relabeled)

    jtext, _ = _emit(module, "jiidm")
    assert jtext.count('"boundaryLines"') >= 1
    path = tmp_path / "out.xiidm"
    path.write_text(text)
    back = KM._parse_path(str(path)).as_balanced_network()
    kept = back.detailed_connectivity["boundary_lines"]
    assert sorted(b["component"]["local_id"] for b in kept) == sorted(a["id"] for a in boundary.values())


def test_boundary_line_per_unit_base_is_its_network_end():
    """BE-Line_1 runs from a boundary node to a level of another base: its
    per-unit impedance is on the level's base, where its ohms belong."""
    net = _read(MICROGRID[0]).as_balanced_network()
    branch = next(b for b in net.branches if b["uid"] == "17086487-56ba-4979-b8de-064025a6b4da")
    bases = {b["id"]: b["base_kv"] for b in net.buses}
    placed = {bus for vl in net.detailed_connectivity["voltage_levels"] for bus in vl["buses"]}
    assert branch["from_id"] not in placed and branch["to_id"] in placed
    assert bases[branch["from_id"]] != bases[branch["to_id"]]
    zb = bases[branch["to_id"]] ** 2 / 100.0
    assert (branch["r"] * zb, branch["x"] * zb) == pytest.approx((2.2, 68.2))


@pytest.mark.parametrize("folder", MICROGRID, ids=lambda p: p.name)
def test_phase_tap_steps_keep_the_shift_through_iidm_and_cgmes(folder, tmp_path):
    """BE-TR2_1's asymmetrical phase tap changer at end 1: the XIIDM step at
    its position states the opposite of the branch shift (IIDM's angle), and
    Kelvane reads its own CGMES output with the same shift."""
    module = _read(folder)
    uid = "a708c3bc-465d-4fe7-b6ef-6fa6408a62b0"
    shift = next(b["shift"] for b in module.as_balanced_network().branches if b["uid"] == uid)
    assert shift == pytest.approx(-2.1476, abs=1e-3)
    text, _ = _emit(module, "xiidm")
    element = re.search(r'<iidm:twoWindingsTransformer id="' + uid + r'".*?</iidm:twoWindingsTransformer>',
                        text, re.S).group(0)
    changer = _attrs(re.search(r"<iidm:phaseTapChanger [^>]*>", element).group(0))
    steps = [_attrs(s) for s in re.findall(r"<iidm:step [^>]*>", element)]
    at = steps[int(changer["tapPosition"]) - int(changer["lowTapPosition"])]
    assert float(at["alpha"]) == pytest.approx(-shift)

    out = module._copy().sever_source()._emit_memory("cgmes")
    for a in out["artifacts"]:
        data = a["data"]
        (tmp_path / a["name"].rsplit("/", 1)[-1]).write_bytes(data if isinstance(data, bytes) else data.encode())
    back = KM._parse_path(str(tmp_path)).as_balanced_network()
    assert next(b["shift"] for b in back.branches if b["uid"] == uid) == pytest.approx(shift)


def test_asynchronous_machines_are_loads():
    """The MiniGrid's three asynchronous machines are loads at their SSH
    power, in load sign convention."""
    net = _read(MINIGRID).as_balanced_network()
    machines = {"062ece1f-ade5-4d20-9c3a-fd8f12d12ec1": 5.0, "ba62884d-8800-41a8-9c26-698297d7ebaa": 2.0,
                "f184d87b-5565-45ee-89b4-29e8a42d3ad1": 2.0}
    got = {l["uid"]: l["p"] for l in net.loads if l["uid"] in machines}
    assert got == pytest.approx(machines)


def test_equipment_base_voltage_the_set_lacks_is_reported(tmp_path):
    """A ConductingEquipment.BaseVoltage naming no object of the set (as
    pypowsybl's exports write for boundary injections) is reported, and the
    equipment keeps its connected level's base."""
    folder, eq = _copied_set(tmp_path, "*_EQ_V2.xml")
    text = eq.read_text()
    head = text.index('<cim:EquivalentInjection rdf:ID="_24413233-26c3-4f7e-9f72-4461796938be">')
    end = text.index("</cim:EquivalentInjection>", head)
    body = re.sub(r'(ConductingEquipment\.BaseVoltage rdf:resource=")#[^"]+', r"\1#_absent",
                  text[head:end])
    assert "#_absent" in body
    eq.write_text(text[:head] + body + text[end:])
    module = KM._parse_path(str(folder))
    before = KM._parse_path(str(MICROGRID[0])).as_balanced_network()
    assert [l["p"] for l in module.as_balanced_network().loads] == [l["p"] for l in before.loads]
    assert any(d.code == "READ.CGMES.FIELD_UNMAPPED" and "`absent`, which the set does not define"
               in d.message for d in module.diagnostics)


def test_two_lines_at_one_boundary_node_are_a_tie_line(tmp_path):
    """BE-Line_7 moved to BE-Line_1's boundary node, whose injection moves
    away: the two lines meet at a node with nothing else, an IIDM tie line of
    two boundary lines with one pairing key."""
    folder, tp = _copied_set(tmp_path, "*_BE_TP_V2.xml")
    text = tp.read_text()
    line1_node, line7_node = "_8d7bad8bcc634e0796e362390d9040b6", "_1fa19c281c8f4e1eaad9e1cab70f923e"
    for terminal, node in (("_57ae9251-c022-4c67-a8eb-611ad54c963c", line1_node),
                           ("_d238885e-d9b6-4edc-8567-6a68c605ed67", line7_node)):
        head = text.index(f'<cim:Terminal rdf:about="#{terminal}">')
        end = text.index("</cim:Terminal>", head)
        body = re.sub(r'(Terminal\.TopologicalNode rdf:resource="#)[^"]+', r"\g<1>" + node,
                      text[head:end])
        text = text[:head] + body + text[end:]
    tp.write_text(text)
    text, notes = _emit(_read(folder), "xiidm")
    ties = [_attrs(m) for m in re.findall(r"<iidm:tieLine [^>]*>", text)]
    line1, line7 = "17086487-56ba-4979-b8de-064025a6b4da", "a16b4a6c-70b1-4abf-9a9d-bd0fa47f9fe4"
    assert [(t["boundaryLineId1"], t["boundaryLineId2"]) for t in ties] in ([(line1, line7)], [(line7, line1)])
    halves = {a["id"]: a for a in map(_attrs, re.findall(r"<iidm:boundaryLine [^>]*>", text))}
    assert halves[line1]["pairingKey"] == halves[line7]["pairingKey"]
    assert (halves[line1]["p0"], halves[line7]["q0"]) == ("0", "0")
    assert any("(1 pair(s) of them as tie lines)" in d.message for d in notes)
    pn = pytest.importorskip("pypowsybl.network")
    path = tmp_path / "tie.xiidm"
    path.write_text(text)
    assert len(pn.load(str(path)).get_tie_lines()) == 1


def test_a_terminal_emitted_connected_is_named_by_its_equipment():
    """The MiniGrid's disconnected line end sits at a node of a level with
    no switch, which IIDM cannot state: the note names the equipment kind,
    the field and the line, so the loss ledger finds the changed status."""
    import loss_ledger_lib as L
    module = _read(MINIGRID)
    for fmt in ("xiidm", "jiidm"):
        _, diagnostics = _emit(module, fmt)
        notes = [d.message for d in diagnostics if "disconnected terminal(s)" in d.message]
        assert len(notes) == 1
        assert notes[0].endswith("their equipment reads back in service (in_service): "
                                 "branch `f32baf36-7ea3-4b6a-9452-71e7f18779f8`")
        assert L.covered("branches.in_service", diagnostics)
