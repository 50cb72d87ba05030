"""Kelvane beside pypowsybl: written CGMES loads in it, and each transmission reading and writing
is the network pypowsybl sees (when pypowsybl is installed)."""

import io
import os
import zipfile
from pathlib import Path

import pytest

from kelvane import _kelvane as k

pn = pytest.importorskip("pypowsybl.network")

import powsybl_referee as referee  # noqa: E402
from nested_approx import approx_rows  # noqa: E402

KM = k._KvnModule
TESTDATA = referee.TESTDATA
CASES = [TESTDATA / "matpower" / "case14.m",
         TESTDATA / "matpower" / "case30.m",
         TESTDATA / "iidm" / "v1.0" / "fictitiousSwitchRef.xml",
         TESTDATA / "iidm" / "v1.17" / "completeThreeWindingsTransformerRoundTripRef.xml"]


def _as_bytes(data):
    return data.encode() if isinstance(data, str) else bytes(data)


@pytest.mark.parametrize("case", CASES, ids=lambda p: p.name)
def test_written_profile_set_loads_in_pypowsybl(case, tmp_path):
    if not case.exists():
        pytest.skip("test case not present")
    module = KM._parse_path(str(case))
    out = module._copy().sever_source()._emit_memory("cgmes")
    archive = tmp_path / "case.zip"
    with zipfile.ZipFile(archive, "w") as z:
        for a in out["artifacts"]:
            z.writestr(a["name"].rsplit("/", 1)[-1], _as_bytes(a["data"]))
    loaded = pn.load(str(archive))
    before = module.as_balanced_network()
    loads = loaded.get_loads()
    gens = loaded.get_generators()
    assert len(loads) == len(before.loads)
    assert len(gens) == len(before.generators)
    assert sorted(round(x, 6) for x in loads["p0"]) == \
        sorted(round(l["p"] * 1.0, 6) for l in before.loads) or \
        abs(loads["p0"].sum() - sum(l["p"] for l in before.loads)) < 1e-6 * max(1, len(loads))
    assert abs(gens["target_p"].sum() - sum(g["pg"] for g in before.generators)) < 1e-6 * max(1, len(gens))
    lines = len(loaded.get_lines()) + len(loaded.get_2_windings_transformers())
    assert lines == len(before.branches)


# ---- pypowsybl as the referee of reading and writing --------------------------------------
#
# The helpers (tests/python/powsybl_referee.py) compare pypowsybl's view of a
# source with its view of what Kelvane wrote from it, in per unit; the full
# survey of every public file is bench/pypowsybl_agreement.py. These tests
# take a representative subset, a few minutes on two cores.

GOAL_V, GOAL_DEG = 1e-4, 0.01

# (source, what Kelvane parses when it differs): a file of each format, the
# node-breaker and boundary CGMES sets, three-winding and HVDC IIDM.
READ_CASES = ["psse-raw/case14.raw", "psse-rawx/IEEE_14_bus_rev35.rawx", "ieee-cdf/ieee14cdf.txt", "ieee-cdf/ieee30cdf.txt",
              "ucte/germanTsos.uct",
              "iidm/v1.17/eurostag-tutorial-example1.xml",
              "iidm/v1.17/completeThreeWindingsTransformerRoundTripRef.xml",
              "iidm/v1.0/LccRoundTripRef.xml", "iidm/json/shuntCompensator.jiidm",
              "cgmes/v2.4.15-microgrid-be", "cgmes/v3.0-microgrid-be",
              "cgmes-more/v2.4.15-minigrid-nodebreaker", "cgmes-more/v2.4.15-smallgrid-nodebreaker",
              "cgmes-more/v2.4.15-smallgrid-hvdc"]


# Quantities known to differ, by case: each entry is a convention of the
# format's reading that the solved state does not see, or a gap noted for
# later work.
KNOWN_DIFFERENCES = {
    # The swing bus generator states QT = QB = 0: pypowsybl reads it as not
    # regulating voltage, Kelvane as regulating (the swing bus holds its
    # voltage in PSS/E).
    "psse-rawx/IEEE_14_bus_rev35.rawx": {"v"},
    # IEEE CDF has no active power minimum: pypowsybl takes -9999, Kelvane 0.
    "ieee-cdf/ieee14cdf.txt": {"pmin"}, "ieee-cdf/ieee30cdf.txt": {"pmin"},
}



def _source(rel):
    path = referee.TESTDATA / rel
    if not path.exists():
        pytest.skip("test case not present")
    return path


@pytest.mark.parametrize("rel", READ_CASES)
def test_read_through_xiidm_is_the_network_pypowsybl_reads(rel, tmp_path):
    """Kelvane's reading, written as XIIDM, is the network pypowsybl reads from
    the source: same counts, same per-unit values and the same solved state."""
    rec = referee.survey(rel, _source(rel), tmp_path, formats=("xiidm",))
    assert "read_error" not in rec, rec.get("read_error")
    w = rec["writes"]["xiidm"]
    assert "write_error" not in w and "refused" not in w, w
    assert referee.reads_back(rec, w), w["read_back"]
    if "ref" not in rec:
        return
    assert not referee.compare_counts(rec["ref"], {"counts": w["counts"]},
                                      kinds=("lines+boundary", "2wt", "3wt", "generators", "shunts",
                                             "hvdc"))
    unexpected = [d for d in w["worst"] if d[1] not in KNOWN_DIFFERENCES.get(rel, ())]
    assert not unexpected, unexpected[:5]
    if "dv" in w:
        assert w["dv"] <= GOAL_V and w["dtheta"] <= GOAL_DEG, (w["dv"], w["dtheta"])


WRITE_CASES = ["psse-raw/case14.raw", "psse-raw/frankenstein_70.raw",
               "iidm/v1.17/eurostag-tutorial-example1.xml",
               "iidm/v1.0/LccRoundTripRef.xml", "ieee-cdf/ieee30cdf.txt", "matpower/case9.m",
               "cgmes/v2.4.15-microgrid-be"]


@pytest.mark.parametrize("rel", WRITE_CASES)
def test_every_writer_output_loads_in_pypowsybl(rel, tmp_path):
    """Each transmission writer's output is a file pypowsybl accepts, with the
    generators and loads of the source; Kelvane reads its IIDM and RAW outputs
    back to the same network."""
    rec = referee.survey(rel, _source(rel), tmp_path, solved=False)
    assert "read_error" not in rec, rec.get("read_error")
    for fmt, w in rec["writes"].items():
        assert "write_error" not in w, (fmt, w["write_error"])
        assert "refused" not in w, (fmt, w["refused"])
        if fmt in ("xiidm", "jiidm"):
            assert referee.reads_back(rec, w), (fmt, w["read_back"])
        elif fmt in ("psse35", "psse"):
            assert w["read_back"] is True, (fmt, w["read_back"])
        # UCTE has no DC line: a line's ends are written as injections.
        if "ref" in rec and fmt != "ucte":
            assert w["counts"]["generators"] == rec["ref"]["counts"]["generators"], fmt


NONLINEAR_SHUNT = """
            <iidm:shuntCompensator id="SH" sectionCount="2" voltageRegulatorOn="false" bus="NLOAD" connectableBus="NLOAD">
                <iidm:shuntNonLinearModel>
                    <iidm:section b="1.0E-4" g="1.0E-6"/>
                    <iidm:section b="3.0E-4" g="2.0E-6"/>
                    <iidm:section b="4.0E-4" g="4.0E-6"/>
                </iidm:shuntNonLinearModel>
            </iidm:shuntCompensator>
        </iidm:voltageLevel>
        <iidm:twoWindingsTransformer id="NHV2_NLOAD\""""


def test_nonlinear_shunt_sections_state_totals(tmp_path):
    """An IIDM section states the shunt's admittance with it and the sections
    before it in service: at section 2 of (1, 3, 4)e-4 S the shunt is 3e-4 S,
    as pypowsybl reads it, and a written XIIDM states the same sections."""
    source = _source("iidm/v1.17/eurostag-tutorial-example1.xml").read_text()
    marker = """        </iidm:voltageLevel>
        <iidm:twoWindingsTransformer id="NHV2_NLOAD\""""
    assert marker in source
    path = tmp_path / "shunt.xiidm"
    path.write_text(source.replace(marker, NONLINEAR_SHUNT.lstrip("\n"), 1))
    shunt, = KM._parse_path(str(path)).as_balanced_network().shunts
    assert shunt["b"] == pytest.approx(3.0e-4 * 150 ** 2)
    assert shunt["g"] == pytest.approx(2.0e-6 * 150 ** 2)
    ref = referee.summarise(pn.load(str(path)))
    assert ref["values"][("shunt", "SH")]["mvar"] == pytest.approx(shunt["b"])
    rec = referee.survey("shunt", path, tmp_path, formats=("xiidm", "jiidm"), solved=False)
    for fmt in ("xiidm", "jiidm"):
        w = rec["writes"][fmt]
        assert w["agree"] == w["compared"], (fmt, w["worst"])
        sections = pn.load(str(tmp_path / f"shunt.{fmt}{referee.WRITE_FORMATS[fmt]}")) \
            .get_non_linear_shunt_compensator_sections()
        assert list(sections["b"]) == pytest.approx([1.0e-4, 3.0e-4, 4.0e-4])


RAW_SHORT_GENERATOR = """0, 100.00, 33, 0, 1, 60.00 / short generator record
CASE
LINE 2
    1,'ONE         ', 138.0000,3,   1,   1,   1,1.00000,   0.0000
    2,'TWO         ', 138.0000,1,   1,   1,   1,1.00000,   0.0000
0 / END OF BUS DATA, BEGIN LOAD DATA
    2,'1 ',1,   1,   1,    50.000,    10.000,     0.000,     0.000,     0.000,     0.000,   1,1,0
0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA
0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA
    1,'1 ',    50.000,     0.000
0 / END OF GENERATOR DATA, BEGIN BRANCH DATA
    1,    2,'1 ', 0.01, 0.1, 0.0
0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA
0 / END OF TRANSFORMER DATA, BEGIN AREA DATA
0 / END OF AREA DATA, BEGIN TWO-TERMINAL DC DATA
0 / END OF TWO-TERMINAL DC DATA, BEGIN VSC DC LINE DATA
0 / END OF VSC DC LINE DATA, BEGIN IMPEDANCE CORRECTION DATA
0 / END OF IMPEDANCE CORRECTION DATA, BEGIN MULTI-TERMINAL DC DATA
0 / END OF MULTI-TERMINAL DC DATA, BEGIN MULTI-SECTION LINE DATA
0 / END OF MULTI-SECTION LINE DATA, BEGIN ZONE DATA
0 / END OF ZONE DATA, BEGIN INTER-AREA TRANSFER DATA
0 / END OF INTER-AREA TRANSFER DATA, BEGIN OWNER DATA
0 / END OF OWNER DATA, BEGIN FACTS DEVICE DATA
0 / END OF FACTS DEVICE DATA, BEGIN SWITCHED SHUNT DATA
0 / END OF SWITCHED SHUNT DATA, BEGIN GNE DEVICE DATA
0 / END OF GNE DEVICE DATA, BEGIN INDUCTION MACHINE DATA
0 / END OF INDUCTION MACHINE DATA
Q
"""


