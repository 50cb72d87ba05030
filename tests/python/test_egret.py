"""EGRET JSON from Python: snapshots and time series in, documents out."""

import json
import os
import pathlib

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule

SNAPSHOT = {
    "system": {"baseMVA": 100},
    "elements": {
        "bus": {"1": {"matpower_bustype": "ref"}, "2": {"vm": 1.02}},
        "load": {"load_1": {"bus": "2", "p_load": 5.0}},
        "shunt": {"shunt_1": {"bus": "2", "bs": 0.2, "in_service": False}},
        "branch": {"1": {"from_bus": "1", "to_bus": "2", "reactance": 0.1}},
        "generator": {"1": {"bus": "1", "pg": 5.0, "p_cost": {
            "data_type": "cost_curve", "cost_curve_type": "polynomial",
            "values": {"0": 100.0, "1": 20.0, "2": 0.1}}}},
    },
}


def parse(doc, name="case.json", fmt=None):
    data = (doc if isinstance(doc, str) else json.dumps(doc)).encode()
    return KM._parse_memory(data, name) if fmt is None else KM._parse_memory(data, name, fmt)


@pytest.mark.parametrize("fmt", [None, "egret", "egret-json"])
def test_snapshot_reads_by_name_or_content(fmt):
    net = parse(SNAPSHOT, fmt=fmt).as_balanced_network()
    assert [b["id"] for b in net.buses] == [1, 2]
    assert net.shunts[0]["in_service"] is False
    assert net.generators[0]["cost"]["coeffs"] == [0.1, 20.0, 100.0]


def test_time_series_value():
    doc = json.loads(json.dumps(SNAPSHOT))
    doc["system"]["time_keys"] = ["t1", "t2"]
    doc["elements"]["load"]["load_1"]["p_load"] = {"data_type": "time_series", "values": [5, 6]}
    module = parse(doc)
    assert "kelvane.TimeSeries<kelvane.BalancedNetwork>" in repr(module)
    assert module._time_series_points() == [("t1", None), ("t2", None)]
    p = [module._time_series_get(i).as_balanced_network().loads[0]["p"] for i in range(2)]
    assert p == [5.0, 6.0]
    with pytest.raises(ValueError, match="time series index out of range"):
        module._time_series_get(2)
    # An update through a time index works on the entries; refused here (the
    # loads have no identities), it leaves the series as it was.
    update = k.OperatingPointUpdate.set_load_active_power(k.ComponentId("load", "1"),
                                                          k.ActivePower.megawatts(7.5))
    with pytest.raises(k.KelvaneDataError, match="VALIDATE.UPDATE.STABLE_ID_REQUIRED"):
        module._apply_collection_updates([update], time_index=1)
    assert not module._apply_collection_updates([], time_index=1)
    assert [module._time_series_get(i).as_balanced_network().loads[0]["p"]
            for i in range(2)] == [5.0, 6.0]
    # Null time keys read as one snapshot.
    doc["system"]["time_keys"] = None
    doc["elements"]["load"]["load_1"]["p_load"] = 5
    assert parse(doc).as_balanced_network().loads[0]["p"] == 5.0


def test_points_given_back_between_calls_are_made_again():
    doc = json.loads(json.dumps(SNAPSHOT))
    doc["system"]["time_keys"] = ["t1", "t2", "t3", "t4"]
    doc["elements"]["load"]["load_1"]["p_load"] = {"data_type": "time_series",
                                                   "values": [5, 6, 7, 8]}
    doc["elements"]["bus"]["2"]["vm"] = {"data_type": "time_series",
                                         "values": [1.0, 1.01, 1.02, 1.03]}
    module = parse(doc)
    points = [module._time_series_get(i) for i in range(4)]
    texts = [p._emit_memory("egret") for p in points]
    if not hasattr(k, "_testing"):
        pytest.skip("built without the test hooks")
    assert k._testing("release_made_bodies") >= 2
    assert [p._emit_memory("egret") for p in points] == texts
    nets = [p.as_balanced_network() for p in points]
    assert [n.loads[0]["p"] for n in nets] == [5.0, 6.0, 7.0, 8.0]
    assert [n.buses[1]["vm"] for n in nets] == [1.0, 1.01, 1.02, 1.03]


# Time keys however they are written or placed make a series, by content or
# declared; the same words elsewhere (a name with an escape, a text) do not.
_ELEMENTS = '"elements": {"bus": {"1": {"matpower_bustype": "ref"}, "2": {"name": "time_keys \\u00e9"}}}'


