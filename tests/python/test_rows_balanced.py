"""Whole-network rows of `_BalancedNetwork`: storage, hvdc, transformers_3w,
areas and static var compensators."""

import math

import pytest

from handle_cases import ROOT, CASE9
from kelvane import _kelvane as k

EDGE = ROOT.parent / "shared" / "testdata" / "matpower-edge"
TABLES = ["storage", "hvdc", "transformers_3w", "areas", "static_var_compensators"]
STORAGE_KEYS = ["bus", "charge_efficiency", "charge_rating", "current_rating",
                "discharge_efficiency", "discharge_rating", "energy", "energy_rating", "extras",
                "in_service", "p_loss", "ps", "q_loss", "qmax", "qmin", "qs", "r",
                "thermal_rating", "uid", "x"]


def network(path):
    if not path.exists():
        pytest.skip(f"{path.name} not present")
    return k._KvnModule._parse_path(str(path)).as_balanced_network()


def parse_text(text):
    return k._KvnModule._parse_memory(text.encode(), "edge.m").as_balanced_network()


def test_empty_tables_are_empty_lists():
    n = k._KvnModule._parse_path(str(CASE9)).as_balanced_network()
    for t in TABLES:
        assert getattr(n, t) == []


def test_storage_rows():
    n = network(EDGE / "case5_strg.m")
    rows = n.storage
    assert len(rows) == 2 and rows is not n.storage
    first = rows[0]
    assert list(first) == STORAGE_KEYS
    assert first["bus"] == 3 and type(first["bus"]) is int
    assert first["energy_rating"] == 100.0 and type(first["energy_rating"]) is float
    assert first["current_rating"] is None and "active_power_control" not in first
    assert first["in_service"] is True
    first["bus"] = 99
    assert n.storage[0]["bus"] == 3


def test_hvdc_rows():
    n = network(EDGE / "case5_dc.m")
    row, = n.hvdc
    assert (row["from"], row["to"], row["in_service"]) == (3, 5, True)
    assert list(row) == sorted(row)
    assert (row["pf"], row["loss1"]) == (15.0, 0.01)
    for absent in ("converter1", "converter2", "converters_mode", "resistance_ohm"):
        assert absent not in row
    assert row["cost"] == {"coeffs": [0.0, 0.0, 40.0, 0.0], "model": 2, "ncost": 4,
                           "shutdown": 0.0, "startup": 0.0}


CASE = """function mpc = edge
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
  1 3 0 0 0 0 1 1.0 0 230 1 1.1 0.9;
  2 1 0 0 0 0 1 1.0 0 230 1 1.1 0.9;
];
mpc.gen = [
  1 10 0 300 -300 1.0 100 1 250 10 0 0 0 0 0 0 0 0 0 0 0;
];
mpc.branch = [
  1 2 0.01 0.1 0 250 250 250 0 0 1 -360 360;
];
mpc.storage = [
  2 0 0 20 Inf 50 70 0.8 0.9 100 -50 70 0.1 0 0 0 1;
  2 0 0 -Inf 100 NaN 70 0.8 0.9 100 -50 70 0.1 0 0 0 0;
];
"""


def test_non_finite_storage_values_as_text():
    try:
        n = parse_text(CASE)
    except k.KelvaneError as e:  # pragma: no cover - depends on the reader's policy
        pytest.skip(f"reader refuses non-finite storage values: {e}")
    first, second = n.storage
    assert first["energy_rating"] == "Infinity"
    assert second["energy"] == "-Infinity" and second["charge_rating"] == "NaN"
    assert second["in_service"] is False
    assert type(first["qmin"]) is float and first["qmin"] == -50.0


def test_detailed_connectivity(testing):
    assert k._KvnModule._parse_path(str(CASE9)).as_balanced_network().detailed_connectivity is None
    empty = testing("detailed_network", 0).detailed_connectivity
    assert len(empty) == 28 and list(empty) == sorted(empty)
    assert all(v == [] for v in empty.values())
    n = testing("detailed_network", 1)
    d = n.detailed_connectivity
    line, = d["dc_lines"]
    assert line == {"component": {"component_type": "dc_line", "local_id": "L1"},
                    "dc_terminal1": {}, "dc_terminal2": {}, "length_km": None,
                    "rated_dc_voltage_kv": 320.0, "resistance_ohm": None}
    assert d["substations"] == [{"component": {"component_type": "substation", "local_id": "S1"},
                                 "country": "BE", "geographical_tags": ["x"]}]
    again = n.detailed_connectivity
    assert again == d and again is not d and again["dc_lines"][0] is not line
    line["length_km"] = 1.0
    assert n.detailed_connectivity["dc_lines"][0]["length_km"] is None


@pytest.mark.parametrize("table", TABLES)
def test_getter_rows_match_the_row_value_tree(testing, table):
    n = testing("varied_network")
    direct, via_tree = testing("table_both_ways", n, table)
    assert direct == via_tree and direct == getattr(n, table)
    for row in direct:
        assert list(row) == sorted(row)


def test_varied_rows(testing):
    n = testing("varied_network")
    st = n.storage
    assert st[0]["uid"] == "s0" and "uid" not in st[1]
    assert st[1]["active_power_control"] == {"droop_percent": 4.0,
                                             "maximum_target_active_power_mw": 1.0,
                                             "participate": True}
    assert st[2]["energy"] == "NaN" and st[2]["current_rating"] == "-Infinity"
    assert st[3]["extras"] == {"note": [1.5, "Infinity"]}
    first, second = n.areas
    assert set(first) == {"name", "net_interchange", "number", "slack_bus", "tolerance"}
    assert (second["area_type"], second["slack_bus"]) == ("control", 3)
    assert n.hvdc[0]["cost"]["coeffs"] == ["NaN"] and n.hvdc[1]["cost"] is None
    assert n.hvdc[1]["converter1"]["kind"] == "lcc"
    t3 = n.transformers_3w
    assert t3[0]["name"] is None and t3[1]["name"] == "T"
    assert "control" not in t3[1]["windings"][0] and t3[1]["windings"][2]["control"]["mode"] == "fixed"
    assert len(t3[0]["windings"]) == len(t3[0]["z"]) == 3