def test_psse_generator_limits_absent_take_the_format_defaults(tmp_path):
    """A generator record that stops after QG has the documented limits
    QT 9999, QB -9999, PT 9999, PB -9999, as pypowsybl reads them."""
    path = tmp_path / "short.raw"
    path.write_text(RAW_SHORT_GENERATOR)
    gen, = KM._parse_path(str(path)).as_balanced_network().generators
    assert (gen["qmax"], gen["qmin"], gen["pmax"], gen["pmin"]) == (9999.0, -9999.0, 9999.0, -9999.0)
    g = pn.load(str(path)).get_generators().iloc[0]
    assert (g.max_q, g.min_q, g.max_p, g.min_p) == (9999.0, -9999.0, 9999.0, -9999.0)


def test_line_between_levels_of_different_voltage_solves_as_in_pypowsybl(tmp_path):
    """pypowsybl's CGMES export of its IEEE 14-bus network states lines
    between levels of different nominal voltage (L7-8-1: 14 and 20 kV) in
    ohms: read through their ohms, the network solves as pypowsybl solves the
    export (it was 0.306 pu off when the ohms were per-unitised on one end's
    voltage)."""
    target = tmp_path / "ieee14.zip"
    pn.create_ieee14().save(str(target), format="CGMES")
    rec = referee.survey("pp-ieee14-cgmes", target, tmp_path, formats=("xiidm",))
    w = rec["writes"]["xiidm"]
    assert w["dv"] <= GOAL_V and w["dtheta"] <= GOAL_DEG, (w["dv"], w["dtheta"])


def _charged_branch_view(network):
    """Each branch's r, x, tap and end admittances on 100 MVA, sorted."""
    scale = referee.S_BASE / network.base_mva
    return sorted(tuple(round(v * f, 9) + 0.0 for v, f in
                        ((b["r"], scale), (b["x"], scale), (b["tap"] or 1.0, 1.0),
                         (b["g_fr"] or 0.0, 1 / scale), (b["b_fr"] if b["b_fr"] is not None else b["b"] / 2, 1 / scale),
                         (b["g_to"] or 0.0, 1 / scale), (b["b_to"] if b["b_to"] is not None else b["b"] / 2, 1 / scale)))
                  for b in network.branches)


@pytest.mark.parametrize("fmt", ["CGMES", "XIIDM"])
def test_line_between_levels_of_different_voltage_written_as_cgmes(fmt, tmp_path):
    """Written as CGMES, a line between levels of different nominal voltage
    is an ACLineSegment where its ends' admittances in siemens are equal, as
    pypowsybl's CGMES export of its IEEE 14-bus network states L7-8-1 (14 and
    20 kV) and L7-9-1; the same lines of its XIIDM, per-unit lines of no
    charging whose ends carry the current the voltage difference drives
    (which one line charging cannot state), are EquivalentBranches, which
    pypowsybl reads as those lines. Either way pypowsybl reads the source's
    lines and transformers with their per-unit values, Kelvane reads back the
    branches it wrote and pypowsybl solves the written set as it solves the
    source."""
    source = tmp_path / ("ieee14" + referee.BUNDLED_FORMATS[fmt])
    params = {"iidm.export.xml.version": "1.17"} if fmt == "XIIDM" else None
    pn.create_ieee14().save(str(source), format=fmt, parameters=params)
    module = KM._parse_path(str(source))
    target = referee.write_with_kelvane(module, "cgmes", tmp_path / "written")
    net = pn.load(str(target))
    assert (len(net.get_lines()), len(net.get_2_windings_transformers())) == (17, 3)
    seen, expected_view = referee.summarise(net), referee.summarise(pn.load(str(source)))
    assert referee.compare_counts(expected_view, seen) == {}
    compared, agree, worst = referee.compare_values(expected_view, seen)
    assert compared and agree == compared, worst[:5]
    flat = [v for row in _charged_branch_view(module.as_balanced_network()) for v in row]
    back = _charged_branch_view(KM._parse_path(str(target)).as_balanced_network())
    assert [v for row in back for v in row] == pytest.approx(flat, rel=1e-6, abs=1e-9)
    ok, expected = referee.solve(pn.load(str(source)), read_slack=False)
    ok_written, seen = referee.solve(net, read_slack=False)
    assert ok and ok_written
    dv, dtheta, _ = referee.voltage_difference(expected, seen)
    assert dv <= GOAL_V and dtheta <= GOAL_DEG, (dv, dtheta)


def test_charged_line_between_levels_written_as_cgmes_keeps_its_ends(tmp_path):
    """pypowsybl's IEEE 118-bus network holds two charged per-unit lines
    between levels of different nominal voltage (L86-87-1: 138 and 161 kV,
    L68-116-1). Written as CGMES each is an EquivalentBranch with its charging
    as an EquivalentShunt at each end: pypowsybl reads the source's lines and
    transformers and solves the written set within 1e-4 pu of the source
    (1.7e-3 pu off at bus 86 when they were transformers with the charging
    of both ends on winding 1), and Kelvane folds the shunts back into the
    branches it wrote."""
    source = tmp_path / "ieee118.xiidm"
    pn.create_ieee118().save(str(source), format="XIIDM", parameters={"iidm.export.xml.version": "1.17"})
    module = KM._parse_path(str(source))
    target = referee.write_with_kelvane(module, "cgmes", tmp_path / "written")
    net, src = pn.load(str(target)), pn.load(str(source))
    assert (len(net.get_lines()), len(net.get_2_windings_transformers())) == (
        len(src.get_lines()), len(src.get_2_windings_transformers()))
    back_module = KM._parse_path(str(target))
    back = back_module.as_balanced_network()
    assert back.n_shunts == module.as_balanced_network().n_shunts
    flat = [v for row in _charged_branch_view(module.as_balanced_network()) for v in row]
    assert [v for row in _charged_branch_view(back) for v in row] == pytest.approx(flat, rel=1e-6, abs=1e-9)
    ok, expected = referee.solve(src, read_slack=False)
    ok_written, seen = referee.solve(net, read_slack=False)
    assert ok and ok_written
    dv, _, _ = referee.voltage_difference(expected, seen)
    assert dv <= GOAL_V, dv


def test_pypowsybl_cgmes_export_reads(tmp_path):
    """pypowsybl's CGMES 2.4.15 export of its four-substation network (DC
    grounds without rated voltage outside any converter unit, converters
    without a stated coupling terminal) reads with the same equipment; each
    DC node takes its equipment's rated voltage."""
    net = pn.create_four_substations_node_breaker_network()
    target = tmp_path / "four.zip"
    net.save(str(target), format="CGMES")
    module = KM._parse_path(str(target))
    n = module.as_balanced_network()
    assert (len(n.generators), len(n.loads), len(n.shunts), n.n_branches) == (
        len(net.get_generators()), len(net.get_loads()), len(net.get_shunt_compensators()),
        len(net.get_lines()) + len(net.get_2_windings_transformers()))
    dc = n.detailed_connectivity
    assert dc["dc_nodes"] and all(x["nominal_voltage_kv"] == 400.0 for x in dc["dc_nodes"])
    for c in dc["voltage_source_converters"]:
        assert c["pcc_terminal"] == {"equipment": c["component"], "terminal": 1}
    grounds = [d for d in module.diagnostics if "kept without a rated DC voltage" in d.message]
    assert len(grounds) == len(dc["dc_grounds"]) == 4
    # Its two DC grids are point-to-point: written as hvdcLines with their
    # converter stations (as pypowsybl's own XIIDM states them), which
    # pypowsybl and Kelvane read back as the two HVDC lines, each station at
    # its converter's node.
    out = module._copy().sever_source()._emit_memory("xiidm")
    written = tmp_path / "four.xiidm"
    written.write_bytes(referee.as_bytes(out["artifacts"][0]["data"]))
    loaded = pn.load(str(written))
    assert len(loaded.get_generators()) == len(net.get_generators())
    stations = ["converter_station1_id", "converter_station2_id", "converters_mode"]
    assert loaded.get_hvdc_lines()[stations].sort_index().equals(
        net.get_hvdc_lines()[stations].sort_index())
    for kind in ("get_vsc_converter_stations", "get_lcc_converter_stations"):
        assert getattr(loaded, kind)()["bus_id"].sort_index().equals(
            getattr(net, kind)()["bus_id"].sort_index()), kind
    # A VSC station states its converter's own reactive limits (VSC1 a curve).
    kinds = "reactive_limits_kind"
    assert loaded.get_vsc_converter_stations(all_attributes=True)[kinds].sort_index().equals(
        net.get_vsc_converter_stations(all_attributes=True)[kinds].sort_index())
    # VSC1 holds its voltage: its SSH targetQpcc (0) is not what it controls,
    # its reactive set point is the reactive power the SSH states (q -500,
    # load sign); VSC2 controls its targetQpcc. Both as pypowsybl reads the
    # set, in XIIDM and in JIIDM.
    targets = net.get_vsc_converter_stations()["target_q"].sort_index()
    assert targets.to_dict() == {"VSC1": 500.0, "VSC2": 120.0}
    assert loaded.get_vsc_converter_stations()["target_q"].sort_index().equals(targets)
    jiidm = pn.load(str(referee.write_with_kelvane(module, "jiidm", tmp_path / "four")))
    assert jiidm.get_vsc_converter_stations()["target_q"].sort_index().equals(targets)
    # The DC nodes, grounds and lines of the two grids are not written: one
    # note per kind names what no hvdcLine holds (a line's r and nominalV are
    # its hvdcLine's), none per element.
    grid_notes = [d.message for d in out["diagnostics"] if "point-to-point DC grids" in d.message]
    assert [m.split(" of ")[0] for m in grid_notes] == ["8 DC node(s)", "4 DC ground(s)",
                                                         "2 DC line(s)"]
    dropped = grid_notes[2].split("no hvdcLine place for: ")[1]
    assert "`dc_line/HVDC1`" in dropped and "rated DC voltage" not in dropped
    assert "resistance (4)" in grid_notes[1]
    assert not [d for d in out["diagnostics"] if d.message.startswith(("`dc_node/", "`dc_line/",
                                                                        "`dc_ground/"))]
    assert n.n_hvdc == len(net.get_hvdc_lines()) == 2
    back = KM._parse_path(str(written))
    assert not back.as_balanced_network().detailed_connectivity["voltage_source_converters"]
    summary = referee.kelvane_summary(module)
    assert referee.kelvane_summary(back) == summary
    assert referee.kelvane_summary(module)["buses"] == len(net.get_buses()) == 5
    # Its nodes state no TopologicalNode (the terminals do), its DC
    # topological nodes no container, its grounds and lines no rated voltage,
    # its converter terminals no polarity: written as CGMES all the same, it
    # loads in pypowsybl with the same equipment.
    nodes = {x["component"]["local_id"]: x for x in dc["connectivity_nodes"]}
    assert nodes["S1VL1_VL_0_CN"]["calculated_bus"] is not None
    cgmes = referee.write_with_kelvane(module, "cgmes", tmp_path / "four")
    again = pn.load(str(cgmes))
    for kind in ("get_buses", "get_bus_breaker_view_buses", "get_switches", "get_generators",
                 "get_loads", "get_hvdc_lines", "get_vsc_converter_stations",
                 "get_lcc_converter_stations"):
        assert len(getattr(again, kind)()) == len(getattr(net, kind)()), kind



