"""Storing time series, scenario sets and operating points as Kelvane IR
documents and restoring them: the public PyPSA folders and EGRET series,
collections built from values, and the refusals of the stored checks."""

import json

import pytest

from kelvane import _kelvane as k
from shared_data import TESTDATA
from test_stored_module import stored

KM = k._KvnModule
PYPSA = sorted(p for p in (TESTDATA / "pypsa-csv").glob("*") if p.is_dir())
EGRET = sorted((TESTDATA / "egret-json").glob("*.json"))
CASES = sorted((TESTDATA / "matpower").glob("case*.m"))[:3]
DSS = sorted((TESTDATA / "opendss").glob("*.dss"))[:2]


def assert_round_trip(module):
    """Same type name, same bytes again, also from the data-first road; the
    restored module is returned."""
    data = stored(module)
    back = KM._deserialize_memory(data)
    assert back._type_name == module._type_name
    assert stored(back) == data
    resorted = json.dumps(json.loads(data), sort_keys=True, indent=1).encode()
    assert stored(KM._deserialize_memory(resorted)) == data
    return back


def value_of(module):
    return json.loads(stored(module))["value"]


def entries(module):
    """The stored values of every entry of a series or scenario set."""
    if module._type_name.startswith("kelvane.TimeSeries"):
        return module._time_series_points(), [
            value_of(module._time_series_get(i)) for i in range(module._time_series_len())]
    return module._scenario_entries(), [
        value_of(module._scenario_get(s)) for s, _ in module._scenario_entries()]


@pytest.mark.skipif(not PYPSA + EGRET, reason="public PyPSA folders and EGRET series not present")
@pytest.mark.parametrize("path", PYPSA + EGRET, ids=lambda p: p.name)
def test_public_series_restore_equal(path):
    module = KM._parse_path(str(path))
    assert module._type_name.startswith("kelvane.TimeSeries<")
    back = assert_round_trip(module)
    assert entries(back) == entries(module)
    doc = json.loads(stored(module))
    if "OperatingPoint" in module._type_name:
        # One base network for the whole series.
        assert stored(module).count(b'"network"') == 1
        assert len(doc["value"]["data"]["values"]) == module._time_series_len()


def networks():
    return [KM._parse_path(str(p)) for p in CASES]


@pytest.mark.skipif(not CASES, reason="public MATPOWER cases not present")
def test_collections_of_networks_and_series():
    nets = networks()
    series = KM._from_time_series(nets, [(f"t{i}", 3600.0 * i) for i in range(len(nets))])
    assert_round_trip(series)
    sets = KM._from_scenario_set(nets, [f"s{i}" for i in range(len(nets))])
    assert_round_trip(sets)
    both = KM._from_scenario_set([series, series], ["a", "A"], {"a": 0.25, "A": 0.75})
    back = assert_round_trip(both)
    assert back._type_name == "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.BalancedNetwork>>"
    assert back._scenario_entries() == [("a", 0.25), ("A", 0.75)]


def balanced_point(net_module, scale):
    """An operating point over the network, written by hand as a document."""
    doc = json.loads(stored(net_module))
    net = doc["value"]["data"]
    loads = [l["uid"] for l in net["loads"]]
    doc["value"] = {"type": "kelvane.OperatingPoint<kelvane.BalancedNetwork>", "data": {
        "network": net, "quantities": {
            "load_active_power": {"identities": loads, "values": [scale * (i + 1) for i in
                                                                  range(len(loads))]},
            "bus_voltage_angle": {"identities": [str(b["id"]) for b in net["buses"]],
                                  "values": ["NaN"] * len(net["buses"])},
            "branch_in_service": {"identities": [b["uid"] for b in net["branches"]],
                                  "values": [1] * len(net["branches"])}}}}
    return KM._deserialize_memory(json.dumps(doc).encode())


