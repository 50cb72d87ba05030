"""EGRET JSON written and read again: by this library, and by gridx-egret's
ModelData when it is installed."""

import json
import os
import pathlib

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule

PUBLIC = pathlib.Path(os.environ.get(
    "KELVANE_TESTDATA",
    pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "testdata")) / "egret-json"

# Records with members the network keeps but the writer has no field for
# (a generator's are not kept), and shunts in and out of service.
MIXED = {
    "system": {"baseMVA": 100},
    "elements": {
        "bus": {"1": {"matpower_bustype": "ref", "lat": 40.1, "tags": {"owner": ["a", "b"]}},
                "2": {"vm": 1.02}},
        "load": {"load_1": {"bus": "2", "p_load": 5.0, "zone": "z1"}},
        "shunt": {"shunt_1": {"bus": "2", "bs": 0.2, "in_service": False},
                  "shunt_2": {"bus": "1", "bs": 0.1, "in_service": True}},
        "branch": {"1": {"from_bus": "1", "to_bus": "2", "reactance": 0.1, "lat": 40.2}},
        "generator": {"1": {"bus": "1", "pg": 5.0, "fuel": "C", "p_cost": {
            "data_type": "cost_curve", "cost_curve_type": "polynomial",
            "values": {"0": 100.0, "1": 20.0, "2": 0.1}}}},
    },
}

# Those members are left out of the written records without a note: the
# EGRET writer names only the losses of its own fields and tables.
MIXED_NOTES = []
# The public instances name their one bus and leave its type to
# system.reference_bus, which the network does not take.
PUBLIC_NOTES = [
    ("EMIT.EGRET.REFERENCE_MISSING",
     "no single reference bus (BusType::Ref); system.reference_bus omitted"),
    ("EMIT.EGRET.FIELD_DROPPED",
     "egret JSON has no complete source-neutral grid exchange context; dropped 1 "
     "source-assigned stable component identity value(s)"),
]
TABLES = ("buses", "branches", "generators", "loads", "shunts")


def document(name):
    if name == "mixed":
        return json.dumps(MIXED).encode(), MIXED_NOTES
    path = PUBLIC / name
    if not path.exists():
        pytest.skip("public EGRET instances not present")
    return path.read_bytes(), PUBLIC_NOTES


def first_point(module):
    if "TimeSeries" in repr(module):
        return module._time_series_get(0)
    return module


def written(module):
    out = module._copy().sever_source()._emit_memory("egret-json")
    return out["artifacts"][0]["data"], [(d.code, d.message) for d in out["diagnostics"]]


def rows(module, table):
    # Identities are compared apart: a series point has no generated ones.
    return [{key: v for key, v in r.items() if key != "uid"}
            for r in getattr(module.as_balanced_network(), table)]


DOCUMENTS = ["mixed", "tiny_uc_3.json", "test_case_2.json"]


@pytest.mark.parametrize("name", DOCUMENTS)
def test_written_document_reads_back_with_its_losses_named(name):
    data, notes = document(name)
    module = first_point(KM._parse_memory(data, "case.json"))
    text, got = written(module)
    assert got == notes
    again = KM._parse_memory(text, "case.json")
    for table in TABLES:
        assert rows(again, table) == rows(module, table), table


@pytest.mark.parametrize("name", DOCUMENTS)
def test_gridx_egret_loads_written_documents(name, tmp_path):
    model_data = pytest.importorskip("egret.data.model_data")
    tx_utils = pytest.importorskip("egret.model_library.transmission.tx_utils")
    data, _ = document(name)
    net = first_point(KM._parse_memory(data, "case.json")).as_balanced_network()
    text, _ = written(first_point(KM._parse_memory(data, "case.json")))
    path = tmp_path / "case.json"
    path.write_bytes(text)
    md = model_data.ModelData.read(str(path))
    elements = md.data["elements"]
    for ours, theirs in (("buses", "bus"), ("branches", "branch"), ("generators", "generator"),
                         ("loads", "load"), ("shunts", "shunt")):
        assert len(elements[theirs]) == len(getattr(net, ours)), theirs
    assert [s["in_service"] for s in elements["shunt"].values()] == \
        [s["in_service"] for s in net.shunts]
    assert ["p_cost" in g for g in elements["generator"].values()] == \
        [g["cost"] is not None for g in net.generators]
    # Its own per-unit scaling takes every written value; an out-of-service
    # shunt is left out of the in-service copy.
    tx_utils.scale_ModelData_to_pu(md, inplace=False)
    in_service = md.clone_in_service()
    assert len(dict(in_service.elements("shunt"))) == sum(s["in_service"] for s in net.shunts)


CASE_M = """function mpc = c
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
1 3 0 0 0 0 1 1 0 230 1 1.1 0.9;
2 1 10 0 0 0 1 1 0 230 1 1.1 0.9;
];
mpc.gen = [
1 10 0 100 -100 1 100 1 200 0;
2 5 0 100 -100 1 100 1 200 0;
];
mpc.branch = [
1 2 0.01 0.1 0 0 0 0 0 0 1 -360 360;
];
mpc.gencost = [
2 0 0 3 0.01 Inf 100;
2 0 0 3 0.02 30 0;
];
"""


def test_cost_with_non_finite_coefficient_is_dropped(tmp_path):
    module = KM._parse_memory(CASE_M.encode(), "case.m")
    text, notes = written(module)
    assert notes == [("EMIT.EGRET.FIELD_DROPPED",
                      "generator at bus 1 has a cost model egret's writer can't express; "
                      "cost dropped")]
    # Strict JSON: no Infinity or NaN token, and no null in the cost left.
    doc = json.loads(text, parse_constant=lambda c: pytest.fail(f"{c} written"))
    generators = doc["elements"]["generator"]
    assert "p_cost" not in generators["1"]
    assert generators["2"]["p_cost"]["values"] == {"0": 0.0, "1": 30.0, "2": 0.02}
    costs = [g["cost"] for g in KM._parse_memory(text, "case.json").as_balanced_network().generators]
    assert costs[0] is None and costs[1]["coeffs"] == [0.02, 30.0, 0.0]