@pytest.mark.parametrize("coupler_open", [False, True], ids=["coupled", "split"])
@pytest.mark.parametrize("fmt", ["psse35", "psse"])
def test_node_breaker_set_written_as_psse_solves_on_the_buses_pypowsybl_reads(coupler_open, fmt,
                                                                             tmp_path):
    """pypowsybl's CGMES save of its four-substation network states a
    TopologicalNode per group of nodes between retained breakers (29), and
    its reading joins them through the closed breakers into 5 buses (6 with
    the S1VL2 coupler open). Kelvane reads the same buses; written as PSS/E,
    pypowsybl reads them again and solves the source's state. Read one bus
    per TopologicalNode, the RAW 35 substation data gave 21-23 buses and did
    not solve."""
    net = pn.create_four_substations_node_breaker_network()
    if coupler_open:
        net.update_switches(id="S1VL2_COUPLER", open=True)
    source = tmp_path / "four.zip"
    net.save(str(source), format="CGMES")
    ref = pn.load(str(source))
    module = KM._parse_path(str(source))
    assert len(module.as_balanced_network().buses) == len(ref.get_buses()) == 5 + coupler_open
    got = pn.load(str(referee.write_with_kelvane(module, fmt, tmp_path / "four")))
    assert len(got.get_buses()) == len(ref.get_buses())
    ok, a = referee.solve(ref, read_slack=False)
    done, b = referee.solve(got, read_slack=False)
    assert ok and done
    dv, dtheta, _ = referee.voltage_difference(a, b)
    assert dv <= GOAL_V and dtheta <= GOAL_DEG, (dv, dtheta)


def test_voltage_levels_sharing_topological_nodes_read_as_one(tmp_path):
    """SmallGrid HVDC puts three nodes of a GOD220KV bay on a TopologicalNode
    of EDO220KV (and six of EDO220KV on GOD220KV's): pypowsybl reads the two
    levels as one, EDO220KV, and so does Kelvane, with a note; transformer
    63-59 ends there."""
    folder = _source("cgmes-more/v2.4.15-smallgrid-hvdc")
    module = KM._parse_path(str(folder))
    edo, god = "04544a18-c766-11e1-8775-005056c00008", "04854527-c766-11e1-8775-005056c00008"
    assert any(f"`{god}` into `{edo}`" in d.message for d in module.diagnostics)
    dc = module.as_balanced_network().detailed_connectivity
    levels = {v["component"]["local_id"] for v in dc["voltage_levels"]}
    assert edo in levels and god not in levels
    transformer = "044cd007-c766-11e1-8775-005056c00008"
    ends = {t["terminal"]: t["voltage_level"]["local_id"] for t in dc["terminals"]
            if t["equipment"]["local_id"] == transformer}
    ref = pn.load(str(referee.pypowsybl_input(folder, tmp_path)))
    t = ref.get_2_windings_transformers().loc[transformer]
    assert ends[1] == t.voltage_level1_id == edo
    assert ends[2] == t.voltage_level2_id


def test_unpaired_boundary_lines_solve_as_in_pypowsybl(tmp_path):
    """An IIDM boundary line is a line to its boundary injection: read from
    XIIDM and written as PSS/E, pypowsybl's load flow of the case gives the
    network buses the voltages of its load flow of the XIIDM (the boundary
    buses follow them in the case)."""
    net = pn.create_micro_grid_nl_network()
    source = tmp_path / "nl.xiidm"
    net.save(str(source), format="XIIDM", parameters={"iidm.export.xml.version": "1.17"})
    module = KM._parse_path(str(source))
    n = module.as_balanced_network()
    lines = len(net.get_dangling_lines())
    assert lines == 5 and n.n_buses == len(net.get_buses()) + lines
    ok, ref = referee.solve(pn.load(str(source)))
    case = referee.write_with_kelvane(module, "psse35", tmp_path / "nl")
    done, got = referee.solve(pn.load(str(case)))
    assert ok and done
    got[None] = got[None][:len(ref[None])]
    dv, dtheta, _ = referee.voltage_difference(ref, got)
    assert dv <= GOAL_V and dtheta <= GOAL_DEG, (dv, dtheta)


def test_rating_without_normal_rate_loads_in_pypowsybl(tmp_path):
    """case300's transformer 37-9001 states rate_c 75 MVA and no rate_a:
    its XIIDM limits state the unlimited permanent limit XIIDM needs beside
    the temporary one, and pypowsybl reads both (it refused the file)."""
    module = KM._parse_path(str(_source("matpower/case300.m")))
    path = referee.write_with_kelvane(module, "xiidm", tmp_path / "case300")
    limits = pn.load(str(path)).get_operational_limits()
    rows = limits.loc[limits.index.get_level_values(0) == "37-9001"]
    assert sorted(rows["value"]) == [75.0, 75.0, 1.7976931348623157e308, 1.7976931348623157e308]


def test_iidm_boundary_lines_written_as_cgmes_load_in_pypowsybl(tmp_path):
    """pypowsybl's MicroGrid BE as XIIDM, written as CGMES: every machine kept
    (a set with some ConnectivityNodes needs one for every terminal), the
    boundary lines as boundary lines (their open ends boundary nodes with their
    injections), and each boundary line's limits on its line's network
    terminal (they referred to a terminal the set does not define)."""
    net = pn.create_micro_grid_be_network()
    source = tmp_path / "be.xiidm"
    net.save(str(source), format="XIIDM", parameters={"iidm.export.xml.version": "1.17"})
    module = KM._parse_path(str(source))
    target = referee.write_with_kelvane(module, "cgmes", tmp_path / "be")
    loaded = pn.load(str(target))
    for kind in ("get_generators", "get_lines", "get_loads", "get_dangling_lines"):
        assert len(getattr(loaded, kind)()) == len(getattr(net, kind)()), kind
    expected, actual = _boundary_lines(net), _boundary_lines(loaded)
    assert set(actual) == set(expected)
    for i, values in expected.items():
        assert actual[i] == pytest.approx(values, rel=1e-6, abs=1e-9), i

    def limits(n):
        frame = n.get_operational_limits()
        rows = frame.loc[frame.index.get_level_values(0) == "78736387-5f60-4832-b3fe-d50daf81b0a6"]
        return sorted(zip(rows.index.get_level_values("side"), rows["value"]))
    assert limits(loaded) == limits(net) == [("NONE", 1371.0), ("NONE", 1443.0), ("NONE", 1515.0)]


def test_limit_kinds_written_back_are_the_limits_pypowsybl_reads(tmp_path):
    """MiniGrid's patlt limits (1000 A, 4000 s) are read by pypowsybl as no
    temporary limit; written back as TATLs they became one. Written with
    their kind, pypowsybl reads the source's limits (their sides aside: the
    boundary lines become lines)."""
    source = TESTDATA / "cgmes-more" / "v2.4.15-minigrid-nodebreaker"
    if not source.exists():
        pytest.skip("test case not present")

    def limits(path):
        frame = pn.load(str(path)).get_operational_limits().reset_index()
        return sorted(zip(frame["element_id"], frame["type"], frame["acceptable_duration"],
                          frame["value"].round(6)))

    written = referee.write_with_kelvane(KM._parse_path(str(source)), "cgmes", tmp_path / "mini")
    assert limits(written) == limits(referee.pypowsybl_input(source, tmp_path))


def _branch_view(network):
    """Each branch as pypowsybl states it: r, x on 100 MVA, the tap and the
    IIDM angle (the opposite of the branch's shift), sorted."""
    scale = referee.S_BASE / network.base_mva
    return sorted((round(b["r"] * scale, 9), round(b["x"] * scale, 9), round(b["tap"] or 1.0, 9),
                   round(-b["shift"], 9) + 0.0) for b in network.branches)


def _pypowsybl_branches(net):
    values = referee.summarise(net)["values"]
    return sorted((round(v["r"], 9), round(v["x"], 9), round(v["tap"], 9), round(v["shift"], 9) + 0.0)
                  for k, v in values.items() if k[0] == "branch")


CASE2_UNBOUNDED = """function mpc = case2
mpc.baseMVA = 100;
mpc.bus = [
 1 3 0 0 0 0 1 1.0 0 230 1 1.1 0.9;
 2 1 50 10 0 0 1 1.0 0 230 1 1.1 0.9;
];
mpc.gen = [
 1 50 0 Inf -Inf 1.0 100 1 Inf -Inf;
];
mpc.branch = [
 1 2 0.01 0.1 0.02 0 0 0 0 0 1 -360 360;
];
"""


@pytest.mark.parametrize("rel", ["matpower-edge/case5.m", "iidm/v1.0/fictitiousSwitchRef.xml"])
def test_written_transformers_are_the_branches_pypowsybl_reads(rel, tmp_path):
    """A phase shifter with an off-nominal ratio (case5 3-4 and 4-3: tap 1.05,
    shift +-1) states its step reactance on the end's rated voltage (pypowsybl
    read 9.3 % less on the shift of one sign); a kept phase tap changer's
    step deviations stand in its table only, not in the end's impedance too
    (fictitiousSwitchRef CI at step 22 read 19 % low, by pypowsybl and on
    reading back)."""
    module = KM._parse_path(str(_source(rel)))
    expected = _branch_view(module.as_balanced_network())
    target = referee.write_with_kelvane(module, "cgmes", tmp_path / "case")
    flat = [v for row in expected for v in row]
    seen = _pypowsybl_branches(pn.load(str(target)))
    assert [v for row in seen for v in row] == pytest.approx(flat, rel=1e-6, abs=1e-9)
    back = _branch_view(KM._parse_path(str(target)).as_balanced_network())
    assert [v for row in back for v in row] == pytest.approx(flat, rel=1e-6, abs=1e-9)


@pytest.mark.parametrize("rel", ["cgmes/v2.4.15-microgrid-be", "cgmes/v3.0-microgrid-be"])
def test_end_two_changer_leaves_the_end_one_impedance_as_stated(rel, tmp_path):
    """BE-TR2_3 states its impedance on end 1 and its ratio tap changer on
    end 2 (step 14, ratio 0.976): a reading refers the impedance across that
    changer, so the written end 1 states it without the step's ratio squared
    (before: 4.7 % low for pypowsybl and on reading back)."""
    folder = _source(rel)
    module = KM._parse_path(str(folder))
    target = referee.write_with_kelvane(module, "cgmes", tmp_path / "be")
    ref = referee.summarise(pn.load(str(referee.pypowsybl_input(folder, tmp_path))))["values"]
    got = referee.summarise(pn.load(str(target)))["values"]
    branches = [key for key in ref if key[0] == "branch"]
    assert ("branch", "e482b89a-fa84-4ea9-8e70-a83d44790957") in branches
    for key in branches:
        assert got[key] == pytest.approx(ref[key], rel=1e-6), key

    def view(m):  # a tap of 0 is 1 (a line)
        return {(b["uid"], q): b[q] or (1.0 if q == "tap" else 0.0)
                for b in m.as_balanced_network().branches for q in ("r", "x", "tap")}
    assert view(KM._parse_path(str(target))) == pytest.approx(view(module), rel=1e-9)


def _step_ratios(net):
    """The winding ratio each tap changer step gives, (ratedU/Vn) ratios over
    rho, by (transformer name, leg side, kind, position)."""
    vn = net.get_voltage_levels()["nominal_v"].to_dict()
    t2 = net.get_2_windings_transformers(all_attributes=True)
    t3 = net.get_3_windings_transformers(all_attributes=True)
    out = {}
    for kind, frame in (("ratio", net.get_ratio_tap_changer_steps(all_attributes=True)),
                        ("phase", net.get_phase_tap_changer_steps(all_attributes=True))):
        for row in frame.reset_index().itertuples(index=False):
            side = getattr(row, "side", "") or ""
            if side:
                t, n = t3.loc[row.id], {"ONE": 1, "TWO": 2, "THREE": 3}[side]
                ratio = t[f"rated_u{n}"] / vn[t[f"voltage_level{n}_id"]]
            else:
                t = t2.loc[row.id]
                ratio = (t.rated_u1 / vn[t.voltage_level1_id]) / (t.rated_u2 / vn[t.voltage_level2_id])
            out[(t["name"] or row.id, side, kind, int(row.position))] = ratio / row.rho
    return out


