import json

import pytest


@pytest.fixture
def feeder(testing):
    return testing("multiconductor_feeder", 3).as_multiconductor_network()


def test_scalars_counts_and_repr(feeder):
    assert feeder.name() == "synthetic"
    assert feeder.source_format() == "dss"
    assert feeder.base_frequency() == 60.0
    counts = {
        "n_buses": 4, "n_line_codes": 1, "n_lines": 3, "n_switches": 0,
        "n_transformers": 0, "n_loads": 3, "n_generators": 0, "n_ibrs": 0,
        "n_control_profiles": 0, "n_shunts": 0, "n_capacitors": 0,
        "n_voltage_sources": 1, "n_untyped_objects": 0,
    }
    assert {k: getattr(feeder, k)() for k in counts} == counts
    assert repr(feeder) == (
        "MulticonductorNetwork(n_buses=4, n_lines=3, n_transformers=0, n_loads=3)"
    )


def test_graph_json(feeder):
    text = feeder.graph_json()
    assert " " not in text
    graph = json.loads(text)
    assert list(graph) == ["buses", "edges"]
    src = graph["buses"][0]
    assert list(src) == [
        "id", "terminals", "grounded", "xy", "load_kw", "gen_kw", "has_source",
        "terminal_attachments",
    ]
    assert src["xy"] == [0.0, 0.0]
    assert src["has_source"] is True
    assert src["terminal_attachments"]["1"] == [{"kind": "source", "id": "source"}]
    b1 = graph["buses"][1]
    assert "xy" not in b1
    assert b1["load_kw"] == 3.0
    assert graph["edges"][0] == {
        "kind": "line", "id": "l1", "from": "sourcebus", "to": "b1",
        "conductors": [["1", "1"], ["2", "2"], ["3", "3"], ["4", "4"]],
        "closed": True, "n_phases": 4,
    }


ROW_METHODS = {
    "buses": "buses", "line_codes": "linecodes", "lines": "lines", "switches": "switches",
    "transformers": "transformers", "loads": "loads", "generators": "generators",
    "ibrs": "ibrs", "control_profiles": "control_profiles", "shunts": "shunts",
    "capacitors": "capacitors", "voltage_sources": "sources", "untyped_objects": "untyped",
}


def test_feeder_rows(feeder):
    buses = feeder.buses()
    assert len(buses) == 4 and buses is not feeder.buses()
    src, b1 = buses[0], buses[1]
    assert list(src) == sorted(src)
    assert src["location"] == {"x": 0.0, "y": 0.0}
    assert "location" not in b1 and "v_min_phase" not in b1
    assert (b1["v_min"], b1["vpn_max"], b1["grounded"]) == (None, None, ["4"])
    line = feeder.lines()[0]
    assert list(line)[:3] == ["bus_from", "bus_to", "extras"]
    assert (line["bus_from"], line["bus_to"], line["length"]) == ("sourcebus", "b1", 50.0)
    assert "route" not in line and "i_max" not in line
    load = feeder.loads()[2]
    assert load["voltage_model"] == {"model": "constant_power", "v_nom": [230.0]}
    assert load["configuration"] == "wye" and load["p_nom"] == [1000.0] * 3
    code, = feeder.line_codes()
    assert code["n_conductors"] == 4 and len(code["r_series"]) == 4
    assert code["i_max"] is None and "source" not in code
    src_row, = feeder.voltage_sources()
    assert src_row["v_magnitude"] == [230.0, 230.0, 230.0, 0.0]
    assert "energy_cost_rate" not in src_row
    for empty in ("switches", "transformers", "generators", "ibrs", "control_profiles",
                  "shunts", "capacitors", "untyped_objects"):
        assert getattr(feeder, empty)() == []
    b1["id"] = "changed"
    assert feeder.buses()[1]["id"] == "b1"


@pytest.fixture
def varied(testing):
    return testing("varied_feeder").as_multiconductor_network()


def test_rows_match_the_row_value_tree(testing, varied):
    # Rows built straight into dicts and rows built through the value tree agree.
    for method, table in ROW_METHODS.items():
        direct, tree = testing("table_both_ways", varied, table)
        assert direct == tree, table
        assert direct == getattr(varied, method)()
        for row in direct:
            assert list(row) == sorted(row)


def test_varied_rows(varied):
    b0, b1 = varied.buses()
    assert b0["extras"] == {"kv": "NaN"} and b0["vpn_max"] == ["Infinity"]
    assert b0["location"] == {"kind": "manual", "x": 1.5, "y": -2.0}
    assert type(b0["v_min"]) is float and "v_max_phase" not in b0 and b1["extras"] == {}
    assert varied.line_codes()[0]["r_series"] == [[1.0, "NaN"], ["-Infinity", 2.0]]
    assert varied.lines()[0]["route"] == [{"x": 0.0, "y": 0.0}, {"x": 1.0, "y": "Infinity"}]
    sw, = varied.switches()
    assert sw["open"] is True and sw["i_max"] is None and "s_max" not in sw
    w0, w1 = varied.transformers()[0]["windings"]
    assert (w0["conn"], w1["conn"], w1["r_neutral"]) == ("wye", "delta", 0.5)
    assert "r_neutral" not in w0
    zip_load, exp_load = varied.loads()
    assert zip_load["configuration"] == "single_phase"
    assert set(zip_load["voltage_model"]) == {
        "model", "v_nom", "alpha_z", "alpha_i", "alpha_p", "beta_z", "beta_i", "beta_p"}
    assert exp_load["voltage_model"] == {
        "gamma_p": [1.0], "gamma_q": [2.0], "model": "exponential", "v_nom": [240.0]}
    g, = varied.generators()
    assert g["s_max"] == ["Infinity"] * 3 and g["cost"] == [0.0, 10.0] and g["p_min"] is None
    pv, bess = varied.ibrs()
    assert (pv["topology"], pv["prime_mover"], pv["voltage_aggregation"]) == (
        "THREE_LEG", "PV", "AVERAGE")
    assert (bess["topology"], bess["prime_mover"], bess["control_profile"]) == (
        "FOUR_LEG", "BATTERY", None)
    vv, none = varied.control_profiles()
    assert vv["power_factor"] == {"pf": 0.95}
    assert vv["volt_var"]["voltage_reference"] == "PN_AVERAGED"
    assert (vv["volt_var"]["q_unit"], vv["volt_var"]["q_ref"]) == ("VAR", None)
    assert vv["volt_watt"]["p_ref"] == "S_MAX"
    assert (none["power_factor"], none["volt_var"], none["volt_watt"]) == (None, None, None)
    assert varied.shunts()[0]["b"] == [[1e-3]]
    assert varied.capacitors()[0]["configuration"] == "delta"
    assert varied.voltage_sources()[0]["energy_cost_rate"] == [50.0]
    assert varied.untyped_objects() == [
        {"class": "LoadShape", "name": "ls", "props": [[None, "8760"], ["mult", "(1 2)"]]}]
