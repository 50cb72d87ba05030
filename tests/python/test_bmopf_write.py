"""Writing multiconductor networks as BMOPF documents of both schema versions."""

import json

from kelvane._kelvane import _KvnModule as KM

DOC = {
    "meta": {"$schema": "https://example.org/bmopf/0.2.0/schema.json", "frequency": 50.0},
    "bus": {"b1": {"terminal_names": ["1", "2", "3", "4"], "perfectly_grounded_terminals": ["4"]},
            "b2": {"terminal_names": ["1", "2", "3", "4"]}},
    "linecode": {"lc": {"R_series_1_1": 0.1, "X_series_1_1": 0.2}},
    "line": {"l": {"bus_from": "b1", "bus_to": "b2", "terminal_map_from": ["1"],
                   "terminal_map_to": ["1"], "linecode": "lc", "length": 10.0}},
    "voltage_source": {"vs": {"bus": "b1", "terminal_map": ["1", "2", "3", "4"],
                              "v_magnitude": [1.0, 1.0, 1.0, 0.0],
                              "v_angle": [0.0, -2.0944, 2.0944, 0.0]}},
}


def emit(module, target):
    out = module._emit_memory(target)
    (art,) = out["artifacts"]
    return art["data"].decode(), out["diagnostics"]


def test_both_versions_and_a_single_provenance_record():
    m = KM._parse_memory(json.dumps(DOC).encode(), "case.json").sever_source()
    text, _ = emit(m, "bmopf-json")
    assert text.endswith("}\n") and '\n  "bus": {\n' in text
    assert text.index('"bus"') < text.index('"meta"')
    doc = json.loads(text)
    assert doc["meta"]["schema_version"] == "0.2.0"
    assert doc["meta"]["case_study_generator"] == {"tool": "kelvane", "version": "0.11.5"}
    assert list(doc["meta"]["provenance"]) == ["kelvane_bmopf"]
    assert doc["bus"]["b2"]["terminal_names"] == ["1", "2", "3", "4"]

    again = KM._parse_memory(text.encode(), "case.json").sever_source()
    text2, _ = emit(again, "bmopf-json")
    assert list(json.loads(text2)["meta"]["provenance"]) == ["kelvane_bmopf"]

    old, _ = emit(m, "bmopf-json@0.1.0")
    meta = json.loads(old)["meta"]
    assert "schema_version" not in meta and "provenance" not in meta
    assert "/0.1.0/" in meta["$schema"]
