import json

import pytest

import kelvane._kelvane as k

KM = k._KvnModule

DOC = {
    "meta": {"$schema": "https://example.org/bmopf/0.2.0/schema.json", "schema_version": "0.1.0"},
    "bus": {"b1": {"terminal_names": ["1", "2", "3", "4"]},
            "b2": {"terminal_names": ["1", "2", "3", "4"]}},
    "linecode": {"lc": {"R_series_1_1": 0.1, "R_series_2_2": 0.1, "R_series_3_3": 0.1}},
    "line": {"l1": {"bus_from": "b1", "bus_to": "b2", "linecode": "lc", "length": "1",
                    "terminal_map_from": ["1", "2", "3"], "terminal_map_to": ["1", "2", "3"]}},
    "load": {"d1": {"bus": "b9", "terminal_map": ["1", "4"], "p_nom": [1000]}},
}


@pytest.mark.parametrize("name, fmt", [("case.json", None), ("case.txt", "bmopf")])
def test_read_keeps_error_findings(name, fmt):
    data = json.dumps(DOC).encode()
    m = KM._parse_memory(data, name) if fmt is None else KM._parse_memory(data, name, fmt)
    net = m.as_multiconductor_network()
    assert net.source_format() == "bmopf-json"
    assert (net.n_buses(), net.n_lines(), net.n_loads()) == (2, 1, 1)
    found = [(d.code, d.severity) for d in m.diagnostics]
    assert ("READ.BMOPF.FIELD_NOT_A_NUMBER", "error") in found
    assert ("READ.BMOPF.SCHEMA_MISMATCH", "error") in found
    assert ("READ.BMOPF.SEMANTIC_INVALID", "error") in found
    messages = [d.message for d in m.diagnostics]
    assert "meta.schema_version \"0.1.0\" disagrees with the 0.2.0 schema URI" in messages
    assert "load.d1.bus: referenced bus does not exist" in messages


@pytest.mark.parametrize("length", ["NaN", "1"])
def test_a_field_that_is_not_a_number_reads_and_stores(length):
    # The finding names the document's path in its text; the stored module
    # keeps it (a target must name a field of the network, which the
    # document's path does not).
    doc = json.loads(json.dumps(DOC))
    doc["line"]["l1"]["length"] = length
    m = KM._parse_memory(json.dumps(doc).encode(), "case.json")
    (note,) = [d for d in m.diagnostics if d.code == "READ.BMOPF.FIELD_NOT_A_NUMBER"]
    assert note.message.startswith("/line/l1/length: ")
    back = KM._deserialize_memory(m._serialize_memory()["artifacts"][0]["data"])
    assert [d.message for d in back.diagnostics if d.code == note.code] == [note.message]


@pytest.mark.parametrize("data, message", [
    (b"[]", "top level is not an object"),
    (b'{"bus": {"b1": ', "at line 1 column"),
])
def test_only_unreadable_documents_fail(data, message):
    with pytest.raises(k.KelvaneError, match="malformed BMOPF JSON: .*" + message):
        KM._parse_memory(data, "case.json", "bmopf")