@pytest.mark.skipif(not CASES, reason="public MATPOWER cases not present")
def test_collections_of_operating_points():
    net = networks()[0]
    points = [balanced_point(net, s) for s in (1.0, 0.5, 0.25)]
    assert points[0]._type_name == "kelvane.OperatingPoint<kelvane.BalancedNetwork>"
    for p in points:
        assert_round_trip(p)
    sets = KM._from_scenario_set(points, [f"s{i}" for i in range(len(points))])
    back = assert_round_trip(sets)
    assert stored(sets).count(b'"network"') == 1
    assert [value_of(back._scenario_get(s)) for s, _ in back._scenario_entries()] == \
        [value_of(p) for p in points]
    series = KM._from_time_series(points, [(f"t{i}", 0.5 * i) for i in range(len(points))])
    assert_round_trip(series)
    assert stored(series).count(b'"network"') == 1
    nested = KM._from_scenario_set([series], ["only"], {"only": 1.0})
    assert nested._type_name == ("kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.OperatingPoint"
                                 "<kelvane.BalancedNetwork>>>")
    assert_round_trip(nested)
    # Points over networks written differently name the first such entry.
    other = balanced_point(networks()[1], 1.0)
    with pytest.raises(k.KelvaneError) as info:
        KM._from_scenario_set(points + [other], ["a", "b", "c", "d"])._serialize_memory()
    assert info.value.code == "READ.MODULE.INVALID"
    assert str(info.value).endswith("operating point collection entry 3 uses a different base "
                                    "network")


@pytest.mark.skipif(not DSS, reason="public OpenDSS scripts not present")
def test_multiconductor_collections_and_points():
    nets = [KM._parse_path(str(p)) for p in DSS]
    assert_round_trip(KM._from_time_series(nets, [(f"t{i}", None) for i in range(len(nets))]))
    assert_round_trip(KM._from_scenario_set(nets, [f"s{i}" for i in range(len(nets))]))
    # An operating point over the first network, written by hand.
    doc = json.loads(stored(nets[0]))
    net = doc["value"]["data"]
    buses = net["buses"]
    ids = [f"{b['id']}/{t}" for b in buses for t in b["terminals"]]
    quantities = {"terminal_voltage_magnitude": {"identities": ids, "values": [1.0] * len(ids)}}
    for tag, data in [
        ("kelvane.OperatingPoint<kelvane.MulticonductorNetwork>",
         {"network": net, "quantities": quantities}),
        ("kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>",
         {"network": net, "time_points": [{"label": "a"}, {"label": "b"}],
          "values": [{"quantities": quantities}, {"quantities": {}}]}),
        ("kelvane.ScenarioSet<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>",
         {"network": net, "scenarios": [{"id": "x", "probability": 1, "quantities": quantities}]}),
    ]:
        doc["value"] = {"type": tag, "data": data}
        module = KM._deserialize_memory(json.dumps(doc).encode())
        assert module._type_name == tag
        assert_round_trip(module)


def refusal(value):
    doc = {"schema": "kvn-ir", "version": 2,
           "producer": {"name": "kelvane", "version": "0.11.5"}, "value": value}
    with pytest.raises(k.KelvaneError) as info:
        KM._deserialize_memory(json.dumps(doc).encode())
    return info.value.code, str(info.value)


@pytest.mark.skipif(not CASES, reason="public MATPOWER cases not present")
def test_scenario_rule_refusals():
    net = json.loads(stored(networks()[0]))["value"]["data"]
    tag = "kelvane.ScenarioSet<kelvane.BalancedNetwork>"

    def scenarios(*pairs):
        return {"type": tag, "data": {"scenarios": [
            dict({"id": i, "value": net}, **({} if p is None else {"probability": p}))
            for i, p in pairs]}}

    for pairs, text in [
        ((("a", 0.5), ("b", 0.5000000001)),
         "VALIDATE.SCENARIO.PROBABILITY_SUM: scenario probabilities must sum to one; "
         "found 1.0000000001"),
        ((("x", None), ("y", 1.0)), "VALIDATE.SCENARIO.MISSING_PROBABILITY: scenario `x` has no "
                                    "probability"),
        # A duplicate id is found before the probabilities.
        ((("a", -1.0), ("a", 2.0)), "duplicate scenario id `a`"),
    ]:
        code, message = refusal(scenarios(*pairs))
        assert code == "READ.MODULE.INVALID"
        assert text in message
