"""Vexil JSON through the read and emit roads."""

import json

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule

DOC = {
    "format": "vexil-json",
    "schema_version": "0.1.0",
    "meta": {"producer": "vexil", "profile": "network"},
    "dispatch": [1],
    "network": {
        "name": "two",
        "freq_hz": 50,
        "buses": [{"number": 1, "bus_type": "PV"}, {"number": 2, "shunt_susceptance_mvar": 3}],
        "branches": [{"from_bus": 1, "to_bus": 2, "x": 0.1}],
        "loads": [{"bus": 2, "active_power_demand_mw": 5, "owners": ["a"]}],
        "generators": [
            {"bus": 1, "p": 4, "cost": {"Polynomial": {"coeffs": [0.1, 20, 100]}}},
            {"bus": 2, "id": "bat", "pmax": 5, "pmin": -5, "fuel_type": "none",
             "storage": {"energy_capacity_mwh": 10}},
        ],
        "cim": {"x": 1},
    },
}


def parse(doc, name="case.json", fmt=None):
    data = (doc if isinstance(doc, str) else json.dumps(doc)).encode()
    return KM._parse_memory(data, name) if fmt is None else KM._parse_memory(data, name, fmt)


@pytest.mark.parametrize("fmt", [None, "vexil", "vexil-json"])
def test_reads_by_name_or_content(fmt):
    m = parse(DOC, fmt=fmt)
    n = m.as_balanced_network()
    assert (n.name, n.base_frequency, n.source_format) == ("two", 50.0, "vexil-json")
    assert [b["id"] for b in n.buses] == [1, 2]
    assert len(n.shunts) == 1 and len(n.storage) == 1 and len(n.generators) == 1
    assert n.generators[0]["cost"]["coeffs"] == [0.1, 20.0, 100.0]
    assert [(d.code, d.message) for d in m.diagnostics] == [
        ("READ.VEXIL.RETAINED_SOURCE_ONLY",
         "Vexil dispatch profile data retained only in source text"),
        ("READ.VEXIL.RETAINED_SOURCE_ONLY",
         "Vexil network sections retained only in source text: cim"),
        ("READ.VEXIL.RETAINED_SOURCE_ONLY",
         "1 Vexil load composition, frequency, classification, or ownership fields retained "
         "only in source text"),
        ("READ.VEXIL.RETAINED_SOURCE_ONLY",
         "1 Vexil generator commitment, ramping, fuel, market, reserve, emission, "
         "classification, or richer storage fields retained only in source text"),
    ]


@pytest.mark.parametrize("doc,message", [
    ('{"format": "other"}', "unsupported `format` value `other`; expected `vexil-json`"),
    (dict(DOC, schema_version="0.2"),
     "unsupported `schema_version` value `0.2`; expected `0.1.0`"),
    (dict(DOC, network={"buses": []}), "case has no buses or DC equipment"),
    ("{\"format\": \"vexil-json\", \"network\": " + "[" * 200,
     "recursion limit exceeded at line 1 column 163"),
])
def test_failures_are_parse_errors(doc, message):
    with pytest.raises(k.KelvaneParseError) as info:
        parse(doc, fmt="vexil")
    assert info.value.code == "PARSE.SOURCE.MALFORMED"
    assert str(info.value) == "PARSE.SOURCE.MALFORMED: Vexil JSON read error: " + message


def test_written_document_reads_back_with_notes():
    m = parse(DOC)
    out = m._copy().sever_source()._emit_memory("vexil-json")
    text = out["artifacts"][0]["data"].decode()
    assert not text.endswith("\n")
    doc = json.loads(text)
    assert doc["meta"] == {"producer": "vexil", "profile": "network"}
    entries = doc["network"]["generators"]
    assert [g["id"] for g in entries] == ["gen_1_1", "bat"]
    assert entries[1]["fuel_type"] == "none"
    # No reference bus; the frequency travels in `freq_hz`. What the read
    # kept only in the source text, the severed write drops as predicted.
    assert [d.code for d in out["diagnostics"]] == ["EMIT.VEXIL.REFERENCE_MISSING"] + [
        "EMIT.VEXIL.RECORD_DROPPED"] * 4
    assert [d.message for d in out["diagnostics"][1:]] == [
        "dropped by this write (predicted on reading as READ.VEXIL.RETAINED_SOURCE_ONLY): "
        + d.message for d in m.diagnostics]
    again = parse(text).as_balanced_network()
    before = m.as_balanced_network()
    assert again.base_frequency == 50.0
    for table in ("buses", "generators", "storage", "shunts"):
        strip = lambda rows: [{k: v for k, v in r.items() if k not in ("uid", "extras")}
                              for r in rows]
        assert strip(getattr(again, table)) == strip(getattr(before, table)), table


def test_other_formats_write_vexil():
    case = ("function mpc = c\nmpc.baseMVA = 100;\nmpc.bus = [1 3 0 0 0 0 1 1 0 345 1 1.1 0.9;"
            " 2 1 10 5 0 0 1 1 0 345 1 1.1 0.9];\nmpc.gen = [1 10 0 10 -10 1 100 1 50 0];\n"
            "mpc.branch = [1 2 0.01 0.1 0 100 100 100 0 0 1 -360 360];\n")
    m = KM._parse_memory(case.encode(), "c.m")
    out = m._emit_memory("vexil")
    assert out["fidelity"] == "canonical"
    assert out["diagnostics"] == []
    back = parse(out["artifacts"][0]["data"].decode()).as_balanced_network()
    assert back.buses[0]["kind"] == m.as_balanced_network().buses[0]["kind"]
    assert back.loads[0]["p"] == 10.0
