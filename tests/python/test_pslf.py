"""PSLF EPC through the read and emit roads."""

import json
import os
from pathlib import Path

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule
TESTDATA = Path(os.environ.get("KELVANE_TESTDATA",
                               Path(__file__).resolve().parents[2].parent / "shared" / "testdata"))
EPC = sorted((TESTDATA / "pslf").glob("*.epc"))

SMALL = (b"title\n Two buses \n!\n"
         b"bus data [2] ty vsched volt angle ar zone vmax vmin\n"
         b"1 \"One\" 138 : 0 1.02 1.02 0 1 1 1.1 0.9\n"
         b"2 \"Two\" 138 : 1 1 1 0 1 1 1.1 0.9\n"
         b"branch data [1]\n1 \"One\" 138 2 \"Two\" 138 \"1\" 1 \"line\" : 1 0.01 0.1 0 100\n"
         b"generator data [1]\n1 \"One\" \"1\" \"gen\" : 1 1 0 140.76 1 1 1 1 50 100 0 0 50 -50\n"
         b"end\n")


def test_epc_memory_read_and_write(tmp_path):
    path = tmp_path / "small.epc"
    path.write_bytes(SMALL)
    m = KM._parse_path(str(path))
    n = m.as_balanced_network()
    assert (n.name, n.base_frequency, n.source_format) == ("Two buses", 60.0, "pslf")
    assert (len(n.buses), len(n.branches), len(n.generators)) == (2, 1, 1)
    assert [d.message for d in m.diagnostics] == [
        "no PSLF sbase solution parameter found; defaulting baseMVA to 100"]
    out = m._copy().sever_source()._emit_memory("pslf")
    text = out["artifacts"][0]["data"]
    assert text.startswith(b"title\nTwo buses\n!\ncomments\nkelvane export\n!\n")
    back_path = tmp_path / "back.epc"
    back_path.write_bytes(text)
    back = KM._parse_path(str(back_path)).as_balanced_network()
    assert (len(back.buses), len(back.branches), len(back.generators)) == (2, 1, 1)
    assert back.generators[0]["vg"] == pytest.approx(1.02)


def test_epc_field_error_is_a_parse_error(tmp_path):
    path = tmp_path / "bad.epc"
    path.write_bytes(b"bus data [1]\n1 : x\nend\n")
    with pytest.raises(k.KelvaneParseError) as info:
        KM._parse_path(str(path))
    assert "bus type field 0 value \"x\" is invalid at line 2" in str(info.value)


@pytest.mark.skipif(not EPC, reason="public PSLF cases not present")
@pytest.mark.parametrize("path", EPC, ids=lambda p: p.name)
def test_epc_samples_read_and_round_trip(path, tmp_path):
    m = KM._parse_path(str(path))
    n = m.as_balanced_network()
    assert n.source_format == "pslf" and n.buses
    text = m._copy().sever_source()._emit_memory("pslf")["artifacts"][0]["data"]
    again = tmp_path / "back.epc"
    again.write_bytes(text)
    back = KM._parse_path(str(again)).as_balanced_network()
    assert len(back.buses) == len(n.buses)
    assert len(back.branches) == len(n.branches)
    assert len(back.generators) == len(n.generators)


def test_fixed_shunt_sections_are_named_when_dropped():
    # A shunt of sections with no switching control (a CGMES linear shunt
    # compensator): the .epc shunt record states its admittance only.
    case = TESTDATA / "cgmes" / "v3.0-microgrid-be"
    if not case.is_dir():
        pytest.skip("public CGMES samples not present")
    document = json.loads(KM._parse_path(str(case))._serialize_memory()["artifacts"][0]["data"])
    shunts = document["value"]["data"]["shunts"]
    for s in shunts:
        s["control"] = None
    module = KM._deserialize_memory(json.dumps(document).encode())
    notes = [d.message for d in module._emit_memory("pslf")["diagnostics"]
             if d.code == "EMIT.PSLF.FIELD_DROPPED" and "`section_count`" in d.message]
    sectioned = [s["uid"] for s in shunts if s.get("section_count")]
    assert sectioned and notes == [f"{len(sectioned)} shunt(s): `section_count` dropped: the PSLF "
                                   ".epc shunt record states the shunt's present admittance only, "
                                   "not how many of its sections are in service (first: "
                                   + ", ".join(sectioned[:5]) + ")"]
