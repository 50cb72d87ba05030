"""Every sample written to every writable target and read back changes
nothing that the write does not report (the loss ledger; the whole matrix is
printed by bench/loss_ledger.py).

The targets come from the format rows, so a new writer is checked the day
its row lands. The cells still silent today are listed in KNOWN_SILENT: a
round trip may show them without failing, and any other silent cell fails
the test, naming it. Mending a writer shrinks the list.

KELVANE_LEDGER_FOLDERS (folders separated by the path separator) adds every
case under each folder of public files to the round trips; their silent cells
fail the test the same way, unless listed for their source folder."""

import collections
import json
import os
import re
import shutil
from pathlib import Path

import pytest

import loss_ledger_lib as L
from known_silent_cells import KNOWN_SILENT, KNOWN_SILENT_DIST, KNOWN_UNREADABLE

TARGETS = L.writable_targets()
SAMPLES = L.ci_samples() + [s for folder in os.environ.get("KELVANE_LEDGER_FOLDERS", "").split(
    os.pathsep) if folder for s in L.folder_samples(folder)]

_read = {}


def sample(label, path):
    if label not in _read:
        module, network = L.read_path(path)
        _read[label] = (module, None if network is None else L.source_snapshot(module, network))
    return _read[label]


def test_every_writable_row_is_a_target():
    tokens = [t for t, _ in TARGETS]
    assert {"matpower", "psse", "cgmes", "pypsa-csv", "xiidm", "ucte"} <= set(tokens)
    assert len(tokens) == len(set(tokens))


def check_round_trip(label, module, before, token, ext):
    status, silent, _, error = L.ledger_cell(module, token, ext, before)
    source = label.split("/", 1)[0]
    known = KNOWN_SILENT.get((source, token), set())
    if status == "refused":
        return  # a coded refusal of the network is not a silent loss
    if status == "unreadable":
        assert (label, token) in KNOWN_UNREADABLE, f"{label} -> {token} does not read back: {error}"
        return
    new = sorted(silent - known)
    assert not new, f"{label} -> {token}: silent difference(s) {new}"


@pytest.mark.skipif(not SAMPLES, reason="public test data not present")
@pytest.mark.parametrize("token,ext", TARGETS, ids=[t for t, _ in TARGETS])
@pytest.mark.parametrize("label,path", SAMPLES, ids=[s[0] for s in SAMPLES])
def test_round_trip_reports_every_difference(label, path, token, ext):
    module, before = sample(label, path)
    if module is None:
        pytest.skip("sample does not read as a balanced network")
    check_round_trip(label, module, before, token, ext)


GENERATED = L.generated_networks()


@pytest.mark.skipif(not GENERATED, reason="public test data not present")
@pytest.mark.parametrize("token,ext", TARGETS, ids=[t for t, _ in TARGETS])
@pytest.mark.parametrize("index", range(len(GENERATED)), ids=[g[0] for g in GENERATED])
def test_generated_network_reports_every_difference(index, token, ext):
    label, module = GENERATED[index]
    check_round_trip(label, module, L.snapshot(module.as_balanced_network()), token, ext)


def test_a_change_is_covered_only_by_a_note_naming_its_kind_and_field():
    path = L.TESTDATA / "matpower" / "case9.m"
    if not path.exists():
        pytest.skip("public MATPOWER cases not present")
    _, network = L.read_path(path)
    before = L.snapshot(network)
    after = {t: [dict(r) for r in rows] for t, rows in before.items()}
    after["buses"][3]["vm"] += 0.01
    after["generators"][0]["cost"] = None
    after["loads"].pop()
    assert L.differences(before, after) == {"buses.vm", "generators.cost", "loads.count"}

    class Note:
        def __init__(self, code, message):
            self.code, self.message = code, message

    cost = Note("EMIT.X.FIELD_DROPPED", "generator cost curves dropped: X carries no cost data")
    loads = Note("EMIT.X.RECORD_DROPPED", "1 out of service load(s) dropped")
    info = Note("EMIT.X.INFO", "bus voltage written")
    assert L.covered("generators.cost", [cost])
    assert not L.covered("buses.vm", [cost, info])
    assert not L.covered("generators.pmax", [cost])
    assert L.covered("loads.count", [loads])
    # Dropping records of a kind says nothing of the fields of those kept.
    assert not L.covered("loads.p", [loads])
    # A note of another kind that says the records are dropped covers the count.
    gone = Note("EMIT.X.FIELD_DROPPED", "2 out-of-service three-winding transformer record(s) "
                                        "dropped (first: T1, T2)")
    assert L.covered("transformers_3w.count", [gone])
    assert not L.covered("transformers_3w.mag_b", [gone])
    # GridFM names a branch's rating sets as its named MVA ratings (PSS/E's
    # RATE4 of pypowsybl's save of the metrix six-bus network).
    named = Note("EMIT.GRIDFM.FIELD_DROPPED", "12 branch row(s) carry rate_b, rate_c, named MVA "
                                              "ratings, or current ratings while GridFM stores "
                                              "only rate_a")
    assert L.covered("branches.rating_sets", [named])


def test_any_folder_of_public_files_is_a_source(tmp_path):
    # Each file a case, a folder of CGMES profiles (or PyPSA tables) one case;
    # the source is the first folder below the root.
    for rel in ("matpower/case9.m", "psse-raw/case14.raw", "cgmes/v3.0-microgrid-be"):
        src = L.TESTDATA / rel
        if not src.exists():
            pytest.skip("public test data not present")
        target = tmp_path / "mine" / rel
        target.parent.mkdir(parents=True, exist_ok=True)
        (shutil.copytree if src.is_dir() else shutil.copy)(src, target)
    (tmp_path / "mine" / "matpower" / "LICENSE.txt").write_text("x")
    found = L.folder_samples(tmp_path / "mine")
    assert [label for label, _ in found] == ["cgmes/v3.0-microgrid-be", "matpower/case9.m",
                                             "psse-raw/case14.raw"]
    assert all(L.read_path(path)[1] is not None for _, path in found)


def test_ucte_round_trip_pairs_buses_by_node_code():
    # case30's buses sit in three areas written as three countries, so the
    # reader numbers them in another order than the source; pairing them by
    # number (or by the uids made of it) compares other buses' loads.
    path = L.TESTDATA / "matpower" / "case30.m"
    if not path.exists():
        pytest.skip("public MATPOWER cases not present")
    module, network = L.read_path(path)
    before = L.source_snapshot(module, network)
    after, _, error = L.write_and_read(module, "ucte", "uct")
    assert error is None
    mapping = L._buses_by_node_code(before, after)
    assert mapping is not None and sorted(mapping) == sorted(mapping.values())
    assert any(a != b for a, b in mapping.items())
    load_of = {r["bus"]: r["p"] for r in after["loads"]}
    assert all(load_of[mapping[r["bus"]]] == pytest.approx(r["p"]) for r in before["loads"])
    assert not {"loads.p", "loads.buses", "buses.kind"} & L.differences(before, after)


def _case9():
    path = L.TESTDATA / "matpower" / "case9.m"
    if not path.exists():
        pytest.skip("public MATPOWER cases not present")
    return L.snapshot(L.read_path(path)[1])


def _renumbered(before, new_id):
    """`before` as a writer that renumbers the buses and keeps no uids would
    read back: the bus rows in the order of their new ids."""
    after = {t: [dict(r, uid=None) for r in rows] for t, rows in before.items()}
    for r in after["buses"]:
        r["id"] = new_id[r["id"]]
    after["buses"].sort(key=lambda r: r["id"])
    for r in after["branches"]:
        r["from_id"], r["to_id"] = new_id[r["from_id"]], new_id[r["to_id"]]
    for table in ("generators", "loads", "shunts"):
        for r in after[table]:
            r["bus"] = new_id[r["bus"]]
    return after


@pytest.mark.parametrize("shift", [1, 3, 5])
def test_renumbered_buses_pair_by_the_graph(shift):
    # case9's ring of six buses with three generator buses hanging off it
    # looks alike every third bus: the graph pairs the buses up to that
    # symmetry, and their demand and generation settle the rest. By id (the
    # ids survive as a set) or in order, other buses' loads are compared.
    before = _case9()
    ids = [r["id"] for r in before["buses"]]
    after = _renumbered(before, {i: ids[(n + shift) % len(ids)] for n, i in enumerate(ids)})
    assert L.differences(before, after) == set()


