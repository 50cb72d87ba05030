"""Storing a module as a Kelvane IR document and restoring it."""

import json
import os
from pathlib import Path

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule
HERE = Path(__file__).resolve()
# Beside the checkout, or beside the repository that a work tree belongs to.
TESTDATA = Path(os.environ.get("KELVANE_TESTDATA", next(
    (p for p in (HERE.parents[3] / "shared" / "testdata", HERE.parents[4] / "shared" / "testdata")
     if p.is_dir()), HERE.parents[3] / "shared" / "testdata")))
CASES = sorted(p for d in ("matpower", "matpower-edge", "powermodels-json")
               for p in (TESTDATA / d).glob("*") if p.suffix in (".m", ".json"))


def stored(module):
    out = module._serialize_memory()
    assert out["layout"] == "file"
    assert out["fidelity"] == "canonical"
    assert [a["name"] for a in out["artifacts"]] == ["module.kvn.json"]
    return out["artifacts"][0]["data"]


def readable(path):
    try:
        return KM._parse_path(str(path))
    except k.KelvaneError:
        return None


@pytest.mark.skipif(not CASES, reason="public cases not present")
@pytest.mark.parametrize("path", CASES, ids=lambda p: f"{p.parent.name}/{p.name}")
def test_case_restores_and_stores_the_same_bytes(path):
    module = readable(path)
    if module is None:
        pytest.skip("case does not read")
    data = stored(module)
    assert not data.startswith(b"\xef\xbb\xbf") and not data.endswith(b"\n")
    back = KM._deserialize_memory(data)
    assert back._type_name == module._type_name
    assert stored(back) == data
    # The same document with its keys sorted takes the data-first road.
    resorted = json.dumps(json.loads(data), sort_keys=True, indent=1).encode()
    assert stored(KM._deserialize_memory(resorted)) == data


def test_bad_bytes_raise_a_coded_error():
    with pytest.raises(k.KelvaneDataError) as info:
        KM._deserialize_memory(b"\xff")
    assert info.value.code == "READ.MODULE.INVALID"
    assert "Kelvane IR is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0" in str(
        info.value)
    with pytest.raises(k.KelvaneError) as info:
        KM._deserialize_memory(b"{}")
    assert info.value.code == "READ.MODULE.UNSUPPORTED"


def test_serialize_path_refuses_an_existing_target(tmp_path):
    case = next(iter(CASES), None)
    if case is None or readable(case) is None:
        pytest.skip("public cases not present")
    module = readable(case)
    target = tmp_path / "m.kvn.json"
    module._serialize_path(str(target))
    assert KM._deserialize_path(str(target))._serialize_memory()["artifacts"][0]["data"] == \
        target.read_bytes()
    with pytest.raises(k.KelvaneError) as info:
        module._serialize_path(str(target))
    assert info.value.code == "REQUEST.OUTPUT.COLLISION"