@pytest.mark.parametrize("rel, fmt", [("iidm/v1.0/threeWindingsTransformerRoundTripRef.xml", "cgmes"),
                                      ("iidm/v1.17/eurostag-tutorial-example1.xml", "cgmes"),
                                      ("cgmes/v2.4.15-microgrid-be", "xiidm")])
def test_tap_changer_steps_written_across_iidm_and_cgmes_give_the_same_ratios(rel, fmt, tmp_path):
    """An IIDM step's rho divides the winding ratio, a CGMES ratio multiplies
    it: the kept tables are written inverted from one to the other, so that
    every step gives pypowsybl the source's ratio (before, steps away from
    the current one read reversed: NHV2_NLOAD's range 0.85-1.15, BE-TR2_1's
    phase steps; the 3WT legs' taps 1.1/0.9 for 0.909/1.111), and a leg's
    step deviations stand in its table only (before: 1.2 % twice)."""
    source = _source(rel)
    module = KM._parse_path(str(source))
    target = referee.write_with_kelvane(module, fmt, tmp_path / "case")
    loaded = pn.load(str(referee.pypowsybl_input(source, tmp_path)))
    expected, seen = _step_ratios(loaded), _step_ratios(pn.load(str(target)))
    shared = set(expected) & set(seen)
    # The XIIDM states no end 2 changer of a two-winding transformer
    # (MicroGrid's BE-TR2_3: its ratio moves into ratedU1, with a note);
    # BE-TR3_1's leg changer, which a CGMES reading names as a branch's, is
    # its leg's (before: not written).
    assert {key[0] for key in shared} == {"BE-TR2_1", "BE-TR2_2", "BE-TR3_1"} if fmt == "xiidm" \
        else set(seen) == set(expected)
    assert {key: seen[key] for key in shared} == pytest.approx({key: expected[key] for key in shared},
                                                               rel=1e-9)
    compared, agree, worst = referee.compare_values(referee.summarise(loaded),
                                                    referee.summarise(pn.load(str(target))))
    assert agree == compared, worst[:5]

    def legs(m):
        return [v for t in m.as_balanced_network().transformers_3w
                for w, z in zip(t["windings"], t["z"]) for v in (w["tap"], z["r"], z["x"])]
    assert legs(KM._parse_path(str(target))) == pytest.approx(legs(module), rel=1e-9)


def test_unbounded_active_limits_keep_the_generator(tmp_path):
    """A unit stating no maxOperatingP is no generator for pypowsybl (case59's
    19 machines, Pmax Inf, were all left out): an unbounded limit is written
    as the largest finite double, with a note."""
    module = KM._parse_memory(CASE2_UNBOUNDED.encode(), "case2.m")
    out = module._copy().sever_source()._emit_memory("cgmes")
    assert any(d.code == "EMIT.CGMES.VALUE_SUBSTITUTED" and "active power limit" in d.message
               for d in out["diagnostics"])
    target = referee.write_with_kelvane(module, "cgmes", tmp_path / "case2")
    gens = pn.load(str(target)).get_generators()
    assert len(gens) == 1
    assert (gens.iloc[0].max_p, gens.iloc[0].min_p) == (1.7976931348623157e308, -1.7976931348623157e308)
    assert gens.iloc[0].target_p == 50.0


def _boundary_lines(net):
    """Each boundary line's r, x, g, b per unit on its level's nominal
    voltage and its p0, q0, by id."""
    vn = net.get_voltage_levels()["nominal_v"].to_dict()
    out = {}
    for i, r in net.get_dangling_lines().iterrows():
        zb = vn[r.voltage_level_id] ** 2 / 100
        out[i] = (r.r / zb, r.x / zb, r.g * zb, r.b * zb, r.p0, r.q0)
    return out


@pytest.mark.parametrize("rel, fmt", [
    ("cgmes/v2.4.15-microgrid-be", "xiidm"), ("cgmes/v3.0-microgrid-be", "xiidm"),
    ("cgmes-more/v2.4.15-minigrid-nodebreaker", "xiidm"), ("cgmes-more/v2.4.15-smallgrid-hvdc", "xiidm"),
    ("cgmes/v2.4.15-microgrid-be", "cgmes"),
    ("cgmes/v3.0-microgrid-be", "cgmes"), ("cgmes-more/v2.4.15-minigrid-nodebreaker", "cgmes"),
    ("iidm/v1.17/boundaryLine.xml", "cgmes"), ("ucte/expectedExport.uct", "cgmes"),
    ("cgmes-more/v3.0-microgrid-be-with-tp-sv", "xiidm"),
    ("cgmes-more/v3.0-microgrid-be-with-tp-sv", "cgmes")])
def test_boundary_lines_are_the_lines_pypowsybl_reads(rel, fmt, tmp_path):
    """Each CGMES boundary line, written as XIIDM or CGMES, is pypowsybl's
    boundary line of the source: per unit on its network end's nominal voltage
    (the boundary node's 220/380 kV moved them by 4-10 %), with its boundary
    injection (CGMES 3.0 states it in the SSH of the boundary's equivalent
    injection). A CGMES set states its boundary nodes in a boundary document
    with their boundary points (a bus-breaker set's levels then as nodes, as
    pypowsybl finds boundary points on ConnectivityNodes only); before, 3 of
    MicroGrid BE 3.0's 5 and all of MiniGrid's were read as lines to buses of
    their own, and BE 2.4.15's had no injection and the 400 kV ones a ratio.
    An IIDM boundary line's open end and a UCTE X-node are boundary nodes
    likewise (they were a line to a bus and a load; two lines at an X-node
    are a tie line); their lines are named otherwise, so they are compared
    by value."""
    folder = _source(rel)
    ref = pn.load(str(referee.pypowsybl_input(folder, tmp_path)))
    module = KM._parse_path(str(folder))
    got = pn.load(str(referee.write_with_kelvane(module, fmt, tmp_path / "out")))
    if fmt == "cgmes":
        # and Kelvane reads its own set back to the network it read
        back = KM._parse_path(str(tmp_path / "out.cgmes.zip"))
        assert referee.kelvane_summary(back) == referee.kelvane_summary(module)

    expected, actual = _boundary_lines(ref), _boundary_lines(got)
    if not folder.is_dir():
        def by_value(lines):
            return dict(enumerate(sorted(lines.values(), key=lambda v: [round(x, 6) for x in v])))
        expected, actual = by_value(expected), by_value(actual)
    assert expected and set(actual) == set(expected)
    for i, values in expected.items():
        assert actual[i] == pytest.approx(values, rel=1e-6, abs=1e-9), i


def test_merged_models_written_as_cgmes_keep_their_tie_lines(tmp_path):
    """The assembled MicroGrid (BE and NL at five boundary nodes) written as
    CGMES is one model per side on one boundary set: pypowsybl pairs the
    halves into its five tie lines, each half with its own side's injection,
    and solves the state it solves from the source. Written as one model it
    read ten unpaired boundary lines ("Multiple unpaired BoundaryLines were
    connected at the same boundary side") and its load flow failed."""
    folder = _source("cgmes-more/v2.4.15-microgrid-assembled")
    ref = pn.load(str(referee.pypowsybl_input(folder, tmp_path)))
    module = KM._parse_path(str(folder))
    out = module._copy().sever_source()._emit_memory("cgmes")
    names = sorted(a["name"].rsplit("_", 1)[-1] for a in out["artifacts"])
    assert names == ["BD.xml", "EQ.xml", "EQ.xml", "SSH.xml", "SSH.xml", "SV.xml", "TP.xml", "TP.xml"]
    assert any("written as 2 models joined at boundary nodes" in d.message for d in out["diagnostics"])
    target = referee.write_with_kelvane(module, "cgmes", tmp_path / "assembled")
    got = pn.load(str(target))
    assert len(got.get_tie_lines()) == len(ref.get_tie_lines()) == 5
    halves = got.get_dangling_lines()
    assert halves["paired"].all()
    expected = ref.get_dangling_lines()
    for i, r in expected.iterrows():
        assert (halves.at[i, "p0"], halves.at[i, "q0"]) == pytest.approx((r.p0, r.q0), abs=1e-6), i
    ok, a = referee.solve(ref, read_slack=False)
    done, b = referee.solve(got, read_slack=False)
    assert ok and done
    dv, dtheta, by_id = referee.voltage_difference(a, b)
    assert by_id and dv <= GOAL_V and dtheta <= GOAL_DEG, (dv, dtheta)
    # Kelvane reads the models back as the one network it wrote
    back = KM._parse_path(str(target))
    assert referee.kelvane_summary(back) == referee.kelvane_summary(module)
    def buses(m):
        return sorted((b["uid"], b["vm"], b["va"]) for b in m.as_balanced_network().buses)
    assert buses(back) == approx_rows(buses(module), rel=1e-9)
    # the tie lines' calculation branches, 380 kV to 400 kV and 225 kV to
    # 220 kV: their halves' ohms as the segments state them (the boundary
    # node's own level at one side's voltage put one half 5 % off)
    def ties(m):
        n = m.as_balanced_network()
        calc = {t["calculation_branch"]["local_id"] for t in n.detailed_connectivity["tie_lines"]}
        return sorted((b["r"], b["x"], b["g_fr"], b["b_fr"], b["g_to"], b["b_to"])
                      for b in n.branches if b["uid"] in calc)
    assert len(ties(module)) == 5 and ties(back) == approx_rows(ties(module), rel=1e-9)


def test_tie_lines_written_as_two_models_read_back_as_tie_lines(tmp_path):
    """pypowsybl's eurostag network with two tie lines written as CGMES is a
    model per side joined at two boundary nodes. Read back, each node and its
    two segments are the tie line written: one calculation branch of the
    halves in series, their boundary lines paired on the node's name (before:
    two lines and a bus per tie line). Models of one authority are one
    network whose nodes stay buses."""
    source = tmp_path / "ties.xiidm"
    pn.create_eurostag_tutorial_example1_with_tie_lines_and_areas().save(str(source), format="XIIDM")
    module = KM._parse_path(str(source))
    target = referee.write_with_kelvane(module, "cgmes", tmp_path / "ties")
    back = KM._parse_path(str(target))
    assert referee.kelvane_summary(back) == referee.kelvane_summary(module)

    def ties(m):
        n = m.as_balanced_network()
        d = n.detailed_connectivity
        tie_ids = {t["calculation_branch"]["local_id"] for t in d["tie_lines"]}
        rows = sorted((b["r"], b["x"], b["g_fr"], b["b_fr"], b["g_to"], b["b_to"])
                      for b in n.branches if b["uid"] in tie_ids)
        keys = sorted(b["pairing_key"] for b in d["boundary_lines"])
        return rows, keys
    rows, keys = ties(back)
    assert len(rows) == 2 and keys == ["XNODE1", "XNODE1", "XNODE2", "XNODE2"]
    assert rows == approx_rows(ties(module)[0], rel=1e-9)
    assert any("2 boundary node(s) joining a line segment of each of two models" in d.message
               for d in back.diagnostics)
    # One authority: the segments are one model's lines through its buses.
    one = tmp_path / "one.zip"
    with zipfile.ZipFile(target) as z, zipfile.ZipFile(one, "w") as out:
        for name in z.namelist():
            out.writestr(name, z.read(name).replace(b"cgmes/model-2<", b"cgmes/model-1<"))
    n = KM._parse_path(str(one)).as_balanced_network()
    assert (len(n.buses), len(n.detailed_connectivity["tie_lines"])) == (6, 0)