def _two_leaves(names, leaf_ids):
    """A bus with two leaves alike but for the lines that feed them (one out
    of service): the snapshot with the leaves numbered `leaf_ids`."""
    tables = {t: [] for t in L.TABLES}
    tables["network"] = [{}]
    bus = {"kind": "PQ", "vm": 1.0, "va": 0.0, "base_kv": 225.0, "uid": None}
    tables["buses"] = [dict(bus, id=i) for i in sorted((1,) + leaf_ids)]
    line = {"name": None, "r": 0.0, "x": 0.1, "b": 0.0, "uid": None}
    tables["branches"] = [dict(line, from_id=1, to_id=leaf_ids[0], in_service=True, rate_a=500.0),
                          dict(line, from_id=1, to_id=leaf_ids[1], in_service=False, rate_a=80.0)]
    tables["_bus_names"] = [(1, names[0]), (leaf_ids[0], names[1]), (leaf_ids[1], names[2])]
    return tables


@pytest.mark.parametrize("after_names,cells", [
    # Names unique on each side say which leaf is which.
    (("HUB", "LEAF A", "LEAF B"), set()),
    # A name shared by two buses names neither: the graph pairs them, here
    # the wrong way round.
    (("HUB", "LEAF", "LEAF"), {"branches.in_service", "branches.rate_a"}),
])
def test_look_alike_buses_pair_by_their_names(after_names, cells):
    # A CGMES write of frTestGridForMerging numbers XXXXXX11 and XXXXXX12
    # the other way round; alike in the graph, they paired by id.
    before = _two_leaves(("HUB", "LEAF A", "LEAF B"), (2, 3))
    after = _two_leaves(after_names, (3, 2))
    assert L.differences(before, after) == cells


def test_names_that_shift_the_network_do_not_pair_buses():
    # pandapower's ieee_european_lv_asymmetric names bus k+1 "k"; the PyPSA
    # writer writes such names, each another bus's id, as the bus ids (and
    # says so), so bus 3's name "2" comes back on bus 2. Paired by those
    # names, every line of the feeder reads as moved.
    def chain(names):
        tables = {t: [] for t in L.TABLES}
        tables["network"] = [{}]
        tables["buses"] = [{"id": i, "kind": "PQ", "vm": 1.0, "va": 0.0, "base_kv": 0.4,
                            "uid": None} for i in (1, 2, 3, 4)]
        tables["branches"] = [{"from_id": i, "to_id": i + 1, "name": None, "r": 0.01 * i,
                               "x": 0.1, "b": 0.0, "uid": None, "in_service": True}
                              for i in (1, 2, 3)]
        tables["_bus_names"] = list(zip((1, 2, 3, 4), names))
        return tables
    before = chain(("SOURCEBUS", "1", "2", "3"))
    assert L.differences(before, chain(("SOURCEBUS", "2", "3", "4"))) == set()


def test_buses_of_a_feeder_pair_by_the_lines_that_feed_them():
    # A CGMES write of a radial MATPOWER feeder (case85 through pypowsybl)
    # renumbers and reorders the buses, and names none: alike in the graph
    # but for the impedance of each line, they paired crosswise, and the
    # lines read as changed.
    tables = {t: [] for t in L.TABLES}
    tables["network"] = [{}]
    bus = {"kind": "PQ", "vm": 1.0, "va": 0.0, "base_kv": 11.0, "uid": None}
    tables["buses"] = [dict(bus, id=i) for i in range(1, 8)]
    tables["branches"] = [{"from_id": i, "to_id": i + 1, "name": None, "r": 0.01 * i, "x": 0.1,
                           "b": 0.0, "uid": None, "in_service": True} for i in range(1, 7)]
    after = {t: [dict(r) for r in rows] for t, rows in tables.items()}
    new_id = {i: 20 + (i * 3) % 7 for i in range(1, 8)}
    after["buses"] = sorted((dict(r, id=new_id[r["id"]]) for r in after["buses"]), key=lambda r: r["id"])
    for r in after["branches"]:
        r["from_id"], r["to_id"] = new_id[r["from_id"]], new_id[r["to_id"]]
    assert L.differences(tables, after) == set()


@pytest.mark.parametrize("field,values", [("vg", (1.082, 1.071)), ("pmax", (100.0, 60.0))])
def test_buses_of_units_alike_but_for_one_field_pair_by_it(field, values):
    # case_ieee30 through pypowsybl, written as CGMES: two 11 kV buses, each
    # with an idle unit (pg 0) and a line to one 132 kV bus, alike but for
    # the set points 1.082 and 1.071 pu (case_ACTIVSg200: for their active
    # power limits); renumbered, they paired crosswise.
    tables = {t: [] for t in L.TABLES}
    tables["network"] = [{}]
    tables["buses"] = [{"id": i, "kind": kind, "vm": 1.0, "va": 0.0, "base_kv": kv, "uid": None}
                       for i, kind, kv in ((1, "REF", 132.0), (2, "PV", 11.0), (3, "PV", 11.0))]
    tables["branches"] = [{"from_id": 1, "to_id": i, "name": None, "r": 0.0, "x": 0.1, "b": 0.0,
                           "uid": None, "in_service": True} for i in (2, 3)]
    tables["generators"] = [dict({"bus": i, "pg": 0.0, "vg": 1.0, "pmax": 100.0, "uid": None},
                                 **({field: v} if v is not None else {}))
                            for i, v in ((1, None), (2, values[0]), (3, values[1]))]
    after = {t: [dict(r) for r in rows] for t, rows in tables.items()}
    new_id = {1: 7, 2: 9, 3: 8}
    after["buses"] = sorted((dict(r, id=new_id[r["id"]]) for r in after["buses"]),
                            key=lambda r: r["id"])
    for r in after["branches"]:
        r["from_id"], r["to_id"] = new_id[r["from_id"]], new_id[r["to_id"]]
    for r in after["generators"]:
        r["bus"] = new_id[r["bus"]]
    assert L.differences(tables, after) == set()


def test_twin_generators_pair_by_their_set_points():
    # Two units of one bus alike but for their reactive output; the write
    # puts them the other way round and changes the machine base of one
    # (case3375wp bus 37 through pandapower's ext_grid). Paired by how many
    # fields agree, the tie takes the wrong twin and shows qg changed.
    before = _case9()
    twin = dict(before["generators"][0], qg=-19.0)
    before["generators"].insert(1, twin)
    after = {t: [dict(r) for r in rows] for t, rows in before.items()}
    after["generators"][0], after["generators"][1] = (dict(after["generators"][1]),
                                                      dict(after["generators"][0], mbase=426.0))
    assert L.differences(before, after) == {"generators.mbase"}


@pytest.mark.parametrize("before,after,changed", [
    (0.0, 100.0, False),   # no machine base states the system base
    (-1.0, 100.0, False),
    (0.0, 50.0, True),
    (100.0, 0.0, False),
    (80.0, 100.0, True),
])
def test_no_machine_base_is_the_system_base(before, after, changed):
    # A CGMES machine without ratedS reads with mbase 0 (case59 through
    # pandapower and pypowsybl); PyPSA reads back the system base.
    tables = _case9()
    back = {t: [dict(r) for r in rows] for t, rows in tables.items()}
    tables["generators"][0]["mbase"], back["generators"][0]["mbase"] = before, after
    assert tables["network"][0]["base_mva"] == 100.0
    assert (L.differences(tables, back) == {"generators.mbase"}) is changed


DIST_SOURCES = L.dist_sources(L.CI_DIST_MAX_BYTES)
_dist = {}


@pytest.mark.skipif(not DIST_SOURCES, reason="public test data not present")
@pytest.mark.parametrize("token", L.DIST_TARGETS)
@pytest.mark.parametrize("label,path,via", DIST_SOURCES, ids=[s[0] for s in DIST_SOURCES])
def test_distribution_round_trip_reports_every_difference(label, path, via, token, tmp_path):
    if label not in _dist:
        module = L.read_dist(path, tmp_path, via)
        _dist[label] = (module, None if module is None
                        else L.dist_snapshot(module.as_multiconductor_network()))
    module, before = _dist[label]
    if module is None:
        pytest.skip("script does not read as a multiconductor network")
    status, silent, _, error = L.dist_ledger_cell(module, token, before)
    if status == "refused":
        return  # a coded refusal of the network is not a silent loss
    assert status != "unreadable", f"{label} -> {token} does not read back: {error}"
    known = KNOWN_SILENT_DIST.get((label.split("/", 1)[0], token), set())
    new = sorted(silent - known)
    assert not new, f"{label} -> {token}: silent difference(s) {new}"


