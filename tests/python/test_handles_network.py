"""`_BalancedNetwork`: counts, topology queries, rows built field by field."""

import math

import pytest

from handle_cases import CASE9, TESTDATA, branch, bus, gen, network_of
from kelvane import _kelvane as k

KM = k._KvnModule

BUS_KEYS = ["id", "kind", "vm", "va", "base_kv", "area", "zone", "vmax", "vmin", "uid"]
BRANCH_KEYS = ["name", "from_id", "to_id", "r", "x", "b", "g_fr", "b_fr", "g_to", "b_to",
               "rate_a", "rate_b", "rate_c", "rating_sets", "c_rating_a", "c_rating_b",
               "c_rating_c", "tap", "shift", "in_service", "angmin", "angmax", "control", "pf",
               "qf", "pt", "qt", "uid"]
GEN_KEYS = ["bus", "energy_source", "pg", "qg", "pmax", "pmin", "qmax", "qmin", "vg", "mbase",
            "in_service", "voltage_regulation_on", "regulated_bus", "regulating_terminal", "caps",
            "cost", "active_power_control", "uid"]


@pytest.fixture
def case9():
    return KM._parse_path(str(CASE9)).as_balanced_network()


def test_case9_scalars_and_counts(case9):
    n = case9
    assert repr(n) == 'BalancedNetwork(name="case9", n_buses=9, n_branches=9, n_generators=3)'
    assert (n.name, n.base_mva, n.base_frequency, n.source_format) == ("case9", 100.0, 60.0,
                                                                       "matpower")
    counts = {a: getattr(n, a) for a in ["n_buses", "n_branches", "n_generators", "n_loads",
                                          "n_shunts", "n_switches", "n_storage", "n_hvdc",
                                          "n_transformers_3w", "n_areas", "n_lines",
                                          "n_substations", "n_static_var_compensators"]}
    assert counts == {"n_buses": 9, "n_branches": 9, "n_generators": 3, "n_loads": 3,
                      "n_shunts": 0, "n_switches": 0, "n_storage": 0, "n_hvdc": 0,
                      "n_transformers_3w": 0, "n_areas": 0, "n_lines": 9, "n_substations": 0,
                      "n_static_var_compensators": 0}
    assert list(n.component_counts().items()) == [("lines", 9), ("generators", 3), ("loads", 3),
                                                  ("substations", 0)]
    assert (n.n_islands, n.is_radial, n.reference_bus_index(), n.reference_bus_indices()) == (
        1, False, 0, [0])


def test_case9_rows(case9):
    buses, branches, gens = case9.buses, case9.branches, case9.generators
    assert [list(r) for r in buses] == [BUS_KEYS] * 9
    assert [list(r) for r in branches] == [BRANCH_KEYS] * 9
    assert [list(r) for r in gens] == [GEN_KEYS] * 3
    assert buses[0]["kind"] == "REF" and buses[0]["id"] == 1 and buses[0]["base_kv"] == 345.0
    assert [b["kind"] for b in buses[:3]] == ["REF", "PV", "PV"]
    assert gens[0]["cost"] == {"model": 2, "startup": 1500.0, "shutdown": 0.0, "ncost": 3,
                               "coeffs": [0.11, 5.0, 150.0]}
    assert len(gens[0]["caps"]) == 11
    assert [(l["bus"], l["p"], l["q"]) for l in case9.loads] == [(5, 90.0, 30.0),
                                                                (7, 100.0, 35.0),
                                                                (9, 125.0, 50.0)]
    # Fresh objects on every call, equal contents.
    again = case9.buses
    assert again == buses and again is not buses and again[0] is not buses[0]
    buses[0]["vm"] = 99.0
    assert case9.buses[0]["vm"] == 1.0


