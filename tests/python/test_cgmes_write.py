"""A network written as CGMES 3.0: four profile documents that read back."""

import os
import re
from pathlib import Path

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule
TESTDATA = Path(os.environ.get("KELVANE_TESTDATA",
                               Path(__file__).resolve().parents[2].parent / "shared" / "testdata"))
CASE14 = TESTDATA / "matpower" / "case14.m"


@pytest.mark.skipif(not CASE14.exists(), reason="public MATPOWER cases not present")
def test_matpower_case_writes_four_documents_that_read_back(tmp_path):
    module = KM._parse_path(str(CASE14))
    out = module._copy().sever_source()._emit_memory("cgmes")
    assert (out["layout"], out["fidelity"]) == ("directory", "canonical")
    # A directory emitted in memory lists its files under the root "case/".
    names = [a["name"].rsplit("/", 1)[-1] for a in out["artifacts"]]
    # The memory result lists a directory's files by name.
    assert sorted(n.rsplit("_", 1)[1] for n in names) == ["EQ.xml", "SSH.xml", "SV.xml", "TP.xml"]
    assert all(re.fullmatch(r"kelvane_[0-9a-f-]{36}_[A-Z]+\.xml", n) for n in names)
    assert all(d.code.startswith("EMIT.") for d in out["diagnostics"])
    again = module._copy().sever_source()._emit_memory("cgmes")
    assert [a["data"] for a in again["artifacts"]] == [a["data"] for a in out["artifacts"]]

    for a in out["artifacts"]:
        (tmp_path / a["name"].rsplit("/", 1)[-1]).write_bytes(bytes(a["data"]) if not isinstance(a["data"], str)
                                           else a["data"].encode())
    back = KM._parse_path(str(tmp_path), format="cgmes").as_balanced_network()
    before = module.as_balanced_network()
    assert len(back.buses) == len(before.buses)
    assert len(back.branches) == len(before.branches)
    assert sorted(round(g["pg"], 9) for g in back.generators) == \
        sorted(round(g["pg"], 9) for g in before.generators)


@pytest.mark.parametrize("rel", ["iidm/v1.17/boundaryLine.xml", "cgmes/v2.4.15-microgrid-be"])
def test_bus_branch_models_write_no_connectivity_node(rel, tmp_path):
    """A model whose voltage levels are all bus-breaker is written bus-branch:
    no ConnectivityNode (a reader that finds one reads the set node-breaker
    and drops every terminal without one), every connected terminal on a
    TopologicalNode; it reads back with its generators and loads."""
    source = TESTDATA / rel
    if not source.exists():
        pytest.skip("test case not present")
    module = KM._parse_path(str(source))
    out = module._copy().sever_source()._emit_memory("cgmes")
    text = {a["name"].rsplit("_", 1)[1]: a["data"] if isinstance(a["data"], str)
            else bytes(a["data"]).decode() for a in out["artifacts"]}
    assert "cim:ConnectivityNode " not in text["EQ.xml"]
    assert "Terminal.ConnectivityNode" not in text["EQ.xml"]
    disconnected = text["SSH.xml"].count("<cim:ACDCTerminal.connected>false")
    assert text["EQ.xml"].count("<cim:Terminal ") <= \
        text["TP.xml"].count("Terminal.TopologicalNode") + disconnected
    for name, data in text.items():
        (tmp_path / name).write_text(data)
    back = KM._parse_path(str(tmp_path), format="cgmes").as_balanced_network()
    before = module.as_balanced_network()
    assert (len(back.generators), len(back.loads)) == (len(before.generators), len(before.loads))