def test_distribution_cells_and_their_cover():
    # OpenDSS names compare without case and a property kept as text is its
    # number; an extra the read-back lacks is a cell, covered only by a note
    # naming the element kind and the field (in its text or its details).
    tables = {t: [] for t in L.DIST_TABLES}
    before = dict(tables, network=[{"base_frequency": 60.0}],
                  loads=[{"name": "L1", "bus": "B1", "p_nom": [9000.0],
                          "extras": {"basefreq": 60.0, "vminpu": 0.95}}])
    after = dict(tables, network=[{"base_frequency": 60.0}],
                 loads=[{"name": "l1", "bus": "b1", "p_nom": [9000.0],
                         "extras": {"basefreq": "60", "pmd_added": 1}}])
    assert L.dist_differences(before, after) == {"loads.vminpu"}

    class Note:
        def __init__(self, code, message, details=None):
            self.code, self.message, self.details = code, message, details

    named = Note("EMIT.PMD.FIELD_DROPPED", "`vminpu` has no ENGINEERING field; dropped",
                 {"field": "vminpu", "elements": ["load L1"]})
    other = Note("EMIT.PMD.FIELD_DROPPED", "load L1: `basefreq` has no ENGINEERING field")
    assert L.dist_covered("loads.vminpu", [named])
    assert not L.dist_covered("loads.vminpu", [other])


def _winding(bus, tap, r_pct, conn="wye", terminals=("1", "2", "3", "4")):
    return {"bus": bus, "conn": conn, "r_pct": r_pct, "s_rating": 500000.0, "tap": tap,
            "terminal_map": list(terminals), "v_ref": 11000.0 if bus == "1" else 4000.0}


def _dy(lead=False, taps=(1.02, 0.97), r=(1.0, 2.0), xsc=5.0, maps=None):
    extras = {"leadlag": "lead"} if lead else {}
    a, b = maps or (("1", "2", "3"), ("1", "2", "3", "4"))
    return {"name": "TX1", "phases": 3, "xsc_pct": [xsc], "extras": extras,
            "windings": [_winding("1", taps[0], r[0], "delta", a), _winding("2", taps[1], r[1],
                                                                           terminals=b)]}


# (table, source row, read-back row, target): one value in two spellings.
RESTATED = [
    # OpenDSS names are unique per class: capacitor.1 and storage.1 pair apart.
    ("untyped_objects", [{"name": "1", "class": "capacitor", "props": [["bus1", "8"]]},
                         {"name": "1", "class": "storage", "props": [["bus1", "22"]]}],
     [{"name": "1", "class": "storage", "props": [["bus1", "22"]]},
      {"name": "1", "class": "capacitor", "props": [["bus1", "8"]]}], "dss"),
    # One nominal voltage for every phase.
    ("loads", {"name": "L", "voltage_model": {"model": "constant_power", "v_nom": [400.0] * 3}},
     {"name": "L", "voltage_model": {"model": "constant_power", "v_nom": [400.0]}}, "pmd-json"),
    # The no-load shunt as OpenDSS percentages and as a BMOPF admittance.
    ("transformers", {"name": "T", "extras": {"%imag": "11", "%noloadloss": "5"}},
     {"name": "T", "extras": {"no_load_shunt": {"g": 1e-3, "b": -2e-3, "winding": 2}}},
     "bmopf-json"),
    # BMOPF: the to-side tap moved to the from side, the impedance referred
    # to it and the resistance split evenly; the lead as the reversed phases.
    ("transformers", _dy(), _dy(taps=(1.02 / 0.97, 1.0), r=(1.5 * 0.97 ** 2,) * 2,
                               xsc=5.0 * 0.97 ** 2), "bmopf-json"),
    ("transformers", _dy(lead=True),
     dict(_dy(maps=(("1", "3", "2"), ("1", "3", "2", "4"))), extras={}), "bmopf-json"),
    # A two-terminal generator: OpenDSS's single phase is PMD's WYE.
    ("generators", {"name": "G", "configuration": "single_phase", "terminal_map": ["1", "2"]},
     {"name": "G", "configuration": "wye", "terminal_map": ["1", "2"]}, "pmd-json"),
    # A load's OpenDSS `kv` and `conn` are its typed voltage and connection.
    ("loads", {"name": "L", "extras": {"kv": "0.4", "conn": "delta"}}, {"name": "L"}, "pmd-json"),
]

CHANGED = [
    # A tap that moves without its impedance following changes the circuit.
    ("transformers", _dy(), _dy(taps=(1.02 / 0.97, 1.0)), "bmopf-json", "transformers.windings"),
    # The phases reversed without a lead to state.
    ("transformers", _dy(), _dy(maps=(("1", "3", "2"), ("1", "3", "2", "4"))), "bmopf-json",
     "transformers.windings"),
    # The OpenDSS writer keeps OpenDSS's properties as such.
    ("loads", {"name": "L", "extras": {"kv": "0.4"}}, {"name": "L"}, "dss", "loads.kv"),
    # Per-phase voltages that differ are not one voltage.
    ("loads", {"name": "L", "voltage_model": {"model": "constant_power", "v_nom": [400.0, 390.0]}},
     {"name": "L", "voltage_model": {"model": "constant_power", "v_nom": [400.0]}}, "pmd-json",
     "loads.voltage_model"),
]


def _one_row(table, rows):
    tables = {t: [] for t in L.DIST_TABLES}
    return dict(tables, network=[{"base_frequency": 60.0}],
                **{table: rows if isinstance(rows, list) else [rows]})


@pytest.mark.parametrize("table,before,after,token", RESTATED,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(RESTATED)])
def test_distribution_spellings_of_one_value_compare_equal(table, before, after, token):
    assert L.dist_differences(_one_row(table, before), _one_row(table, after), token) == set()


@pytest.mark.parametrize("table,before,after,token,cell", CHANGED,
                         ids=[c[4] + f"-{i}" for i, c in enumerate(CHANGED)])
def test_distribution_changes_stay_cells(table, before, after, token, cell):
    assert cell in L.dist_differences(_one_row(table, before), _one_row(table, after), token)


# Two node-breaker substations: a unit regulating a load's terminal, a
# compensator regulating another load's terminal at its own bus (with its
# reactive output), a switched shunt with one of its three sections in
# service.
REGULATING_TERMINALS = """<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" id="svc" caseDate="2017-06-25T17:43:00.000+01:00" forecastDistance="0" sourceFormat="test" minimumValidationLevel="STEADY_STATE_HYPOTHESIS">
    <iidm:substation id="P1" country="FR">
        <iidm:voltageLevel id="VL1" nominalV="400.0" topologyKind="NODE_BREAKER">
            <iidm:nodeBreakerTopology>
                <iidm:busbarSection id="BBS1" node="0"/>
                <iidm:switch id="A1" kind="BREAKER" retained="false" open="false" node1="0" node2="1"/>
                <iidm:switch id="A2" kind="BREAKER" retained="false" open="false" node1="0" node2="2"/>
                <iidm:switch id="A3" kind="BREAKER" retained="false" open="false" node1="0" node2="3"/>
                <iidm:bus v="400.0" angle="0.0" nodes="0,1,2,3"/>
            </iidm:nodeBreakerTopology>
            <iidm:generator id="GEN" energySource="OTHER" minP="0.0" maxP="900.0" voltageRegulatorOn="true" targetP="500.0" targetV="400.0" targetQ="0.0" node="1">
                <iidm:regulatingTerminal id="LOAD1"/>
                <iidm:minMaxReactiveLimits minQ="-500.0" maxQ="500.0"/>
            </iidm:generator>
            <iidm:load id="LOAD1" loadType="UNDEFINED" p0="10.0" q0="1.0" node="3"/>
        </iidm:voltageLevel>
    </iidm:substation>
    <iidm:substation id="P2" country="FR">
        <iidm:voltageLevel id="VL2" nominalV="400.0" topologyKind="NODE_BREAKER">
            <iidm:nodeBreakerTopology>
                <iidm:busbarSection id="BBS" node="0"/>
                <iidm:switch id="B1" kind="BREAKER" retained="false" open="false" node1="0" node2="1"/>
                <iidm:switch id="B2" kind="BREAKER" retained="false" open="false" node1="0" node2="2"/>
                <iidm:switch id="B3" kind="BREAKER" retained="false" open="false" node1="0" node2="3"/>
                <iidm:switch id="B4" kind="BREAKER" retained="false" open="false" node1="0" node2="4"/>
                <iidm:bus v="398.0" angle="-2.0" nodes="0,1,2,3,4"/>
            </iidm:nodeBreakerTopology>
            <iidm:load id="LOAD" loadType="UNDEFINED" p0="500.0" q0="100.0" node="1"/>
            <iidm:shuntCompensator id="SH" sectionCount="1" voltageRegulatorOn="true" targetV="400.0" targetDeadband="4.0" node="2">
                <iidm:shuntLinearModel bPerSection="0.0001" maximumSectionCount="3"/>
            </iidm:shuntCompensator>
            <iidm:staticVarCompensator id="SVC" bMin="-0.001" bMax="0.001" voltageSetpoint="400.0" regulationMode="VOLTAGE" regulating="true" node="3" q="-9.81">
                <iidm:regulatingTerminal id="LOAD"/>
            </iidm:staticVarCompensator>
        </iidm:voltageLevel>
    </iidm:substation>
    <iidm:line id="L12" voltageLevelId1="VL1" voltageLevelId2="VL2" node1="2" node2="4" r="3.0" x="33.0" b1="1.93E-4" b2="1.93E-4"/>
</iidm:network>
"""