@pytest.mark.parametrize("text,series", [
    ('{"system": {"baseMVA": 100, "time_keys": ["t1", "t2"]}, %s}' % _ELEMENTS, True),
    ('{%s, "system": {"time_keys": ["t1", "t2"], "baseMVA": 100}}' % _ELEMENTS, True),
    ('{"system": {"baseMVA": 100, "tim\\u0065_keys": ["t1", "t2"]}, %s}' % _ELEMENTS, True),
    ('{"\\u0073ystem": {"baseMVA": 100, "time_keys": ["t1", "t2"]}, %s}' % _ELEMENTS, True),
    ('{"system": {"time_keys": null, "baseMVA": 100}, %s}' % _ELEMENTS, False),
    ('{"model_name": "system", "system": {"baseMVA": 100}, %s}' % _ELEMENTS, False),
])
@pytest.mark.parametrize("fmt", [None, "egret-json"])
def test_time_keys_decide_the_value(text, series, fmt):
    value = repr(parse(text, fmt=fmt))
    assert ("kelvane.TimeSeries<kelvane.BalancedNetwork>" in value) == series
    assert "kelvane.BalancedNetwork" in value


@pytest.mark.parametrize("doc,message", [
    ("{\"system\": {\"baseMVA\": 1}, \"elements\": {\"bus\": {\"1\": {\"vm\": 1, \"vm\": 2}}}}",
     "egret JSON read error: duplicate field `vm` at line 1 column 67"),
    ({"system": {"baseMVA": 1, "time_keys": 5}, "elements": {}},
     "egret JSON read error: `system.time_keys` is not an array: 5"),
    ({"system": {"baseMVA": 1}, "elements": {"bus": {"12.0": {}}}},
     "egret JSON read error: bus key is not a numeric id: \"12.0\""),
])
def test_failures_are_parse_errors(doc, message):
    with pytest.raises(k.KelvaneParseError) as info:
        parse(doc, fmt="egret")
    assert info.value.code == "PARSE.SOURCE.MALFORMED"
    assert str(info.value) == "PARSE.SOURCE.MALFORMED: " + message


def test_written_document_reads_back():
    module = parse(SNAPSHOT)
    out = module._copy().sever_source()._emit_memory("egret-json")
    text = out["artifacts"][0]["data"].decode()
    assert not text.endswith("\n")
    assert json.loads(text)["system"]["reference_bus"] == "1"
    again = parse(text).as_balanced_network()
    before = module.as_balanced_network()
    for table in ("buses", "branches", "generators", "loads", "shunts"):
        strip = lambda rows: [{k: v for k, v in r.items() if k != "uid"} for r in rows]
        assert strip(getattr(again, table)) == strip(getattr(before, table)), table


def test_gridx_egret_loads_written_document(tmp_path):
    model_data = pytest.importorskip("egret.data.model_data")
    out = parse(SNAPSHOT)._copy().sever_source()._emit_memory("egret-json")
    path = tmp_path / "case.json"
    path.write_bytes(out["artifacts"][0]["data"])
    md = model_data.ModelData.read(str(path))
    assert set(md.data["elements"]["bus"]) == {"1", "2"}
    assert md.data["elements"]["shunt"]["shunt_1"]["in_service"] is False


NAMED = {
    "system": {"baseMVA": 100, "reference_bus": "Bus1"},
    "elements": {
        "bus": {"Bus2": {}, "Bus1": {"matpower_bustype": "ref"}},
        "load": {"Bus2": {"bus": "Bus2", "p_load": 5.0}},
        "branch": {"L1": {"from_bus": "Bus1", "to_bus": "Bus2", "reactance": 0.1}},
        "generator": {"G1": {"bus": "Bus1", "pg": 5.0, "startup_cost": [[8, 450], [14, 900]],
                             "p_cost": {"data_type": "cost_curve",
                                        "cost_curve_type": "polynomial",
                                        "values": {"1": 20.0}}}},
    },
}


def test_named_buses_read_and_write_back():
    module = parse(NAMED)
    net = module.as_balanced_network()
    assert [(b["id"], b["uid"]) for b in net.buses] == [(1, "Bus1"), (2, "Bus2")]
    assert net.loads[0]["bus"] == 2
    assert (net.branches[0]["from_id"], net.branches[0]["to_id"]) == (1, 2)
    assert net.generators[0]["bus"] == 1
    out = module._copy().sever_source()._emit_memory("egret-json")
    again = parse(out["artifacts"][0]["data"].decode()).as_balanced_network()
    assert [b["id"] for b in again.buses] == [1, 2]
    assert again.loads[0]["bus"] == 2 and again.generators[0]["bus"] == 1


PUBLIC = pathlib.Path(os.environ.get(
    "KELVANE_TESTDATA",
    pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "testdata")) / "egret-json"


@pytest.mark.parametrize("name,generators", [("test_case_2.json", 35), ("tiny_uc_3.json", 3)])
def test_public_unit_commitment_instances_read(name, generators):
    path = PUBLIC / name
    if not path.exists():
        pytest.skip("public EGRET instances not present")
    module = KM._parse_memory(path.read_bytes(), name)
    assert "kelvane.TimeSeries<kelvane.BalancedNetwork>" in repr(module)