def test_branch_charging_split_and_non_finite_values():
    n = network_of([bus(1, 3), bus(2)], [branch(1, 2, b=0.04, rate="Inf", ratio=1.0)])
    row = n.branches[0]
    assert (row["g_fr"], row["b_fr"], row["g_to"], row["b_to"], row["b"]) == (
        0.0, 0.02, 0.0, 0.02, 0.04)
    assert row["rate_a"] == math.inf and isinstance(row["rate_a"], float)
    assert row["control"] is None and row["pf"] is None and row["c_rating_a"] is None
    # Tap 1.0 is a transformer: no line.
    assert row["tap"] == 1.0 and n.n_lines == 0 and n.component_counts()["lines"] == 0


def test_topology_edge_cases():
    # Two parallel lines, a self-loop and an out-of-service branch.
    n = network_of([bus(1, 3), bus(2), bus(3), bus(4), bus(5, 3)],
                   [branch(1, 2), branch(1, 2), branch(3, 3), branch(4, 5, status=0)])
    assert not n.is_radial
    assert n.n_islands == 4
    assert n.calc_connectivity_report() == {"n_buses": 5, "n_branches_in_service": 3,
                                            "n_components": 4, "isolated_buses": [3, 4]}
    assert list(n.calc_connectivity_report()) == ["n_buses", "n_branches_in_service",
                                                  "n_components", "isolated_buses"]
    assert n.adjacency() == ([1.0, 1.0], [0, 1], [1, 0], (5, 5))
    assert n.reference_bus_indices() == [0, 4]
    with pytest.raises(k.KelvaneDataError) as info:
        n.reference_bus_index()
    assert info.value.code == "BUILD.INDEX.REFERENCE_BUS_COUNT"
    assert str(info.value).endswith("expected exactly one reference (slack) bus, found 2")
    radial = network_of([bus(1, 3), bus(2), bus(3)], [branch(1, 2), branch(2, 3)])
    assert radial.is_radial and radial.n_islands == 1


def test_empty_network(testing):
    n = testing("instance", "_BalancedNetwork")
    assert (n.n_islands, n.is_radial, n.reference_bus_indices()) == (0, True, [])
    assert n.calc_connectivity_report() == {"n_buses": 0, "n_branches_in_service": 0,
                                            "n_components": 0, "isolated_buses": []}
    assert n.adjacency() == ([], [], [], (0, 0))
    assert (n.buses, n.branches, n.generators, n.loads, n.shunts, n.switches) == (
        [], [], [], [], [], [])
    assert n.name == "" and n.n_lines == 0
    assert repr(n) == 'BalancedNetwork(name="", n_buses=0, n_branches=0, n_generators=0)'
    with pytest.raises(k.KelvaneDataError, match="found 0$"):
        n.reference_bus_index()


def test_view_round_trip_keeps_records_and_source():
    m = KM._parse_path(str(CASE9))
    back = KM.from_balanced_network(m.as_balanced_network())
    assert back._type_name == m._type_name and back.diagnostics == m.diagnostics
    assert back._emit_memory("matpower")["fidelity"] == "exact_same_format"
    with pytest.raises(TypeError) as info:
        KM.from_balanced_network(42)
    assert info.value.__notes__ == ["while processing 'network'"]
    with pytest.raises(TypeError):
        KM.from_balanced_network(network=m)


@pytest.mark.skipif(not TESTDATA.is_dir(), reason="public MATPOWER cases not present")
def test_every_public_case_reads_with_consistent_rows():
    checked = 0
    for path in sorted(TESTDATA.glob("*.m")):
        try:
            m = KM._parse_path(str(path))
        except k.KelvaneError:
            continue  # cases outside the reader's grammar are its own tests' business
        n = m.as_balanced_network()
        assert len(n.buses) == n.n_buses and len(n.branches) == n.n_branches
        assert len(n.generators) == n.n_generators and len(n.loads) == n.n_loads
        ids = [b["id"] for b in n.buses]
        report = n.calc_connectivity_report()
        assert report["n_buses"] == len(ids)
        assert sum(b["in_service"] for b in n.branches) == report["n_branches_in_service"]
        checked += 1
    assert checked > 0