# Bus roles a node or bus record states otherwise: a PV bus whose unit holds
# its output (QT = QB reads as not regulating), a unit at a PQ bus with a set
# point, an isolated bus with a load, buses of no solved voltage (one PV with
# no regulating unit).
BUS_ROLES = """0, 100, 33
T

1,'REF',400,3,1,1,1,1.02,0.0
2,'PVHOLD',400,2,1,1,1,1.01,-1.0
3,'PQGEN',400,1,1,1,1,0.99,-2.0
4,'ISLAND',400,4,1,1,1,1.0,0.0
5,'UNSOLVED',400,1,1,1,1,0.0,0.0
6,'PVBLANK',400,2,1,1,1,0.0,0.0
0 / END OF BUS DATA, BEGIN LOAD DATA
3,'1',1,1,1,50.0,10.0
4,'1',1,1,1,20.0,5.0
5,'1',1,1,1,10.0,2.0
0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA
0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA
1,'1',100.0,0.0,300.0,-300.0,1.02,0,100.0
2,'1',50.0,20.0,20.0,20.0,1.01,0,100.0
3,'1',10.0,0.0,50.0,-50.0,1.03,0,100.0
6,'1',5.0,1.0,1.0,1.0,1.0,0,100.0
0 / END OF GENERATOR DATA, BEGIN BRANCH DATA
1,2,'1',0.001,0.01,0.0
2,3,'1',0.001,0.01,0.0
3,5,'1',0.001,0.01,0.0
5,6,'1',0.001,0.01,0.0
0 / END OF BRANCH DATA
Q
"""


# A line rated at pandapower's 99999 kA of an unlimited line (a MATPOWER
# line without a rating, through pandapower and pypowsybl's CGMES), or
# beyond the amperes a UCTE field holds (47,000,000 A at 27 kV, a whole
# number, so that no rounding note names it).
UNLIMITED_RATING = """function mpc = t
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
1 3 0 0 0 0 1 1 0 12.66 1 1.1 0.9;
2 1 50 10 0 0 1 1 0 12.66 1 1.1 0.9;
];
mpc.gen = [
1 50 0 100 -100 1 100 1 100 0;
];
mpc.branch = [
1 2 0.01 0.1 0 2200000 0 0 0 0 1 -360 360;
];
"""


# A PSS/E record names a regulated bus (and node from revision 35), not
# equipment, a switched shunt its susceptance, not its sections, and a FACTS
# device no present output; a UCTE node type states the bus roles and its
# voltage reference, and MATPOWER serves nothing at an isolated bus. Each
# change is named by the write, with the element's kind and field.
RESTATED_BY_TARGET = [
    (REGULATING_TERMINALS, "xiidm", token,
     {"generators.regulating_terminal", "static_var_compensators.regulating_terminal",
      "static_var_compensators.q", "shunts.section_count"})
    for token in ("psse", "psse35", "psse-rawx")
] + [
    (BUS_ROLES, "raw", "ucte",
     {"buses.kind", "buses.vm", "generators.vg", "generators.voltage_regulation_on"}),
    (BUS_ROLES, "raw", "matpower", {"loads.in_service", "generators.voltage_regulation_on"}),
] + [(UNLIMITED_RATING, "m", "pandapower-json", {"branches.rate_a"}),
      (UNLIMITED_RATING.replace("2200000", "2197972.474804905"), "m", "ucte",
       {"branches.rate_a"})]


# A bus with an emergency voltage band besides its normal one (PSS/E's
# EVHI/EVLO): formats of one band per bus drop it, and name it (PSLF, UCTE
# and Vexil dropped it unnamed).
EMERGENCY_BAND = BUS_ROLES.replace("1,'REF',400,3,1,1,1,1.02,0.0\n",
                                   "1,'REF',400,3,1,1,1,1.02,0.0,1.1,0.9,1.2,0.8\n")
RESTATED_BY_TARGET += [(EMERGENCY_BAND, "raw", token, {"buses.evhi", "buses.evlo"})
                       for token in ("pslf", "ucte", "vexil-json")]


@pytest.mark.parametrize("text,suffix,token,cells", RESTATED_BY_TARGET,
                         ids=[f"{c[1]}-{c[2]}" for c in RESTATED_BY_TARGET])
def test_what_a_target_restates_is_named(text, suffix, token, cells, tmp_path):
    path = tmp_path / f"case.{suffix}"
    path.write_text(text)
    module, _ = L.read_path(path)
    status, silent, reported, error = L.ledger_cell(module, token, dict(TARGETS)[token])
    assert error is None and not silent
    assert cells <= reported


def test_rows_a_write_keeps_pair_with_the_source_rows_they_state():
    # Of three units of one bus the write keeps the one in service (UCTE
    # drops the others); of two parallel unity-ratio transformers and a
    # tapped one, the read-back states the two as lines (GridFM's tap 0):
    # each kept row pairs with its own source row, not the first or the one
    # of its kind.
    before = _case9()
    unit = before["generators"][0]
    before["generators"][1:1] = [dict(unit, in_service=False, pmax=70.0, pg=0.0),
                                 dict(unit, in_service=False, pmax=80.0, pg=0.0)]
    before["generators"][0], before["generators"][2] = before["generators"][2], unit
    after = {t: [dict(r) for r in rows] for t, rows in before.items()}
    after["generators"] = [dict(r) for r in before["generators"] if r["in_service"]]
    line = before["branches"][0]
    unity = dict(line, tap=1.0, x=0.068)
    before["branches"][0:1] = [unity, dict(unity), dict(line, tap=0.9877, x=0.048)]
    after["branches"][0:1] = [dict(unity, tap=0.0), dict(unity, tap=0.0),
                              dict(line, tap=0.9877, x=0.048)]
    assert L.differences(before, after) == {"generators.count", "branches.tap"}


def test_rawx_numbers_the_nodes_of_a_substation_apart(tmp_path):
    # Both voltage levels in one substation: IIDM numbers their nodes from 0
    # each, PSS/E numbers a substation's nodes as one set. The write was
    # refused ("repeats node 0"); the repeated ones now take free numbers.
    path = tmp_path / "one.xiidm"
    path.write_text(REGULATING_TERMINALS.replace(
        '    </iidm:substation>\n    <iidm:substation id="P2" country="FR">\n', ''))
    module, _ = L.read_path(path)
    status, silent, _, error = L.ledger_cell(module, "psse-rawx", dict(TARGETS)["psse-rawx"])
    assert status != "refused" and error is None and not silent
    notes = [d.message for d in module._copy().sever_source()._emit_memory("psse-rawx")[
        "diagnostics"] if d.code == "EMIT.PSSE.VALUE_SUBSTITUTED"]
    assert any(m.startswith("4 connectivity node(s) repeat the node number") for m in notes)


@pytest.mark.parametrize("rel, fmt, name, params, token, ext", [
    # A regulating UCTE node states its unit's set point as the bus's voltage.
    ("ucte/phaseShifterActivePowerOn.uct", "XIIDM", "case.xiidm", {}, "ucte", ".uct"),
    # The merged MicroGrid's X-nodes at 225 kV in 220 kV voltage levels.
    ("cgmes-more/v2.4.15-microgrid-assembled", "CGMES", "case.zip",
     {"iidm.export.cgmes.cim-version": "100"}, "xiidm", ".xiidm"),
])
def test_pypowsybl_saves_change_nothing_unreported(rel, fmt, name, params, token, ext, tmp_path):
    """pypowsybl's saves of shared samples written to a target and read back
    change nothing the write does not report (before: UCTE read bus 0BBBBB5
    back at its unit's 115 kV set point, 1.0455 pu for 1.0, and XIIDM the two
    225 kV X-nodes at 220 kV, their lines' per-unit impedances restated, with
    no note)."""
    pn = pytest.importorskip("pypowsybl.network")
    source = L.TESTDATA / rel
    if not source.exists():
        pytest.skip("test case not present")
    saved = tmp_path / name
    pn.load(str(source)).save(str(saved), format=fmt, parameters=params)
    module, _ = L.read_path(saved)
    status, silent, _, error = L.ledger_cell(module, token, ext)
    assert status == "reported" and not silent, (status, silent, error)


