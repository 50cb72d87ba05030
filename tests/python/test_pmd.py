import json

import pytest

import kelvane._kelvane as k

KM = k._KvnModule

DOC = {
    "data_model": "ENGINEERING", "name": "Feeder",
    "settings": {"base_frequency": 50.0},
    "bus": {"b2": {"terminals": [1, 2, 3, 4], "grounded": [4]},
            "b10": {"terminals": [1, 2, 3, 4], "grounded": [4]}},
    "linecode": {"lc": {"rs": [[0.5]], "xs": [[0.25]]}},
    "line": {"l": {"f_bus": "b10", "t_bus": "b2", "f_connections": [1],
                   "t_connections": [1], "linecode": "lc", "length": 10.0}},
    "switch": {"s": {"f_bus": "b10", "t_bus": "b2", "f_connections": [2],
                     "t_connections": [2], "state": "CLOSED"}},
    "storage": {"s1": {"bus": "b2"}},
}


def test_sniffed_read_and_written_document():
    m = KM._parse_memory(json.dumps(DOC).encode(), "case.json")
    codes = [d.code for d in m.diagnostics]
    assert codes == ["READ.PMD.RETAINED_SOURCE_ONLY"]
    out = m.sever_source()._emit_memory("pmd-json")
    (art,) = out["artifacts"]
    text = art["data"].decode()
    assert text.endswith("}\n") and '\n  "bus": {\n' in text
    doc = json.loads(text)
    assert list(doc["bus"]) == ["b10", "b2"]
    assert doc["settings"] == {"base_frequency": 50.0}
    assert doc["switch"]["s"]["rs"] == [[1.0000000000000001e-7]]
    assert "1.0000000000000001e-7" in text and '"length": 10.0' in text
    # The untyped table is reported as dropped by the writer.
    assert any(d.code == "EMIT.PMD.RECORD_DROPPED" for d in out["diagnostics"])


def test_declared_format_and_failures(tmp_path):
    p = tmp_path / "feeder.txt"
    p.write_text(json.dumps({"data_model": "engineering", "bus": {"a": {}}}))
    m = KM._parse_path(str(p), format="pmd")
    assert list(m.diagnostics) == []
    for text, message in [
        (b'{"data_model": "MATHEMATICAL"}',
         "malformed PMD JSON: `data_model` is `MATHEMATICAL`; this reader supports the "
         "ENGINEERING model (convert MATHEMATICAL output back with "
         "PowerModelsDistribution.transform_solution or export the ENGINEERING model)"),
        (b"[1]", "malformed PMD JSON: top level is not an object"),
        (b'{"bus": ', "malformed PMD JSON: EOF while parsing a value at line 1 column 8"),
    ]:
        with pytest.raises(k.KelvaneError) as e:
            KM._parse_memory(text, "case.json", format="pmd")
        assert e.value.code == "PARSE.DIST.MALFORMED"
        assert str(e.value) == "PARSE.DIST.MALFORMED: " + message
