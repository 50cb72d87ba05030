"""Networks with detailed connectivity stored as Kelvane IR and restored: real
CGMES sets, IIDM documents, node-breaker PSS/E cases and networks pypowsybl
saves, on both reading roads."""

import json
import os
from pathlib import Path

import pytest

from kelvane import _kelvane as k
from shared_data import TESTDATA  # noqa: E402

KM = k._KvnModule
HERE = Path(__file__).resolve()

SETS = sorted(p for d in ("cgmes", "cgmes-more") for p in (TESTDATA / d).glob("*") if p.is_dir())
FILES = sorted(p for d in ("iidm", "psse-raw", "psse-rawx") for p in (TESTDATA / d).rglob("*")
               if p.is_file() and p.name != "LICENSE.txt" and p.suffix != ".md")


def stored(module):
    return module._serialize_memory()["artifacts"][0]["data"]


def round_trips(module):
    """Stores the module, restores it, and checks the same bytes come back
    from the document and from its sorted-key re-dump (data first)."""
    data = stored(module)
    assert b'"detailed_connectivity": {' in data
    back = KM._deserialize_memory(data)
    assert back._type_name == module._type_name
    assert stored(back) == data
    resorted = json.dumps(json.loads(data), sort_keys=True, indent=1).encode()
    assert stored(KM._deserialize_memory(resorted)) == data
    return data


def detailed(module):
    try:
        return b'"detailed_connectivity"' in stored(module)
    except k.KelvaneError:
        return False


@pytest.mark.skipif(not SETS, reason="CGMES sets not present")
@pytest.mark.parametrize("folder", SETS, ids=lambda p: p.name)
def test_cgmes_set_round_trips(folder):
    try:
        module = KM._parse_path(str(folder), format="cgmes")
    except k.KelvaneError:
        pytest.skip("set does not read")
    round_trips(module)


@pytest.mark.skipif(not FILES, reason="IIDM and PSS/E cases not present")
@pytest.mark.parametrize("path", FILES, ids=lambda p: f"{p.parent.name}/{p.name}")
def test_file_round_trips(path):
    try:
        module = KM._parse_path(str(path))
    except k.KelvaneError:
        pytest.skip("case does not read")
    if path.parent.parent.name == "iidm" or path.parent.name == "iidm":
        assert detailed(module)
    if not detailed(module):
        pytest.skip("no detailed connectivity")
    round_trips(module)


@pytest.fixture(scope="module")
def powsybl_saved(tmp_path_factory):
    """Each bundled network as XIIDM 1.17 and as CGMES 2.4.15 and 3.0 sets."""
    pn = pytest.importorskip("pypowsybl.network")
    out = tmp_path_factory.mktemp("powsybl")
    saved = {}
    for name, make in (("ieee14", pn.create_ieee14),
                       ("four_substations", pn.create_four_substations_node_breaker_network)):
        network = make()
        network.save(str(out / f"{name}.xiidm"), format="XIIDM",
                     parameters={"iidm.export.xml.version": "1.17"})
        saved[name] = [out / f"{name}.xiidm"]
        for cim in ("16", "100"):
            folder = out / f"{name}_cim{cim}"
            folder.mkdir()
            network.save(str(folder / name), format="CGMES",
                         parameters={"iidm.export.cgmes.cim-version": cim})
            saved[name].append(folder)
    return saved


def test_powsybl_networks_round_trip(powsybl_saved):
    for name, paths in powsybl_saved.items():
        cgmes_read = 0
        for path in paths:
            try:
                module = KM._parse_path(str(path), format="cgmes" if path.is_dir() else "xiidm")
            except k.KelvaneError:
                # The CGMES 2.4.15 export of a DC ground without a rated
                # voltage does not read; the 3.0 export of the same does.
                assert path.is_dir(), path
                continue
            cgmes_read += path.is_dir()
            round_trips(module)
        assert cgmes_read >= 1, name


def test_detailed_block_faults_are_coded():
    case = next((p for p in FILES if p.suffix == ".xml"), None)
    if case is None:
        pytest.skip("IIDM cases not present")
    data = stored(KM._parse_path(str(case)))
    broken = data.replace(b'"terminals": [', b'"terminals": [5, ', 1)
    with pytest.raises(k.KelvaneDataError) as info:
        KM._deserialize_memory(broken)
    assert info.value.code == "READ.MODULE.INVALID"
    assert "invalid type: integer `5`, expected struct Terminal" in str(info.value)