def test_a_continuous_switched_shunt_keeps_its_control_through_cgmes(tmp_path):
    # PSS/E's continuous switched shunt bus-106-3 of ieee_25_bus is written
    # with a RegulatingControl of discrete false, which read back as
    # discrete; pypowsybl reads it regulating at the same target.
    path = L.TESTDATA / "psse-rawx" / "ieee_25_bus.rawx"
    if not path.exists():
        pytest.skip("public PSS/E RAWX cases not present")
    module, _ = L.read_path(path)
    out = module._copy().sever_source()._emit_memory("cgmes")
    assert not any("continuous" in d.message for d in out["diagnostics"])
    for a in out["artifacts"]:
        target = tmp_path / (a.get("path") or a["name"])
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(a["data"] if isinstance(a["data"], bytes) else a["data"].encode())
    root = target.parent
    stored = json.loads(L.KM._parse_path(str(root))._serialize_memory()["artifacts"][0]["data"])
    controls = [s["control"] for s in stored["value"]["data"]["shunts"]
                if (s.get("control") or {}).get("mode", "locked") != "locked"]
    assert [(c["mode"], c["vhigh"], c["vlow"], c["blocks"][0]["steps"]) for c in controls] == [
        ("continuous", 1.0381, 1.0381, 5)]
    pn = pytest.importorskip("pypowsybl.network")
    shunts = pn.load(str(root)).get_shunt_compensators()
    regulating = shunts[shunts["voltage_regulation_on"]]
    assert len(regulating) == 1 and regulating["target_v"].iloc[0] == pytest.approx(1.0381 * 138)


# An HVDC line between a line-commutated and a voltage-source station, of
# no set points (an equipment-level network).
MIXED_STATIONS = """<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_7" id="scada" caseDate="2021-08-27T14:44:56.567+02:00" forecastDistance="0" sourceFormat="test" minimumValidationLevel="EQUIPMENT">
    <iidm:substation id="sub">
        <iidm:voltageLevel id="vl" nominalV="440.0" topologyKind="BUS_BREAKER">
            <iidm:busBreakerTopology>
                <iidm:bus id="bus"/>
                <iidm:bus id="bus2"/>
            </iidm:busBreakerTopology>
            <iidm:vscConverterStation id="vsc" voltageRegulatorOn="false" lossFactor="0.0" bus="bus2" connectableBus="bus2"/>
            <iidm:lccConverterStation id="lcc" lossFactor="0.0" powerFactor="0.5" bus="bus" connectableBus="bus"/>
        </iidm:voltageLevel>
    </iidm:substation>
    <iidm:hvdcLine id="hvdcline" r="1.0" nominalV="400.0" convertersMode="SIDE_1_RECTIFIER_SIDE_2_INVERTER" maxP="100.0" activePowerSetpoint="0.0" converterStation1="lcc" converterStation2="vsc"/>
</iidm:network>
"""


def test_a_link_of_two_station_kinds_is_written_to_cgmes(tmp_path):
    # The writer wrote a CsConverter and a VsConverter on one DC line, which
    # the reader takes for no link: the line was gone, unnamed. Both are
    # written as the voltage-source converters its note names.
    path = tmp_path / "mixed.xiidm"
    path.write_text(MIXED_STATIONS)
    module, _ = L.read_path(path)
    status, silent, _, error = L.ledger_cell(module, "cgmes", None)
    assert error is None and not silent, (status, silent)
    out = module._copy().sever_source()._emit_memory("cgmes")
    assert any("written with voltage-source converters" in d.message for d in out["diagnostics"])
    back, _, _ = L.write_and_read(module, "cgmes", None)
    assert len(back["hvdc"]) == 1