@pytest.mark.parametrize("rel, fmt", [
    ("cgmes-more/v2.4.15-microgrid-assembled", "xiidm"), ("cgmes/v2.4.15-microgrid-be", "jiidm"),
    ("cgmes/v3.0-microgrid-be", "xiidm"), ("cgmes-more/v3.0-microgrid-be-with-tp-sv", "jiidm")])
def test_boundary_lines_keep_the_pairing_keys_pypowsybl_reads(rel, fmt, tmp_path):
    """A CGMES boundary line written as IIDM pairs on its boundary node's
    name, as pypowsybl reads the set: the TopologicalNode's in 2.4.15
    (TN_Border_MA11), the ConnectivityNode's in 3.0 (Border_MA11); the
    assembled set's tie lines are pypowsybl's."""
    folder = _source(rel)
    ref = pn.load(str(referee.pypowsybl_input(folder, tmp_path)))
    got = pn.load(str(referee.write_with_kelvane(KM._parse_path(str(folder)), fmt, tmp_path / "out")))
    expected = ref.get_dangling_lines()["pairing_key"].to_dict()
    assert expected and got.get_dangling_lines()["pairing_key"].to_dict() == expected

    def ties(net):
        return sorted(tuple(sorted((r.dangling_line1_id, r.dangling_line2_id)))
                      for _, r in net.get_tie_lines().iterrows())
    assert ties(got) == ties(ref)


def test_boundary_points_without_topological_nodes_solve_as_in_pypowsybl(tmp_path):
    """A CGMES 3.0 model with its TP and SV has no TopologicalNode at its
    boundary points (the boundary set has no topology profile): its lines
    to the boundary set's ConnectivityNodes are boundary lines with their
    boundary injection, as pypowsybl reads them (all five of MicroGrid BE
    3.0's, 9-104 MW, were dropped with the lines' fields reported unmapped);
    written as XIIDM the model solves as pypowsybl solves the set."""
    folder = _source("cgmes-more/v3.0-microgrid-be-with-tp-sv")
    module = KM._parse_path(str(folder))
    assert not [d for d in module.diagnostics if "do not land on two topological nodes" in d.message]
    rec = referee.survey("be30-tp-sv", folder, tmp_path, formats=("xiidm",))
    assert rec["ref"]["counts"]["boundary_lines"] == 5
    w = rec["writes"]["xiidm"]
    assert not w.get("refused") and not w["count_diff"], w
    assert w["agree"] == w["compared"] > 0, w["worst"][:4]
    assert w["solved"] and w["dv"] <= GOAL_V and w["dtheta"] <= GOAL_DEG, (w["dv"], w["dtheta"])


def test_static_var_compensator_state_is_its_solved_flow(tmp_path):
    """The SV's flow at a compensator's terminal is its q (-9.88107 MVAr
    here, where the SSH's own q of 0 is its reactive set point); written as
    XIIDM it is pypowsybl's compensator of the source, state and targets."""
    folder = _source("cgmes-more/v3.0-microgrid-be-with-tp-sv")
    columns = ["p", "q", "target_v", "target_q", "regulation_mode", "b_min", "b_max"]
    ref = pn.load(str(referee.pypowsybl_input(folder, tmp_path))).get_static_var_compensators()
    module = KM._parse_path(str(folder))
    got = pn.load(str(referee.write_with_kelvane(module, "xiidm", tmp_path / "out")))
    got = got.get_static_var_compensators()
    assert len(ref) == 1 and ref["q"].iloc[0] == pytest.approx(-9.88107)
    assert got[columns].to_dict("index") == approx_rows(ref[columns].to_dict("index"))


def test_microgrid_be_solves_as_in_pypowsybl_with_the_slack_chosen_alike(tmp_path):
    """MicroGrid BE 2.4.15 read by Kelvane and written as XIIDM solves in
    pypowsybl as the source does when neither load flow takes a slack bus
    from the file: the 0.016 degrees a load flow taking the XIIDM's slack
    gives come from the angle reference the XIIDM names (its generators
    cannot take the whole mismatch, 0.65 MW stays at the slack bus), not
    from the network read."""
    import pypowsybl.loadflow as lf
    folder = _source("cgmes/v2.4.15-microgrid-be")
    ref = pn.load(str(referee.pypowsybl_input(folder, tmp_path)))
    got = pn.load(str(referee.write_with_kelvane(KM._parse_path(str(folder)), "xiidm",
                                                 tmp_path / "be")))
    params = lf.Parameters(read_slack_bus=False)
    states = []
    for net in (ref, got):
        assert str(lf.run_ac(net, params)[0].status).endswith("CONVERGED")
        vn = net.get_voltage_levels()["nominal_v"].to_dict()
        states.append({i: (r.v_mag / vn[r.voltage_level_id], r.v_angle)
                       for i, r in net.get_buses().iterrows() if r.v_mag == r.v_mag})
    a, b = states
    assert a and set(a) == set(b)
    assert max(abs(a[i][0] - b[i][0]) for i in a) <= GOAL_V
    assert max(abs(a[i][1] - b[i][1]) for i in a) <= GOAL_DEG


def _four_substations_xiidm(tmp_path):
    path = tmp_path / "four.xiidm"
    pn.create_four_substations_node_breaker_network().save(
        str(path), format="XIIDM", parameters={"iidm.export.xml.version": "1.17"})
    return path


def _link_view(h, n):
    """What a written DC link states: set point, nominal voltage, resistance,
    direction and per converter (kind, loss factor, VSC set points); a row
    without converters takes the writer's defaults."""
    nominal = h.get("nominal_voltage_kv") or next(b["base_kv"] for b in n.buses
                                                    if b["id"] == h["from"])
    resistance = h.get("resistance_ohm")
    if resistance is None:
        resistance = h["loss0"] / (h["pf"] / nominal) ** 2
    mode = (h.get("converters_mode") or "side1_rectifier_side2_inverter").upper()
    converters = []
    for side in (1, 2):
        conv = h.get(f"converter{side}")
        if conv is None:
            end = "f" if side == 1 else "t"
            base = next(b["base_kv"] for b in n.buses if b["id"] == h["from" if side == 1 else "to"])
            converters.append(("vsc", h["loss1"] * 100 if side == 1 else 0.0, True, h["q" + end],
                               h["v" + end] * base))
            continue
        vsc = conv["kind"] == "vsc"
        on = conv.get("voltage_regulator_on") if vsc else None
        converters.append((conv["kind"], conv["loss_factor_percent"], on,
                           conv.get("reactive_power_setpoint_mvar") if vsc else None,
                           conv.get("voltage_setpoint_kv") if on else None))
    return abs(h["pf"]), nominal, resistance, mode.replace("SIDE", "SIDE_"), converters


def _approx_view(view):
    p, v, r, mode, converters = view
    return (pytest.approx(p), pytest.approx(v), pytest.approx(r), mode,
            [(c[0], pytest.approx(c[1]), c[2], c[3] if c[3] is None else pytest.approx(c[3]),
              c[4] if c[4] is None else pytest.approx(c[4])) for c in converters])


@pytest.mark.parametrize("source", ["iidm/v1.0/LccRoundTripRef.xml", "four-substations",
                                    "matpower-edge/case5_dc.m"])
def test_dc_links_written_as_cgmes_are_the_hvdc_lines_pypowsybl_reads(source, tmp_path):
    """Each two-terminal DC link (IIDM LCC and VSC lines, a MATPOWER dcline
    without converters) is written as a CGMES DC model: pypowsybl reads an
    HVDC line of the link's set point, nominal voltage, resistance and
    direction, with the converters' loss factors and VSC set points, and
    Kelvane reads the same link back beside the DC model."""
    path = _four_substations_xiidm(tmp_path) if source == "four-substations" else _source(source)
    module = KM._parse_path(str(path))
    n = module.as_balanced_network()
    out = module._copy().sever_source()._emit_memory("cgmes")
    assert not any("HVDC line" in d.message and d.code == "EMIT.CGMES.RECORD_DROPPED"
                   for d in out["diagnostics"])
    target = referee.write_with_kelvane(module, "cgmes", tmp_path / "dc")
    loaded = pn.load(str(target))
    vsc = loaded.get_vsc_converter_stations()
    lcc = loaded.get_lcc_converter_stations()
    seen = {}
    for _, line in loaded.get_hvdc_lines().iterrows():
        converters = []
        for side in (1, 2):
            sid = line[f"converter_station{side}_id"]
            if sid in vsc.index:
                s = vsc.loc[sid]
                on = bool(s.voltage_regulator_on)
                converters.append(("vsc", s.loss_factor, on, s.target_q, s.target_v if on else None))
            else:
                converters.append(("lcc", lcc.loc[sid].loss_factor, None, None, None))
        seen[line["name"]] = (line.target_p, line.nominal_v, line.r, line.converters_mode,
                              converters)
    expected = {h.get("uid") or f"{h['from']}-{h['to']}": _link_view(h, n) for h in n.hvdc}
    assert set(seen) == set(expected)
    for name, view in expected.items():
        assert seen[name] == _approx_view(view), name
    back = KM._parse_path(str(target)).as_balanced_network()
    assert sorted(_link_view(h, back)[:4] for h in back.hvdc) == \
        approx_rows(sorted(v[:4] for v in expected.values()))
    assert sorted(map(repr, (_link_view(h, back)[4] for h in back.hvdc))) == \
        sorted(map(repr, (v[4] for v in expected.values())))


def test_dc_links_of_a_cgmes_set_read_as_the_hvdc_lines_pypowsybl_reads(tmp_path):
    """SmallGrid HVDC's two monopolar links (LCC and VSC, each set point
    stated at the inverter, its rectifier holding the DC voltage) read as
    pypowsybl's HVDC lines: the power the rectifier takes with the losses
    on the way, the resistance, nominal voltage and direction, and loss
    factors from the pole losses. Written again, each link is its DC model
    once, not a second time from the link row."""
    folder = _source("cgmes-more/v2.4.15-smallgrid-hvdc")
    ref = pn.load(str(referee.pypowsybl_input(folder, tmp_path)))
    module = KM._parse_path(str(folder))
    n = module.as_balanced_network()
    stations = {**ref.get_vsc_converter_stations()["loss_factor"].to_dict(),
                **ref.get_lcc_converter_stations()["loss_factor"].to_dict()}

    def view(h):
        c1, c2 = h["converter1"], h["converter2"]
        return (h["uid"], h["pf"], h["resistance_ohm"], h["nominal_voltage_kv"],
                h["converters_mode"].upper().replace("SIDE", "SIDE_"),
                c1["component"]["local_id"], c1["loss_factor_percent"],
                c2["component"]["local_id"], c2["loss_factor_percent"])
    got = sorted(view(h) for h in n.hvdc)
    expected = sorted((i, r.target_p, r.r, r.nominal_v, r.converters_mode,
                       r.converter_station1_id, stations[r.converter_station1_id],
                       r.converter_station2_id, stations[r.converter_station2_id])
                      for i, r in ref.get_hvdc_lines().iterrows())
    assert len(got) == len(expected) == 2
    for g, e in zip(got, expected):
        assert g == approx_rows(e, rel=1e-6), g[0]
    again = pn.load(str(referee.write_with_kelvane(module, "cgmes", tmp_path / "again")))
    assert len(again.get_hvdc_lines()) == 2
    assert len(again.get_vsc_converter_stations()) == len(again.get_lcc_converter_stations()) == 2


