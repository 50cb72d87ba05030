"""Storing multiconductor networks as Kelvane IR documents and restoring them."""

import json

import pytest

from kelvane import _kelvane as k
from test_stored_module import TESTDATA, stored, readable

KM = k._KvnModule
DSS = sorted((TESTDATA / "opendss").glob("*.dss"))
FEEDERS = sorted(p for p in (TESTDATA / "opendss-feeders").rglob("*.dss")
                 if "master" in p.name.lower() or p.name == "IEEE13Nodeckt.dss")


def assert_round_trip(module):
    data = stored(module)
    assert b'"type": "kelvane.MulticonductorNetwork"' in data
    back = KM._deserialize_memory(data)
    assert back._type_name == module._type_name
    assert stored(back) == data
    # The same document with its keys sorted takes the data-first road.
    resorted = json.dumps(json.loads(data), sort_keys=True, indent=1).encode()
    assert stored(KM._deserialize_memory(resorted)) == data


# The sample scripts and the public feeders (IEEE 13 to 123, the 8500-node
# feeder, ckt7, J1).
@pytest.mark.skipif(not DSS + FEEDERS, reason="public OpenDSS scripts not present")
@pytest.mark.parametrize("path", DSS + FEEDERS, ids=lambda p: f"{p.parent.name}/{p.name}")
def test_opendss_script_restores_and_stores_the_same_bytes(path):
    module = readable(path)
    if module is None:
        pytest.skip("script does not read")
    assert_round_trip(module)


@pytest.mark.skipif(not DSS, reason="public OpenDSS scripts not present")
@pytest.mark.parametrize("fmt", ["pmd-json", "bmopf-json"])
def test_json_documents_restore_and_store_the_same_bytes(fmt):
    done = 0
    for path in DSS[::4]:
        module = readable(path)
        if module is None:
            continue
        try:
            text = module._emit_memory(fmt)["artifacts"][0]["data"]
        except k.KelvaneError:
            continue
        assert_round_trip(KM._parse_memory(text, "case.json", fmt))
        done += 1
    assert done > 0


def test_empty_feeder_document_reads_on_both_roads():
    module = KM._parse_memory(
        b"clear\nnew circuit.c basekv=12.47 bus1=src\n", "c.dss", "dss")
    data = stored(module)
    doc = json.loads(data)
    assert doc["value"]["type"] == "kelvane.MulticonductorNetwork"
    net = doc["value"]["data"]
    assert list(net)[:2] == ["name", "base_frequency"]
    assert "ibrs" not in net and "geo" not in net
    for text in (data, json.dumps(doc, sort_keys=True).encode()):
        assert stored(KM._deserialize_memory(text)) == data