# PowSyBl's SCADA test network as remembered (scadaNetwork.xml): one bus
# holding one of every element kind of no state values (the equipment
# level), a line and a two-winding transformer from that bus to itself, a
# three-winding transformer with every leg on it and tap changers of no
# position, an HVDC line between a VSC and an LCC station.
def _scada():
    on = 'bus="bus" connectableBus="bus"'
    unbounded = '<iidm:minMaxReactiveLimits minQ="-1E308" maxQ="1E308"/>'

    def legs(n):
        return " ".join(f'bus{k}="bus" connectableBus{k}="bus" voltageLevelId{k}="vl"'
                        for k in range(1, n + 1))

    def taps(*sides):
        step = 'r="1" x="1" g="1" b="1" rho="1"'
        return "".join(
            f'<iidm:ratioTapChanger{s} lowTapPosition="0" loadTapChangingCapabilities="false">'
            f'<iidm:step {step}/></iidm:ratioTapChanger{s}>'
            f'<iidm:phaseTapChanger{s} lowTapPosition="0" regulationMode="CURRENT_LIMITER" '
            f'regulating="false"><iidm:step {step} alpha="0"/></iidm:phaseTapChanger{s}>'
            for s in sides)
    windings = " ".join(f'r{k}="1" x{k}="1" g{k}="0" b{k}="0" ratedU{k}="440"' for k in (1, 2, 3))
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_7" id="scada" caseDate="2021-08-27T14:44:56.567+02:00" forecastDistance="0" sourceFormat="test" minimumValidationLevel="EQUIPMENT">
<iidm:substation id="sub"><iidm:voltageLevel id="vl" nominalV="440.0" topologyKind="BUS_BREAKER">
<iidm:busBreakerTopology><iidm:bus id="bus"/></iidm:busBreakerTopology>
<iidm:generator id="generator" energySource="OTHER" minP="0" maxP="100" voltageRegulatorOn="false" {on}>{unbounded}</iidm:generator>
<iidm:battery id="battery" minP="-100" maxP="100" {on}>{unbounded}</iidm:battery>
<iidm:load id="load" loadType="UNDEFINED" {on}/>
<iidm:shunt id="shunt" voltageRegulatorOn="false" {on}><iidm:shuntLinearModel bPerSection="1E-5" maximumSectionCount="1"/></iidm:shunt>
<iidm:danglingLine id="danglingLine" r="1" x="1" g="0" b="0" {on}/>
<iidm:staticVarCompensator id="svc" bMin="-0.01" bMax="0.01" {on}/>
<iidm:vscConverterStation id="vsc" voltageRegulatorOn="false" lossFactor="0" {on}>{unbounded}</iidm:vscConverterStation>
<iidm:lccConverterStation id="lcc" lossFactor="0" powerFactor="0.5" {on}/>
</iidm:voltageLevel>
<iidm:twoWindingsTransformer id="twt2" r="1" x="1" g="0" b="0" ratedU1="440" ratedU2="440" {legs(2)}>{taps("")}</iidm:twoWindingsTransformer>
<iidm:threeWindingsTransformer id="twt3" {windings} ratedU0="440" {legs(3)}>{taps(1, 2, 3)}</iidm:threeWindingsTransformer>
</iidm:substation>
<iidm:line id="line" r="1" x="1" g1="0" b1="0" g2="0" b2="0" {legs(2)}/>
<iidm:hvdcLine id="hvdcline" r="1" nominalV="440" maxP="100" convertersMode="SIDE_1_RECTIFIER_SIDE_2_INVERTER" converterStation1="vsc" converterStation2="lcc"/>
</iidm:network>
"""


SCADA = _scada()


@pytest.mark.parametrize("rename", [None, ("danglingLine", "bus/bus")],
                         ids=["as-is", "boundary-line-named-as-a-bus-record"])
def test_a_scada_network_is_written_to_cgmes_that_reads_back(rename, tmp_path):
    # The boundary line named "bus/bus" made the writer give the bus added
    # for its boundary end the TopologicalNode identity of the bus `bus`
    # (the write was refused, "defines mRID ... more than once").
    text = SCADA if rename is None else SCADA.replace(f'"{rename[0]}"', f'"{rename[1]}"')
    path = tmp_path / "scada.xiidm"
    path.write_text(text)
    module, _ = L.read_path(path)
    status, silent, _, error = L.ledger_cell(module, "cgmes", None)
    assert status == "reported" and not silent and error is None, (status, silent, error)
    back, _, error = L.write_and_read(module, "cgmes", None)
    assert error is None and len(back["branches"]) == 3, error
    pn = pytest.importorskip("pypowsybl.network")
    out = module._copy().sever_source()._emit_memory("cgmes")
    for a in out["artifacts"]:
        target = tmp_path / "cgmes" / (a.get("path") or a["name"])
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(a["data"] if isinstance(a["data"], bytes) else a["data"].encode())
    network = pn.load(str(target.parent))
    boundary = getattr(network, "get_boundary_lines", None) or network.get_dangling_lines
    assert len(network.get_lines()) == 1 and len(boundary()) == 1


# An equipment-level XIIDM document: no tap positions, the step a read
# applies deviating by 1 % (PowSyBl's scadaNetwork.xml).
UNTAPPED = """<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" id="scada" caseDate="2021-01-01T00:00:00.000+01:00" forecastDistance="0" sourceFormat="test" minimumValidationLevel="EQUIPMENT">
<iidm:substation id="S">
<iidm:voltageLevel id="A" nominalV="440.0" topologyKind="BUS_BREAKER"><iidm:busBreakerTopology><iidm:bus id="BA"/></iidm:busBreakerTopology>
<iidm:generator id="G" energySource="OTHER" minP="0" maxP="100" voltageRegulatorOn="false" targetP="10" targetQ="0" bus="BA" connectableBus="BA"><iidm:minMaxReactiveLimits minQ="-99" maxQ="99"/></iidm:generator>
</iidm:voltageLevel>
<iidm:voltageLevel id="B" nominalV="225.0" topologyKind="BUS_BREAKER"><iidm:busBreakerTopology><iidm:bus id="BB"/></iidm:busBreakerTopology>
<iidm:load id="L" loadType="UNDEFINED" p0="5" q0="1" bus="BB" connectableBus="BB"/>
</iidm:voltageLevel>
<iidm:voltageLevel id="C" nominalV="20.0" topologyKind="BUS_BREAKER"><iidm:busBreakerTopology><iidm:bus id="BC"/></iidm:busBreakerTopology></iidm:voltageLevel>
<iidm:twoWindingsTransformer id="twt" r="1.0" x="1.0" g="0.0" b="0.0" ratedU1="440.0" ratedU2="225.0" voltageLevelId1="A" bus1="BA" connectableBus1="BA" voltageLevelId2="B" bus2="BB" connectableBus2="BB">
<iidm:ratioTapChanger lowTapPosition="0" loadTapChangingCapabilities="false"><iidm:step r="1.0" x="1.0" g="1.0" b="1.0" rho="1.0"/></iidm:ratioTapChanger>
<iidm:phaseTapChanger lowTapPosition="0" regulationMode="CURRENT_LIMITER" regulating="false" loadTapChangingCapabilities="false"><iidm:step r="1.0" x="1.0" g="1.0" b="1.0" rho="1.0" alpha="0.0"/></iidm:phaseTapChanger>
</iidm:twoWindingsTransformer>
<iidm:threeWindingsTransformer id="w3" r1="1.0" x1="1.0" g1="0.0" b1="0.0" ratedU1="440.0" r2="1.0" x2="1.0" g2="0.0" b2="0.0" ratedU2="225.0" r3="1.0" x3="1.0" g3="0.0" b3="0.0" ratedU3="20.0" ratedU0="440.0" voltageLevelId1="A" bus1="BA" connectableBus1="BA" voltageLevelId2="B" bus2="BB" connectableBus2="BB" voltageLevelId3="C" bus3="BC" connectableBus3="BC">
<iidm:ratioTapChanger2 lowTapPosition="0" loadTapChangingCapabilities="false"><iidm:step r="1.0" x="1.0" g="0.0" b="0.0" rho="1.0"/></iidm:ratioTapChanger2>
<iidm:phaseTapChanger3 lowTapPosition="0" regulationMode="CURRENT_LIMITER" regulating="false" loadTapChangingCapabilities="false"><iidm:step r="1.0" x="1.0" g="0.0" b="0.0" rho="1.0" alpha="0.0"/></iidm:phaseTapChanger3>
</iidm:threeWindingsTransformer>
</iidm:substation>
</iidm:network>
"""

# PowSyBl's node-breaker two-substation RAW 35 with an out-of-service DC
# line `1-5` (five_bus_nodeBreaker_rev35.raw's): its converter stations
# have no terminal records and stand at their buses' nodes.
DC_LINE_OUT = ("'1-5', 0, 0.1000, 20.00, 7.50, 0.00, 0.0000, 0.00000,'I', 0.00, 20,1.00000\n"
               "     1, 2, 90.00, 18.10, 0.0140, 0.5780, 220.0, 0.09772, 1.00000, 1.00000, 1.00000, "
               "0.00624, 0, 0, 0, 0,'1 ', 0.00000\n"
               "     5, 2, 90.00, 17.40, 0.0140, 0.5670, 10.0, 0.07134, 1.00000, 1.00000, 1.00000, "
               "0.00625, 0, 0, 0, 0,'1 ', 0.00000\n")


def _dc_line_out():
    path = L.TESTDATA / "psse-nodebreaker" / "twoSubstations_rev35.raw"
    if not path.exists():
        pytest.skip("public PSS/E node-breaker cases not present")
    text = path.read_text()
    at = text.index("0 / END OF TWO-TERMINAL DC DATA")
    return _parse(text[:at] + DC_LINE_OUT + text[at:], "raw")


@pytest.mark.parametrize("placed", ["no-terminal-rows", "line-terminal-rows"])
@pytest.mark.parametrize("token, ext", [("xiidm", "xiidm"), ("jiidm", "jiidm")])
def test_an_out_of_service_dc_line_stays_out_of_service_in_iidm(token, ext, placed, tmp_path):
    # Its converter stations have no terminal of their own (none, or the
    # line's 'D' rows): each stands behind an open breaker of its own (it
    # read back in service, in pypowsybl too).
    module = (_dc_line_out() if placed == "no-terminal-rows"
              else _parse(_five_bus_node_breaker(blocked=True), "raw"))
    out = module._copy().sever_source()._emit_memory(token)
    data = out["artifacts"][0]["data"]
    data = data if isinstance(data, bytes) else data.encode()
    back = L.KM._parse_memory(data, f"case.{ext}").as_balanced_network()
    assert [(h["uid"], h["in_service"]) for h in back.hvdc] == [("1-5", False)]
    assert not any("converter station stands" in d.message for d in out["diagnostics"])
    pn = pytest.importorskip("pypowsybl.network")
    path = tmp_path / f"case.{ext}"
    path.write_bytes(data)
    stations = pn.load(str(path)).get_lcc_converter_stations()
    assert not stations["connected"].any(), stations


# PowSyBl's two-substation RAW 35 made like its five-bus node-breaker case:
# both units in service, a fixed shunt and an in-service two-terminal DC
# line 1-5 placed by terminal rows of one bus each ('D' and the line's
# name, as PowSybl writes them) at nodes of their own.
def _five_bus_node_breaker(blocked=False):
    path = L.TESTDATA / "psse-nodebreaker" / "twoSubstations_rev35.raw"
    if not path.exists():
        pytest.skip("public PSS/E node-breaker cases not present")
    text = path.read_text()
    for bus, pg in (("1,'2 ',", "15.000"), ("3,'1 ',", "5.000")):
        at = text.index("     " + bus + "     0.000,", text.index("BEGIN GENERATOR DATA"))
        line = text[at:text.index("\n", at)]
        cells = line.split(",")
        # PG, IREG (the unit's own bus), STAT.
        cells[2], cells[7], cells[15] = f" {pg}", "     0", "1"
        text = text.replace(line, ",".join(cells))
    text = text.replace("0 / END OF FIXED SHUNT DATA",
                        "     4,'1 ',     1,     0.000,     2.000\n0 / END OF FIXED SHUNT DATA")
    dc = DC_LINE_OUT.replace("'1-5', 0,", f"'1-5', {0 if blocked else 1},").replace(
        "20.00, 7.50", "2.00, 7.50").replace("90.00, 18.10", "17.50, 5.00").replace(
        "90.00, 17.40", "17.50, 5.00")
    at = text.index("0 / END OF TWO-TERMINAL DC DATA")
    text = text[:at] + dc + text[at:]
    switch = "'1 ','{}',     2,     1,     1, 0.00010,   0.00,   0.00,   0.00\n".format(" " * 40)
    end_s1 = text.index("0 / END OF SUBSTATION SWITCHING DEVICE DATA")
    text = (text[:end_s1] + "     2,  7, " + switch + text[end_s1:]).replace(
        "     1,  3, 'B',", "     1,  7, 'D',              '1-5'\n     1,  3, 'B',", 1)
    end_s2 = text.index("0 / END OF SUBSTATION SWITCHING DEVICE DATA", text.index("'S2 "))
    text = text[:end_s2] + "    18, 29, " + switch + "    24, 30, " + switch + text[end_s2:]
    nodes = text.index("0 / END OF SUBSTATION NODE DATA", text.index("'S2 "))
    text = (text[:nodes] + "    29,'S2_2_29',     4,     1\n    30,'S2_2_30',     5,     1\n"
            + text[nodes:])
    text = text.replace("     5, 26, 'L',              '1 '\n",
                        "     5, 26, 'L',              '1 '\n     4, 29, 'F',              '1 '\n"
                        "     5, 30, 'D',              '1-5'\n")
    s1_node6 = "     6,'S1_1_6                                  ',     1,     1\n"
    text = text.replace(s1_node6, s1_node6 + "     7,'S1_1_7',     1,     1\n")
    return text


def _topology(n):
    levels = n.get_voltage_levels()
    switches = n.get_switches()
    stations = n.get_lcc_converter_stations(all_attributes=True)
    return (len(levels), sum(len(n.get_node_breaker_topology(v).nodes) for v in levels.index),
            len(switches), int(switches["open"].sum()), len(n.get_buses()),
            sorted(stations["node"]), sorted(n.get_shunt_compensators(all_attributes=True)["node"]))


@pytest.mark.parametrize("token, ext", [("xiidm", "xiidm"), ("psse35", "raw"), ("psse-rawx", "rawx")])
def test_node_breaker_psse_topology_as_pypowsybl_reads_it(token, ext, tmp_path):
    # The DC line's terminal rows ('D', one bus) named equipment outside the
    # network: its stations stood at their buses' busbar nodes through added
    # internal connections (37 -> 39 nodes), and the RAW writers gave the
    # inverter's row the other converter's bus, which pypowsybl refused as
    # substation data (its substation read bus-breaker).
    pn = pytest.importorskip("pypowsybl.network")
    source = tmp_path / "five_bus.raw"
    source.write_text(_five_bus_node_breaker())
    module = L.KM._parse_path(str(source))
    assert not any("outside the typed" in d.message for d in module.diagnostics)
    out = module._copy().sever_source()._emit_memory(token)
    written = tmp_path / f"out.{ext}"
    written.write_bytes(out["artifacts"][0]["data"])
    expected = _topology(pn.load(str(source)))
    assert expected[:5] == (5, 37, 44, 12, 5) and expected[5] == [7, 30]
    assert _topology(pn.load(str(written))) == expected
    status, silent, _, error = L.ledger_cell(module, token, ext)
    assert error is None and not silent, (status, silent, error)


def test_node_breaker_psse_through_xiidm_solves_as_pypowsybl_reads_it(tmp_path):
    # The AC network (the DC line blocked): the same voltages to the digit.
    pn = pytest.importorskip("pypowsybl.network")
    lf = pytest.importorskip("pypowsybl.loadflow")
    source = tmp_path / "five_bus.raw"
    source.write_text(_five_bus_node_breaker(blocked=True))
    written = tmp_path / "out.xiidm"
    out = L.KM._parse_path(str(source))._copy().sever_source()._emit_memory("xiidm")
    written.write_bytes(out["artifacts"][0]["data"])
    solved = []
    for path in (source, written):
        n = pn.load(str(path))
        assert lf.run_ac(n)[0].status.name == "CONVERGED"
        solved.append(sorted(n.get_buses()["v_mag"].round(6)))
    assert solved[0] == solved[1]


def _parse(text, suffix):
    return L.KM._parse_memory(text.encode(), f"case.{suffix}")


def _level_limits():
    # One bus of a voltage level with its own upper limit (1.15 pu where the
    # level states 420 kV): XIIDM holds the level's pair only.
    module = _parse(REGULATING_TERMINALS.replace(
        'id="VL1" nominalV="400.0" topologyKind="NODE_BREAKER"',
        'id="VL1" nominalV="400.0" lowVoltageLimit="380.0" highVoltageLimit="420.0" '
        'topologyKind="NODE_BREAKER"'), "xiidm")
    doc = json.loads(module._serialize_memory()["artifacts"][0]["data"])
    doc["value"]["data"]["buses"][0]["vmax"] = 1.15
    return L.KM._deserialize_memory(json.dumps(doc).encode())


# A DC line whose ends both state power into the line (an EGRET dc_branch's
# pf -10 and pt 9), and one of a constant gain (loss0 -1): the XIIDM write
# stated a negative set point or resistance, which its read refused.
DC_LINE = """function mpc = t
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
1 3 0 0 0 0 1 1 0 230 1 1.1 0.9;
2 1 50 10 0 0 1 1 0 230 1 1.1 0.9;
3 2 20 5 0 0 1 1 0 230 1 1.1 0.9;
];
mpc.gen = [
1 50 0 100 -100 1 100 1 100 0;
3 10 0 100 -100 1 100 1 100 0;
];
mpc.branch = [
1 2 0.01 0.1 0 100 0 0 0 0 1 -360 360;
2 3 0.01 0.1 0 100 0 0 0 0 1 -360 360;
];
mpc.dcline = [
3 2 1 {pf} {pt} 0 0 1 1 -20 20 -10 10 -10 10 {loss0} 0;
];
"""


@pytest.mark.parametrize("make, token, cells", [
    (lambda: _parse(DC_LINE.format(pf=-10, pt=9, loss0=1), "m"), "xiidm", {"hvdc.pf"}),
    (lambda: _parse(DC_LINE.format(pf=10, pt=9, loss0=-1), "m"), "xiidm", set()),
    (lambda: _parse(UNTAPPED, "xiidm"), "xiidm", set()),
    (lambda: _parse(UNTAPPED, "xiidm"), "jiidm", set()),
    (_dc_line_out, "xiidm", set()),
    (_level_limits, "xiidm", {"buses.vmax"}),
], ids=["dc-line-both-ends-in", "dc-line-gain", "untapped-steps-xiidm", "untapped-steps-jiidm",
        "dc-line-out", "level-limits"])
def test_iidm_writes_name_what_they_change(make, token, cells):
    module = make()
    status, silent, reported, error = L.ledger_cell(module, token, dict(TARGETS)[token])
    assert error is None and not silent, (status, silent, error)
    assert cells <= reported


@pytest.mark.parametrize("factory", ["create_four_substations_node_breaker_network",
                                     "create_eurostag_tutorial_example1_with_tie_lines_and_areas",
                                     "create_micro_grid_be_network"])
def test_pypowsybl_factory_networks_written_to_cgmes_keep_identities_unique(factory, tmp_path):
    # Node-breaker levels with switches and busbar sections, HVDC lines,
    # static var compensators, tie lines and three-winding transformers,
    # each saved by pypowsybl as XIIDM: their CGMES defines every RDF
    # identifier once, and both readers take it.
    pn = pytest.importorskip("pypowsybl.network")
    source = tmp_path / "source.xiidm"
    getattr(pn, factory)().save(str(source), format="XIIDM")
    out = L.KM._parse_path(str(source))._copy().sever_source()._emit_memory("cgmes")
    defined = []
    for a in out["artifacts"]:
        target = tmp_path / (a.get("path") or a["name"])
        target.parent.mkdir(parents=True, exist_ok=True)
        data = a["data"] if isinstance(a["data"], bytes) else a["data"].encode()
        target.write_bytes(data)
        if "_BD" not in target.name:
            defined += re.findall(rb'rdf:ID="([^"]+)"', data)
    repeated = [i for i, n in collections.Counter(defined).items() if n > 1]
    assert not repeated, repeated[:5]
    L.KM._parse_path(str(target.parent)).as_balanced_network()
    pn.load(str(target.parent))


def test_microgrid_written_as_rawx_solves_in_pypowsybl_as_its_cgmes(tmp_path):
    # The merged 2.4.15 MicroGrid (BE and NL, tie lines) as RAWX: pypowsybl
    # loads it and solves it at the CGMES set's voltages (its own PSS/E
    # export of the set solves 0.099 pu away).
    pn = pytest.importorskip("pypowsybl.network")
    lf = pytest.importorskip("pypowsybl.loadflow")
    source = L.TESTDATA / "cgmes-more" / "v2.4.15-microgrid-assembled"
    if not source.exists():
        pytest.skip("test case not present")
    out = L.KM._parse_path(str(source))._copy().sever_source()._emit_memory("psse-rawx")
    written = tmp_path / "case.rawx"
    written.write_bytes(out["artifacts"][0]["data"])
    parameters = lf.Parameters(distributed_slack=False)
    solved = []
    for path in (source, written):
        n = pn.load(str(path))
        assert lf.run_ac(n, parameters)[0].status.name == "CONVERGED"
        buses, levels = n.get_buses(), n.get_voltage_levels()
        solved.append(sorted(buses["v_mag"] / levels.loc[buses["voltage_level_id"], "nominal_v"].values))
    assert len(solved[0]) == len(solved[1])
    assert max(abs(a - b) for a, b in zip(*solved)) < 0.005


# Set points an IIDM network at the equipment level leaves unstated, made
# with pypowsybl: (factory, table, element, column, updates made first).
# XIIDM and JIIDM write them unstated again (pypowsybl reads NaN where it
# wrote NaN); a target that must write a number names it, by element.
UNSTATED = {
    "generator-targetP": ("eurostag", "generators", "GEN", "target_p", {}),
    "generator-targetQ": ("four", "generators", "GTH2", "target_q", {}),
    "load-p0": ("eurostag", "loads", "LOAD", "p0", {}),
    "battery-targetP": ("battery", "batteries", "BAT", "target_p", {}),
    "boundary-line-q0": ("tie", "dangling_lines", "NHV1_XNODE1", "q0", {}),
    "svc-targetQ": ("four", "static_var_compensators", "SVC", "target_q", {}),
    "svc-targetV": ("four", "static_var_compensators", "SVC", "target_v",
                    {"target_q": 5.0, "regulation_mode": "REACTIVE_POWER"}),
    "hvdc-activePowerSetpoint": ("four", "hvdc_lines", "HVDC1", "target_p", {}),
    "generator-targetV-off": ("eurostag", "generators", "GEN", "target_v",
                              {"voltage_regulator_on": False, "target_q": 10.0}),
    "vsc-targetQ": ("four", "vsc_converter_stations", "VSC1", "target_q", {}),
    "tap-changer-deadband": ("eurostag", "ratio_tap_changers", "NHV2_NLOAD", "target_deadband", {}),
    # An attribute pypowsybl cannot unset is taken out of its document.
    "shunt-sectionCount": ("four", "shunt_compensators", "SHUNT", "@sectionCount", {}),
}
HOLD_UNSTATED = {"xiidm", "jiidm"}
# What the CGMES write says of the value, where it states it or leaves it to
# a reader's default.
CGMES_NAMES = {
    "svc-targetQ": "component `static_var_compensator/SVC` field `reactive_power` does not match",
    "svc-targetV": "`voltage_setpoint_kv` is unstated in the source: written as 0",
    "hvdc-activePowerSetpoint": "`pf` is unstated in the source: ACDCConverter.targetPpcc",
    "generator-targetV-off": "`vg` is unstated in the source: RegulatingControl.targetValue is left",
    "vsc-targetQ": "`reactive_power_setpoint_mvar` is unstated in the source: VsConverter.targetQpcc",
    "tap-changer-deadband": "`target_deadband` is unstated in the source",
    "shunt-sectionCount": "`section_count` written as the sections its admittance makes",
}
# Values no other target writes: the compensator (dropped, or its regulation
# stated), the station's set point it does not regulate by, the dead band.
CGMES_ALONE = {"svc-targetQ", "svc-targetV", "vsc-targetQ", "tap-changer-deadband"}


def _equipment_level_save(pp, name, version, tmp_path):
    pn = pp.network
    factory, table, element, column, first = UNSTATED[name]
    if factory == "four":
        network = pn.create_four_substations_node_breaker_network()
    elif factory == "tie":
        network = pn.create_eurostag_tutorial_example1_with_tie_lines_and_areas()
    else:
        network = pn.create_eurostag_tutorial_example1_network()
    if factory == "battery":
        network.create_batteries(id="BAT", voltage_level_id="VLGEN", bus_id="NGEN", min_p=-50,
                                 max_p=50, target_p=10, target_q=5)
    network.set_min_validation_level(pp.network.ValidationLevel.EQUIPMENT)
    update = getattr(network, "update_" + table)
    if first:
        update(id=element, **first)
    if not column.startswith("@"):
        update(id=element, **{column: float("nan")})
    path = tmp_path / "source.xiidm"
    network.save(str(path), format="XIIDM", parameters={"iidm.export.xml.version": version})
    if column.startswith("@"):
        text = re.sub(rf'(<iidm:\w+ id="{element}"[^>]*?) {column[1:]}="[^"]*"', r"\1",
                      path.read_text())
        assert text != path.read_text()
        path.write_text(re.sub(r'minimumValidationLevel="\w+"', 'minimumValidationLevel="EQUIPMENT"',
                               text))
    return path


def _pypowsybl_reads(pn, artifacts, tmp_path, name):
    if len(artifacts) == 1 and name.endswith("iidm"):
        path = tmp_path / name
        data = artifacts[0]["data"]
        path.write_bytes(data if isinstance(data, bytes) else data.encode())
        return pn.load(str(path))
    import zipfile
    path = tmp_path / name
    with zipfile.ZipFile(path, "w") as z:
        for a in artifacts:
            data = a["data"]
            z.writestr(Path(a.get("path") or a["name"]).name,
                       data if isinstance(data, bytes) else data.encode())
    return pn.load(str(path))


@pytest.mark.parametrize("version", ["1.17", "1.18"])
@pytest.mark.parametrize("name", list(UNSTATED))
def test_unstated_equipment_level_values_stay_unstated_or_are_named(name, version, tmp_path):
    """Before, an SVC's set points and an HVDC line's were read as 0 and
    written so by every target (pypowsybl read 0 from our XIIDM), and the
    other targets wrote the unstated generator, load, battery and boundary
    line values as 0 without a note."""
    pp = pytest.importorskip("pypowsybl")
    _, table, element, column, _ = UNSTATED[name]
    module = L.KM._parse_path(str(_equipment_level_save(pp, name, version, tmp_path)))
    for token in sorted(HOLD_UNSTATED):
        out = module._copy().sever_source()._emit_memory(token)
        back = _pypowsybl_reads(pp.network, out["artifacts"], tmp_path, f"case.{token}")
        if not column.startswith("@"):  # else pypowsybl lists no such table
            value = getattr(back, "get_" + table)(all_attributes=True).at[element, column]
            assert value != value, (token, value)  # NaN
        # Our read of our write writes the same again.
        data = out["artifacts"][0]["data"]
        again = L.KM._parse_memory(data if isinstance(data, bytes) else data.encode(),
                                   f"case.{token}")._copy().sever_source()._emit_memory(token)
        assert again["artifacts"][0]["data"] == data
    cgmes = module._copy().sever_source()._emit_memory("cgmes")
    _pypowsybl_reads(pp.network, cgmes["artifacts"], tmp_path, "cgmes.zip")
    if name in CGMES_NAMES:
        assert any(CGMES_NAMES[name] in d.message and element in d.message
                   for d in cgmes["diagnostics"]), name
    if name in CGMES_ALONE:
        return
    for token, _ in TARGETS:
        # GridFM has no table of storage units or DC lines, nor a unit's
        # voltage set point (its bus's on read).
        if token in HOLD_UNSTATED or token == "cgmes" or (
                token == "gridfm" and (table in ("batteries", "hvdc_lines") or column == "target_v")):
            continue
        notes = module._copy().sever_source()._emit_memory(token)["diagnostics"]
        assert any(d.code.endswith(".VALUE_DEFAULTED") and "is unstated in the source" in d.message
                   and f"(first: {element})" in d.message for d in notes), (token, name)


def test_a_tap_changer_of_no_position_stays_so_in_iidm_and_is_named_elsewhere(tmp_path):
    # Its ratio in the balanced view is the neutral step's: written so by
    # every bus-branch target without a word before.
    pp = pytest.importorskip("pypowsybl")
    network = pp.network.create_eurostag_tutorial_example1_network()
    network.set_min_validation_level(pp.network.ValidationLevel.EQUIPMENT)
    path = tmp_path / "source.xiidm"
    network.save(str(path), format="XIIDM", parameters={"iidm.export.xml.version": "1.17"})
    text = re.sub(r'(<iidm:ratioTapChanger\b[^>]*?) tapPosition="\d+"', r"\1", path.read_text())
    text = re.sub(r'minimumValidationLevel="\w+"', 'minimumValidationLevel="EQUIPMENT"', text)
    module = L.KM._parse_memory(text.encode(), "case.xiidm")
    out = module._copy().sever_source()._emit_memory("xiidm")
    written = _pypowsybl_reads(pp.network, out["artifacts"], tmp_path, "case.xiidm")
    assert "NHV2_NLOAD" in written.get_2_windings_transformers().index
    data = out["artifacts"][0]["data"]
    data = data if isinstance(data, str) else data.decode()
    assert re.search(r"<iidm:ratioTapChanger\b[^>]*>", data) and \
        "tapPosition" not in re.search(r"<iidm:ratioTapChanger\b[^>]*>", data).group(0)
    # The CGMES step is the one the ratio is taken at (no step of ratio 1:
    # the lowest), where a reader took step 0 for a step left out.
    cgmes = module._copy().sever_source()._emit_memory("cgmes")
    written = _pypowsybl_reads(pp.network, cgmes["artifacts"], tmp_path, "cgmes.zip")
    assert list(written.get_ratio_tap_changers()["tap"]) == [0]
    back = L.KM._parse_path(str(tmp_path / "cgmes.zip")).as_balanced_network()
    taps = [sorted(round(b["tap"], 9) for b in n.branches)
            for n in (module.as_balanced_network(), back)]
    assert taps[0] == taps[1]
    assert any("`tap_position` is unstated in the source: TapChanger.step written at the neutral"
               in d.message and "(first: NHV2_NLOAD)" in d.message for d in cgmes["diagnostics"])
    for token, _ in TARGETS:
        if token in HOLD_UNSTATED or token == "cgmes":
            continue
        notes = module._copy().sever_source()._emit_memory(token)["diagnostics"]
        assert any(d.code.endswith(".VALUE_DEFAULTED") and "states no position" in d.message
                   and "(first: NHV2_NLOAD)" in d.message for d in notes), token