@pytest.mark.parametrize("make", ["create_ac_dc_monopolar_network",
                                  "create_dc_detailed_lcc_bipole_ground_return_network",
                                  "create_dc_detailed_vsc_symmetrical_monopole_network"])
def test_detailed_dc_networks_are_written_as_cgmes(make, tmp_path):
    """IIDM's detailed DC model states no DC equipment container, rated DC
    voltage of converters and switches, DC terminal numbers or power at the
    converters' coupling points, which a CGMES DC model requires: the write
    failed ("dc_node ... has no DCConverterUnit containment"). It now makes
    what is missing, with notes, pypowsybl loads the set, and Kelvane reads
    back the same DC model."""
    source = tmp_path / "dc.xiidm"
    getattr(pn, make)().save(str(source), format="XIIDM", parameters={"iidm.export.xml.version": "1.17"})
    module = KM._parse_path(str(source))
    out = module._copy().sever_source()._emit_memory("cgmes")
    notes = [d.message for d in out["diagnostics"] if d.code == "EMIT.CGMES.VALUE_DEFAULTED"]
    assert any("DCConverterUnit(s) made for DC nodes and converters" in m for m in notes)
    target = referee.write_with_kelvane(module, "cgmes", tmp_path / "dc")
    pn.load(str(target))
    back = KM._parse_path(str(target))

    def dc_model(m):
        d = m.as_balanced_network().detailed_connectivity
        return {kind: len(d.get(kind, [])) for kind in ("dc_nodes", "dc_lines", "voltage_source_converters",
                                                "line_commutated_converters", "dc_grounds")}
    assert dc_model(back) == dc_model(module)


def test_disconnected_line_of_a_node_breaker_set_stays_open_in_xiidm(tmp_path):
    """pypowsybl's CGMES 3.0 save of a network states each bus as a
    connectivity node of a level with no switch; a line disconnected at both
    ends was written at its nodes and pypowsybl closed it again (a 33-bus
    case of five open ties solved 0.043 pu off). Each end now stands behind
    an open breaker: pypowsybl reads the line open and solves as the source."""
    net = pn.create_ieee14()
    net.update_lines(id="L2-4-1", connected1=False, connected2=False)
    source = tmp_path / "open.zip"
    net.save(str(source), format="CGMES", parameters={"iidm.export.cgmes.cim-version": "100"})
    rec = referee.survey("open", source, tmp_path, formats=("xiidm", "jiidm"),
                         solved_formats=("xiidm", "jiidm"))
    for fmt, w in rec["writes"].items():
        assert referee.reads_back(rec, w), (fmt, w["read_back"])
        line = pn.load(str(tmp_path / f"open.{fmt}.{fmt}")).get_lines().loc["L2-4-1"]
        assert not line.connected1 and not line.connected2, fmt
        assert w["dv"] <= 1e-4 and w["dtheta"] <= 0.01, (fmt, w["dv"], w["dtheta"])


def _dc_ends(net):
    """The ends of pypowsybl's DC grounds, lines and converters that meet at
    each DC node (by element name, else id), whatever the nodes are called."""
    at = {}
    frames = ((net.get_dc_grounds(), ("dc_node_id",)),
              (net.get_dc_lines(), ("dc_node1_id", "dc_node2_id")),
              (net.get_voltage_source_converters(), ("dc_node1_id", "dc_node2_id")))
    for frame, columns in frames:
        for i, r in frame.iterrows():
            for side, c in enumerate(columns, 1):
                at.setdefault(r[c], set()).add((r["name"] or i, side))
    return sorted(sorted(v) for v in at.values())


@pytest.mark.parametrize("make", ["create_dc_detailed_vsc_asymmetrical_monopole_network",
                                  "create_dc_detailed_lcc_bipole_metallic_return_network"])
def test_dc_model_stated_on_dc_topological_nodes_is_written_on_dc_nodes(make, tmp_path):
    """pypowsybl's CGMES 2.4.15 save of a detailed DC network states its DC
    topology in TP alone: every DC terminal names a DCTopologicalNode and no
    DCNode. Its XIIDM, JIIDM and CGMES writes were declined ("cannot emit
    `dc_ground/dcGroundFr`: XIIDM requires `dcNode`", "DC terminal ... has
    no physical DCNode reference"). Each such node is now a DC node (an XIIDM
    dcNode of its id, a CGMES DCNode on it, each with a note), pypowsybl
    loads the XIIDM and JIIDM with the DC equipment joined as in its own
    XIIDM save of the network, and the CGMES reads back to the same grid."""
    net = getattr(pn, make)()
    own = tmp_path / "own.xiidm"
    net.save(str(own), format="XIIDM")
    source = tmp_path / "set.zip"
    net.save(str(source), format="CGMES", parameters={"iidm.export.cgmes.cim-version": "16"})
    module = KM._parse_path(str(source))
    assert not module.as_balanced_network().detailed_connectivity["dc_nodes"]
    expected = _dc_ends(pn.load(str(own)))
    for fmt, note in (("xiidm", "DC topological node(s) hold DC terminals that name no DC node"),
                      ("jiidm", "DC topological node(s) hold DC terminals that name no DC node"),
                      ("cgmes", "DCTopologicalNode(s) hold DC terminals that name no DCNode")):
        notes = []
        target = referee.write_with_kelvane(module, fmt, tmp_path / "out", notes)
        assert any(note in m for _, m in notes), fmt
        back = KM._parse_path(str(target))
        assert len(back.as_balanced_network().detailed_connectivity["dc_nodes"]) == 4, fmt
        if fmt == "cgmes":
            # pypowsybl refuses its own CGMES of these networks (a NaN HVDC
            # limit, a failure of its own): the set is checked through its
            # XIIDM rewrite.
            target = referee.write_with_kelvane(back, "xiidm", tmp_path / "again")
        assert _dc_ends(pn.load(str(target))) == expected, fmt


def test_dc_links_sharing_a_dc_topological_node_read_as_hvdc_lines(tmp_path):
    """pypowsybl's CGMES save of its six-bus HVDC network names the DC
    topological node after the AC bus, so both links' inverter ends share
    one: each end is still its own DC node with one converter, and the two
    links are HVDC lines, written to XIIDM as pypowsybl reads them, and the
    rewrite solves."""
    pl = pytest.importorskip("pypowsybl.loadflow")
    pn.create_metrix_tutorial_six_buses_network().save(str(tmp_path / "six"), format="CGMES")
    source = referee.zip_folder(tmp_path, tmp_path / "six.zip")
    ref = pn.load(str(source))
    module = KM._parse_path(str(source))
    assert sorted(h["uid"] for h in module.as_balanced_network().hvdc) == ["HVDC1", "HVDC2"]
    back = pn.load(str(referee.write_with_kelvane(module, "xiidm", tmp_path / "back")))
    columns = ["converter_station1_id", "converter_station2_id", "r", "nominal_v",
               "converters_mode"]
    assert back.get_hvdc_lines()[columns].sort_index().to_dict("index") == \
        ref.get_hvdc_lines()[columns].sort_index().to_dict("index")
    assert len(back.get_vsc_converter_stations()) == 4
    assert pl.run_ac(back)[0].status.name == "CONVERGED"


@pytest.mark.parametrize("cim, note", [
    ("16", "derived 250 kV from the ACDCConverter.ratedUdc of the converters at its endpoint nodes"),
    ("100", "name both a DCNode and a DCTopologicalNode; each is read as one DC node")])
def test_a_symmetrical_monopole_saved_by_pypowsybl_reads_as_its_hvdc_line(cim, note, tmp_path):
    """pypowsybl's CGMES saves of its symmetrical monopole were refused: the
    2.4.15 one has no DC converter units at the lines' ends ("DCLineSegment
    ... has no DCConductingEquipment.ratedUdc"), the 3.0 one gives each DC
    node and its DC topological node one identity ("RDF identifier ... is
    used for both DCNode and DCTopologicalNode"). Both join the two
    converters by two pole lines, the set point at the inverter with a
    stated current of 0, and read as the one HVDC line pypowsybl reads:
    named after the first line, both resistances in series, the converters'
    rated voltage, and the rectifier's power that delivers the set point."""
    pn.create_dc_detailed_vsc_symmetrical_monopole_network().save(
        str(tmp_path / "dc"), format="CGMES", parameters={"iidm.export.cgmes.cim-version": cim})
    source = referee.zip_folder(tmp_path, tmp_path / "dc.zip")
    ref = pn.load(str(source)).get_hvdc_lines()
    expected = sorted((i, r.r, r.nominal_v, r.target_p, r.converter_station1_id,
                       r.converter_station2_id, r.converters_mode) for i, r in ref.iterrows())
    module = KM._parse_path(str(source))
    got = sorted((h["uid"], h["resistance_ohm"], h["nominal_voltage_kv"], h["pf"],
                  h["converter1"]["component"]["local_id"], h["converter2"]["component"]["local_id"],
                  h["converters_mode"].upper().replace("SIDE", "SIDE_"))
                 for h in module.as_balanced_network().hvdc)
    assert len(expected) == 1
    assert got == approx_rows(expected, rel=1e-9)
    notes = [d.message for d in module.diagnostics if d.code == "READ.CGMES.VALUE_APPROXIMATED"]
    assert any(note in m for m in notes)
    assert any("1 of them the two pole lines of a symmetrical monopole" in m for m in notes)


@pytest.mark.parametrize("make", ["create_dc_detailed_vsc_asymmetrical_monopole_network",
                                  "create_dc_detailed_lcc_bipole_metallic_return_network"])
def test_a_dc_link_whose_line_loss_would_exceed_its_power_is_no_hvdc_line(make, tmp_path):
    """pypowsybl's CGMES saves of these networks state its converters'
    rated DC voltage as 1 kV (pypowsybl fails on them). A link read from
    them carried 200 MW over 5 or 10 ohm at 1 kV: a loss of 200,000 MW or
    more, and 200,200 MW at the rectifier. The DC model is read, and no
    HVDC line, with a note naming the line."""
    getattr(pn, make)().save(str(tmp_path / "dc"), format="CGMES",
                             parameters={"iidm.export.cgmes.cim-version": "16"})
    module = KM._parse_path(str(referee.zip_folder(tmp_path, tmp_path / "dc.zip")))
    n = module.as_balanced_network()
    assert n.hvdc == [] and n.detailed_connectivity["dc_lines"]
    assert any("cannot carry its converters' 200 MW at the nominal 1 kV" in d.message
               for d in module.diagnostics)


def test_a_dc_link_with_a_converter_station_disconnected_reads_out_of_service(tmp_path):
    """A converter station whose AC terminal is open takes its link out of
    service, as pypowsybl reads the set; the link read in service before
    (frankenstein_70's two-terminal DC line, saved by pypowsybl as CGMES,
    read back in service and wrote as such)."""
    n = pn.create_metrix_tutorial_six_buses_network()
    n.disconnect("SOO1_SOO1_HVDC1")
    n.save(str(tmp_path / "six"), format="CGMES")
    source = referee.zip_folder(tmp_path, tmp_path / "six.zip")
    ref = pn.load(str(source)).get_hvdc_lines()
    expected = {i: bool(r.connected1 and r.connected2) for i, r in ref.iterrows()}
    assert expected == {"HVDC1": False, "HVDC2": True}
    got = {h["uid"]: h["in_service"] for h in KM._parse_path(str(source)).as_balanced_network().hvdc}
    assert got == expected


