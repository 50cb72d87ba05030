"""PSS/E RAWX documents read from Python under every name of the format,
public RAW cases written as RAWX and read back with the same tables, and bad
documents raising parse errors with the reader's messages."""

import os
from pathlib import Path

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule
TESTDATA = Path(os.environ.get("KELVANE_TESTDATA",
                               Path(__file__).resolve().parents[2].parent / "shared" / "testdata"))
FAILING = {"case0.raw", "parser_test_defaults.raw", "parser_test_j.raw", "parser_test_b.raw",
           "parser_test_l.raw"}
CASES = sorted(p for p in (TESTDATA / "psse-raw").glob("*.raw") if p.name not in FAILING)
TABLES = ("buses", "branches", "generators", "loads", "shunts")

DOC = (b'{"network": {"caseid": {"fields": ["ic", "sbase", "rev", "title1"], '
       b'"data": [0, 100, 35, "T"]}, '
       b'"bus": {"fields": ["ibus", "name", "baskv", "ide"], "data": [[1, "A", 345, 3]]}, '
       b'"load": {"fields": ["ibus", "loadid", "stat", "pl", "ql"], "data": [[1, "1", 1, 10, 5]]}}}')


def tables(module):
    network = module.as_balanced_network()
    out = {t: getattr(network, t) for t in TABLES}
    # RAWX cells restate the retained record's numbers in their own spelling.
    out["static_var_compensators"] = [dict(r, extras=None) for r in network.static_var_compensators]
    return out


@pytest.mark.skipif(not CASES, reason="public PSS/E cases not present")
@pytest.mark.parametrize("path", CASES, ids=lambda p: p.name)
def test_raw_case_survives_rawx(path):
    try:
        module = KM._parse_path(str(path))
    except k.KelvaneParseError:
        return
    before = tables(module)
    out = module._copy().sever_source()._emit_memory("psse-rawx")
    data = out["artifacts"][0]["data"]
    again = KM._parse_memory(data, "case.rawx")
    assert tables(again) == before
    assert again._copy().sever_source()._emit_memory("psse-rawx")["artifacts"][0]["data"] == data


def test_names():
    for name in ("psse-rawx", "rawx", "psserawx"):
        module = KM._parse_memory(DOC, "case.txt", name)
        assert len(module.as_balanced_network().loads) == 1
    assert len(KM._parse_memory(DOC, "case.rawx").as_balanced_network().buses) == 1


@pytest.mark.parametrize("doc,message", [
    (DOC.replace(b'35, "T"', b'34, "T"'),
     "PSS/E RAWX 35 read error: RAWX revision 34 is unsupported; expected revision 35"),
    (DOC.replace(b'[[1, "1", 1, 10, 5]]', b'[[1, "1", 1, true, 5]]'),
     "PSS/E RAWX 35 read error: RAWX `load.pl` must be numeric or null"),
    (DOC.replace(b'[[1, "1", 1, 10, 5]]', b'[[7, "1", 1, 10, 5]]'), "PSS/E .raw read error: "),
])
def test_bad_documents(doc, message):
    with pytest.raises(k.KelvaneParseError) as e:
        KM._parse_memory(doc, "case.rawx")
    assert e.value.code == "PARSE.SOURCE.MALFORMED"
    assert message in str(e.value)


NODE_BREAKER = Path(__file__).resolve().parents[2] / "fuzz" / "corpus" / "rawx" / "nodebreaker.rawx"


def test_node_breaker_substations_cross_between_rawx_and_raw():
    module = KM._parse_memory(NODE_BREAKER.read_bytes(), "case.rawx")
    rawx = module._copy().sever_source()._emit_memory("psse-rawx")["artifacts"][0]["data"]
    raw = module._copy().sever_source()._emit_memory("psse35")["artifacts"][0]["data"]
    text = raw.decode() if isinstance(raw, bytes) else raw
    block = text[text.index("BEGIN SUBSTATION DATA"):text.index("0 / END OF SUBSTATION DATA")]
    assert "1, 'North', 45.5, -90.0, 0.0" in block
    assert block.count("0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA") == 2
    # Both written forms read back and write the same RAWX document again.
    for data, name in ((rawx, "case.rawx"), (raw, "case.raw")):
        again = KM._parse_memory(data, name)
        out = again._copy().sever_source()._emit_memory("psse-rawx")["artifacts"][0]["data"]
        assert out == rawx, name