@pytest.mark.parametrize("make", ["create_micro_grid_be_network", "create_micro_grid_nl_network"])
def test_pypowsybl_microgrid_export_with_its_boundary_set(make, tmp_path):
    """pypowsybl's CGMES export of MicroGrid BE/NL, read with the MicroGrid
    boundary files, restates the boundary TopologicalNodes in its own voltage
    levels: one node each, still a boundary node, as pypowsybl reads the set
    (its five dangling lines); the XIIDM written from it solves as pypowsybl
    solves the set."""
    boundary = sorted(_source("cgmes/v2.4.15-microgrid-be").glob("*_BD.xml"))
    export = tmp_path / "export"
    getattr(pn, make)().save(str(export), format="CGMES")
    target = tmp_path / "set.zip"
    with zipfile.ZipFile(target, "w") as z:
        for f in [*tmp_path.glob("export_*.xml"), *boundary]:
            z.write(f, f.name)
    module = KM._parse_path(str(target))
    note, = [d.message for d in module.diagnostics if "defined again by the model" in d.message]
    assert note.startswith("5 boundary set object(s) are defined again by the model "
                           "(TopologicalNode: 5 [")
    rec = referee.survey("pp-microgrid-export", target, tmp_path, formats=("xiidm",))
    assert rec["ref"]["counts"]["boundary_lines"] == 5
    w = rec["writes"]["xiidm"]
    assert not w.get("refused") and not w["count_diff"], w
    assert w["agree"] == w["compared"] > 0
    assert w["dv"] <= GOAL_V and w["dtheta"] <= GOAL_DEG, (w["dv"], w["dtheta"])


@pytest.mark.parametrize("rel", ["psse-raw/case4_3wtf_vnom0_cw2.raw", "ucte/phaseShifterActivePowerOn.uct",
                                 "psse-raw/frankenstein_20.raw", "iidm/v1.17/VscRoundTripRef.xml"])
def test_buses_of_one_terminal_stay_buses_in_written_cgmes(rel, tmp_path):
    """A bus with one terminal (a leaf three-winding leg, a lone converter,
    UCTE nodes of one branch) is a bus of pypowsybl's reading of the source;
    written as CGMES its node carries a busbar section, without which
    pypowsybl's node-breaker bus view drops it and disconnects the terminal
    (case4_3wtf: leg 2 open, 3 buses read as 2; VscRoundTripRef: converter C1
    disconnected, the HVDC line dead)."""
    source = _source(rel)
    ref = pn.load(str(referee.pypowsybl_input(source, tmp_path)))
    module = KM._parse_path(str(source))
    got = pn.load(str(referee.write_with_kelvane(module, "cgmes", tmp_path / "out")))

    def connected(net):
        out = []
        for frame in (net.get_generators(), net.get_loads(), net.get_vsc_converter_stations(),
                      net.get_lines(), net.get_2_windings_transformers()):
            out += sorted(bool(c) for c in frame.get("connected", frame.get("connected1", [])))
        for r in net.get_3_windings_transformers().itertuples():
            out += [r.connected1, r.connected2, r.connected3]
        return out
    assert len(got.get_buses()) == len(ref.get_buses())
    assert connected(got) == connected(ref)
    back = KM._parse_path(str(tmp_path / "out.cgmes.zip"))
    assert referee.kelvane_summary(back) == referee.kelvane_summary(module)


@pytest.mark.parametrize("fmt, suffix", [("XIIDM", ".xiidm"), ("PSS/E", ".raw")])
def test_transformers_of_ratio_one_stay_transformers_in_written_cgmes(fmt, suffix, tmp_path):
    """IEEE 57's T24-25-1 and -2 are transformers of ratio 1 between levels of
    one nominal voltage (here one with a magnetizing susceptance): written as
    CGMES from XIIDM or PSS/E they were ACLineSegments (pypowsybl: lines 65
    for 63, transformers 15 for 17, the susceptance split over both ends);
    now PowerTransformers with every value as pypowsybl reads the source, and
    Kelvane reads their ratio of 1 back."""
    net = pn.create_ieee57()
    net.update_2_windings_transformers(id="T24-25-1", b=0.002)
    source = tmp_path / ("ieee57" + suffix)
    net.save(str(source), format=fmt,
             parameters={"iidm.export.xml.version": "1.17"} if fmt == "XIIDM" else None)
    rec = referee.survey("ieee57", source, tmp_path, formats=("cgmes",), solved=False)
    w = rec["writes"]["cgmes"]
    assert w["count_diff"] == {} and w["agree"] == w["compared"] > 0, (w["count_diff"], w["worst"])
    assert w["read_back"] is True

    def ratio_one(n):
        kv = {b["id"]: b["base_kv"] for b in n.buses}
        return sum(1 for b in n.branches if b["tap"] == 1.0 and kv[b["from_id"]] == kv[b["to_id"]])
    module = KM._parse_path(str(source))
    back = KM._parse_path(str(tmp_path / "ieee57.cgmes.zip"))
    assert ratio_one(back.as_balanced_network()) == ratio_one(module.as_balanced_network()) == 2


def test_matpower_branch_of_ratio_one_stays_a_line_in_written_cgmes(tmp_path):
    """A MATPOWER case states ratio 1 for lines too (the RTE cases for every
    line), which pypowsybl's MATPOWER reading takes as lines: written as
    CGMES such a branch stays an ACLineSegment with its charging split."""
    case = tmp_path / "case2.m"
    case.write_text(CASE2_UNBOUNDED.replace("0.02 0 0 0 0 0 1", "0.02 0 0 0 1 0 1"))
    got = pn.load(str(referee.write_with_kelvane(KM._parse_path(str(case)), "cgmes", tmp_path / "out")))
    assert len(got.get_lines()) == 1 and len(got.get_2_windings_transformers()) == 0


def test_converters_without_terminal_records_stand_on_their_bus_in_written_cgmes(tmp_path):
    """pypowsybl's four-substation network as PSS/E (node-breaker
    substations): its two-terminal DC line's converters have no terminal of
    the substation data, and at their buses nothing else lacks one. Written
    as CGMES they stood on nodes of their own, joined to no switch, and
    pypowsybl read both LCC stations disconnected; now they stand on their
    bus's node."""
    net = pn.create_four_substations_node_breaker_network()
    net.remove_elements(["SVC"])  # the FACTS device stands on its bus's node already
    source = tmp_path / "four.raw"
    net.save(str(source), format="PSS/E")
    rec = referee.survey("four", source, tmp_path, formats=("cgmes",), solved=False)
    w = rec["writes"]["cgmes"]
    assert w["count_diff"] == {} and w["agree"] == w["compared"] > 0, (w["count_diff"], w["worst"])
    got = pn.load(str(tmp_path / "four.cgmes.zip"))
    ref = pn.load(str(source))
    for frame in ("get_lcc_converter_stations", "get_vsc_converter_stations"):
        assert list(getattr(got, frame)()["connected"]) == list(getattr(ref, frame)()["connected"])
    assert len(got.get_buses()) == len(ref.get_buses())


def test_three_winding_leg_out_of_service_alone_is_written_open(tmp_path):
    """three_winding_test.raw's transformers C, D and E have one winding
    alone out of service (STAT 2, 3, 4): written as CGMES that winding's
    terminal is open, as pypowsybl reads the source (all three were written
    connected, and pypowsybl's load flow of the CGMES was 7e-4 pu off)."""
    source = _source("psse-raw/three_winding_test.raw")
    module = KM._parse_path(str(source))
    out = module._copy().sever_source()._emit_memory("cgmes")
    assert any("one winding alone out of service" in d.message for d in out["diagnostics"])
    got = pn.load(str(referee.write_with_kelvane(module, "cgmes", tmp_path / "out")))
    ref = pn.load(str(source))

    def legs(net):
        frame = net.get_3_windings_transformers()
        return sorted(zip(frame.connected1, frame.connected2, frame.connected3))
    assert legs(got) == legs(ref)
    ok1, ends1 = referee.solve(ref, read_slack=False)
    ok2, ends2 = referee.solve(got, read_slack=False)
    dv, dtheta, _ = referee.voltage_difference(ends1, ends2)
    assert ok1 and ok2 and dv <= GOAL_V and dtheta <= GOAL_DEG, (dv, dtheta)


def test_line_with_uneven_ends_keeps_them_in_written_cgmes(tmp_path):
    """pypowsybl's MicroGrid BE as PSS/E: several lines state their
    charging at one end (line shunts). An ACLineSegment splits its charging
    evenly, which moved pypowsybl's solution 3.2e-3 pu; written as an
    EquivalentBranch with its end shunts, the solution is the source's, and
    Kelvane reads each line back with its two ends."""
    source = tmp_path / "be.raw"
    pn.create_micro_grid_be_network().save(str(source), format="PSS/E")
    module = KM._parse_path(str(source))
    target = referee.write_with_kelvane(module, "cgmes", tmp_path / "out")
    ok1, ends1 = referee.solve(pn.load(str(source)), read_slack=False)
    ok2, ends2 = referee.solve(pn.load(str(target)), read_slack=False)
    dv, dtheta, _ = referee.voltage_difference(ends1, ends2)
    assert ok1 and ok2 and dv <= GOAL_V and dtheta <= GOAL_DEG, (dv, dtheta)

    def ends(n):
        return sorted((round(b["b_fr"], 9), round(b["b_to"], 9), round(b["g_fr"], 9), round(b["g_to"], 9))
                      for b in n.branches if not b["tap"])
    uneven = ends(module.as_balanced_network())
    assert any(a != b for a, b, _, _ in uneven)
    assert ends(KM._parse_path(str(target)).as_balanced_network()) == approx_rows(uneven, abs=1e-9)


def test_transformer_magnetizing_admittance_on_the_rated_voltage_in_written_cgmes(tmp_path):
    """A transformer's magnetizing admittance sits with its series impedance
    behind the ratio: end 1 states it on its rated voltage, as pypowsybl
    reads it. Stated on the bus's base, pypowsybl read it off by the rated
    to nominal ratio squared (NGEN_NHV1, 24/400 kV on 24/380: b -0.002 S as
    -0.001805; IEEE 300's solution 1.4e-4 pu off); Kelvane reads it back as
    written."""
    net = pn.create_eurostag_tutorial_example1_network()
    net.update_2_windings_transformers(id=["NGEN_NHV1", "NHV2_NLOAD"], b=[-2e-3, 3e-3], g=[1e-4, 2e-4])
    source = tmp_path / "eurostag.xiidm"
    net.save(str(source), format="XIIDM", parameters={"iidm.export.xml.version": "1.17"})
    module = KM._parse_path(str(source))
    got = pn.load(str(referee.write_with_kelvane(module, "cgmes", tmp_path / "out")))

    def siemens(n):
        frame = n.get_2_windings_transformers()
        return sorted(zip(frame.b, frame.g))
    assert [v for p in siemens(got) for v in p] == \
        pytest.approx([v for p in siemens(net) for v in p], rel=1e-9)

    def magnetizing(n):
        return sorted((b["g_fr"] + b["g_to"], b["b_fr"] + b["b_to"]) for b in n.branches if b["tap"])
    back = magnetizing(KM._parse_path(str(tmp_path / "out.cgmes.zip")).as_balanced_network())
    assert [v for p in back for v in p] == \
        pytest.approx([v for p in magnetizing(module.as_balanced_network()) for v in p], rel=1e-9)


def test_cgmes_transformer_end_one_admittance_read_on_its_rated_voltage(tmp_path):
    """MicroGrid BE's BE-TR2_3 states end 1's g and b on ratedU 110.34 kV
    (the 110 kV level): read on the bus's base they came 0.6 % low in the
    XIIDM pypowsybl reads (b -0.009113 S for -0.009170)."""
    folder = _source("cgmes/v2.4.15-microgrid-be")
    ref = pn.load(str(referee.pypowsybl_input(folder, tmp_path)))
    got = pn.load(str(referee.write_with_kelvane(KM._parse_path(str(folder)), "xiidm", tmp_path / "be")))

    def siemens(n):
        frame = n.get_2_windings_transformers()
        return [v for p in sorted(zip(frame.b, frame.g)) for v in p]
    assert siemens(got) == pytest.approx(siemens(ref), rel=1e-9, abs=1e-15)


def test_psse_two_terminal_line_written_as_cgmes_keeps_its_record_fields(tmp_path):
    """pypowsybl's four-substation network as PSS/E: its two-terminal line
    HVDC2 reads as a row without converters, its RDC, VSCHD and converter
    angles kept from the record. Written as CGMES it had resistance 0 and
    converters of power factor 1, drawing no reactive power, and
    pypowsybl's solution was 6e-4 pu off; now RDC, VSCHD and cos(ANMX),
    as the XIIDM writer states them."""
    source = tmp_path / "four.raw"
    pn.create_four_substations_node_breaker_network().save(str(source), format="PSS/E")
    module = KM._parse_path(str(source))
    ref = pn.load(str(source))
    got = pn.load(str(referee.write_with_kelvane(module, "cgmes", tmp_path / "out")))
    xiidm = pn.load(str(referee.write_with_kelvane(module, "xiidm", tmp_path / "out")))
    lines = lambda n: [v for p in sorted(zip(n.get_hvdc_lines().r, n.get_hvdc_lines().nominal_v))
                       for v in p]
    assert lines(got) == pytest.approx(lines(ref))
    factors = lambda n: sorted(n.get_lcc_converter_stations().power_factor.abs())
    assert factors(got) == pytest.approx(factors(xiidm))
    ok1, ends1 = referee.solve(ref, read_slack=False)
    ok2, ends2 = referee.solve(got, read_slack=False)
    dv, dtheta, _ = referee.voltage_difference(ends1, ends2)
    assert ok1 and ok2 and dv <= GOAL_V and dtheta <= GOAL_DEG, (dv, dtheta)


def test_sv_injection_is_the_load_pypowsybl_reads(tmp_path):
    """pypowsybl reads an SvInjection as a fictitious load; our reading of a
    CGMES 3.0 save holding one, written as XIIDM and as CGMES (at the node
    of its bus, which the detail does not name for it), is that network."""
    import pypowsybl.loadflow as lf
    net = pn.create_ieee14()
    lf.run_ac(net)
    saved = tmp_path / "ieee14.zip"
    net.save(str(saved), format="CGMES", parameters={"iidm.export.cgmes.cim-version": "100"})
    source = tmp_path / "with_injection.zip"
    with zipfile.ZipFile(saved) as z, zipfile.ZipFile(source, "w") as out:
        for name in z.namelist():
            text = z.read(name).decode()
            if "_SV" in name:
                node = text.split('SvVoltage.TopologicalNode rdf:resource="#')[1].split('"')[0]
                text = text.replace(
                    "</rdf:RDF>",
                    '<cim:SvInjection rdf:ID="_mismatch"><cim:SvInjection.pInjection>-25'
                    "</cim:SvInjection.pInjection><cim:SvInjection.qInjection>8"
                    "</cim:SvInjection.qInjection><cim:SvInjection.TopologicalNode "
                    f'rdf:resource="#{node}"/></cim:SvInjection></rdf:RDF>')
            out.writestr(name, text)
    reference = pn.load(str(source))
    loads = len(reference.get_loads())
    assert loads == len(net.get_loads()) + 1
    ok, ref = referee.solve(reference)
    module = KM._parse_path(str(source))
    assert len(module.as_balanced_network().loads) == loads
    for fmt in ("xiidm", "cgmes"):
        back = pn.load(str(referee.write_with_kelvane(module, fmt, tmp_path / "back")))
        assert len(back.get_loads()) == loads
        done, got = referee.solve(back)
        assert ok and done
        dv, dtheta, _ = referee.voltage_difference(ref, got)
        assert dv <= GOAL_V and dtheta <= GOAL_DEG, (fmt, dv, dtheta)


def _shared_cgmes_sets():
    return sorted(f"{g}/{d.name}" for g in ("cgmes", "cgmes-more")
                  for d in (referee.TESTDATA / g).glob("v*") if d.is_dir())


def _boundary_view(net):
    """pypowsybl's tie lines (their two halves), boundary lines and HVDC lines."""
    ties = sorted(tuple(sorted((r.boundary_line1_id, r.boundary_line2_id)))
                  for r in net.get_tie_lines(attributes=["boundary_line1_id", "boundary_line2_id"])
                  .itertuples())
    return ties, len(net.get_boundary_lines()), len(net.get_hvdc_lines())


@pytest.mark.parametrize("rel", _shared_cgmes_sets() or ["cgmes/absent"])
def test_shared_cgmes_sets_keep_their_boundaries_through_xiidm_and_cgmes(rel, tmp_path):
    """Every shared CGMES set, read and written as XIIDM and as CGMES, is seen
    by pypowsybl with the tie lines (their halves), boundary lines and HVDC
    lines it reads from the source: merged models pair their halves at the
    boundary nodes (the CGMES 3.0 MicroGrid's five, with its boundary set's
    Line containers, was refused on reading before)."""
    folder = _source(rel)
    ref = _boundary_view(pn.load(str(referee.pypowsybl_input(folder, tmp_path))))
    module = KM._parse_path(str(folder))
    for fmt in ("xiidm", "cgmes"):
        got = _boundary_view(pn.load(str(referee.write_with_kelvane(module, fmt, tmp_path / "out"))))
        assert got == ref, fmt


def _dc_link_in_nodes_only(tmp_path, breaker_open=False):
    """SmallGrid HVDC with its DC side held in its DC nodes alone: no DC
    topological node or island in TP and SV, and the LCC link's first line
    end on a DC node of its own, joined to its converter's node by a DC
    breaker (as a node-breaker DC model states it), open where asked (its
    second terminal disconnected)."""
    import re
    source = _source("cgmes-more/v2.4.15-smallgrid-hvdc")
    folder = tmp_path / "dc-in-nodes"
    folder.mkdir()
    converter_node = "_d6fde9fc-7f90-43c5-b0a4-f930c46f52d3"
    line = "_11d10c55-94cc-47e4-8e24-bc5ac4d026c0"
    unit = "_d68844a9-2c41-4798-9f83-5fdf4d1f3955"
    for f in source.iterdir():
        text = f.read_text(encoding="utf-8")
        if "_TP_" in f.name or "_SV_" in f.name:
            text = re.sub(r'\s*<cim:(DCTopologicalNode|DCTopologicalIsland) rdf:ID="[^"]*">'
                          r".*?</cim:\1>", "", text, flags=re.S)
            text = re.sub(r'\s*<cim:(\w+) rdf:about="[^"]*">\s*<cim:\w+\.DCTopologicalNode '
                          r'rdf:resource="[^"]*" />\s*</cim:\1>', "", text)
        if "_HVDC_EQ_" in f.name:
            end = (f'<cim:DCBaseTerminal.DCNode rdf:resource="#{converter_node}" />\n'
                   f'    <cim:DCTerminal.DCConductingEquipment rdf:resource="#{line}" />')
            assert text.count(end) == 1
            text = text.replace(end, end.replace(converter_node, "_line-end"))
            terminals = "".join(
                f'<cim:DCTerminal rdf:ID="_breaker-t{k}"><cim:ACDCTerminal.sequenceNumber>{k}'
                "</cim:ACDCTerminal.sequenceNumber>"
                f'<cim:DCBaseTerminal.DCNode rdf:resource="#{node}"/>'
                '<cim:DCTerminal.DCConductingEquipment rdf:resource="#_breaker"/></cim:DCTerminal>'
                for k, node in ((1, converter_node), (2, "_line-end")))
            text = text.replace("</rdf:RDF>", (
                '<cim:DCNode rdf:ID="_line-end">'
                f'<cim:DCNode.DCEquipmentContainer rdf:resource="#{unit}"/>'
                f'</cim:DCNode><cim:DCBreaker rdf:ID="_breaker"><cim:Equipment.EquipmentContainer '
                f'rdf:resource="#{unit}"/></cim:DCBreaker>{terminals}</rdf:RDF>'))
        if "_HVDC_SSH_" in f.name and breaker_open:
            text = text.replace("</rdf:RDF>", '<cim:DCTerminal rdf:about="#_breaker-t2">'
                                '<cim:ACDCTerminal.connected>false</cim:ACDCTerminal.connected>'
                                "</cim:DCTerminal></rdf:RDF>")
        (folder / f.name).write_text(text, encoding="utf-8")
    assert "DCTopologicalNode" not in "".join(f.read_text() for f in folder.iterdir())
    return folder


def test_dc_link_held_in_dc_nodes_alone_reaches_every_target(tmp_path):
    """A DC link whose line and converter stand on two DC nodes joined by a
    closed DC breaker, with no DC topological node to say so, is read as its
    HVDC line as pypowsybl reads it (before, only the link of no breaker was:
    the other was kept in the DC model alone, so PSS/E lost it unnamed, and
    XIIDM refused the DC breaker of no open state); the PSS/E, XIIDM and
    CGMES writes carry both links, and no write's note quotes the read's."""
    folder = _dc_link_in_nodes_only(tmp_path)
    ref = pn.load(str(referee.pypowsybl_input(folder, tmp_path)))
    assert len(ref.get_hvdc_lines()) == 2
    module = KM._parse_path(str(folder))
    hvdc = module.as_balanced_network().hvdc
    assert sorted(h["uid"] for h in hvdc) == sorted(ref.get_hvdc_lines().index)
    # The read's own messages (the DC link's among them) are not the writes'.
    reads = [d.message for d in module.diagnostics if len(d.message) > 40]
    for fmt in ("psse", "psse35", "xiidm", "cgmes"):
        notes = []
        got = pn.load(str(referee.write_with_kelvane(module, fmt, tmp_path / "out", notes)))
        assert len(got.get_hvdc_lines()) == 2, fmt
        assert not [n for _, n in notes if any(r in n for r in reads)], fmt


def test_dc_line_no_link_stands_for_is_named(tmp_path):
    """A DC line whose link is broken by an open DC breaker is no HVDC line:
    the read names it as kept in the DC model only, where no bus-branch
    target carries it (PSS/E writes the other link alone)."""
    module = KM._parse_path(str(_dc_link_in_nodes_only(tmp_path, breaker_open=True)))
    assert [h["uid"] for h in module.as_balanced_network().hvdc] == [
        "d9a49bc9-f4b8-4bfa-9d0f-d18f12f2575b"]
    left = [d.message for d in module.diagnostics if "no HVDC line stands for them" in d.message]
    assert len(left) == 1 and left[0].startswith("1 DC line segment(s)"), left
    assert "`11d10c55-94cc-47e4-8e24-bc5ac4d026c0`" in left[0]
    got = pn.load(str(referee.write_with_kelvane(module, "psse", tmp_path / "out")))
    assert len(got.get_hvdc_lines()) == 1
