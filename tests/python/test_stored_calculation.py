"""Storing calculation instances and solutions as Kelvane IR documents and
restoring them: every instance built from the public samples, on both roads."""

import json

import pytest

from kelvane import _kelvane as k
from test_stored_module import TESTDATA, stored

KM = k._KvnModule

BALANCED = ("_to_dc_pf_instance", "_to_ac_pf_instance", "_to_dc_opf_instance",
            "_to_ac_opf_instance")
MULTICONDUCTOR = ("_to_mc_ac_pf_instance", "_to_mc_ac_opf_instance",
                  "_to_lindist3flow_pf_instance", "_to_lindist3flow_opf_instance")
SAMPLES = sorted(
    p for d in ("matpower", "matpower-edge", "psse-raw", "psse-rawx", "opendss", "opendss-feeders")
    for p in (TESTDATA / d).rglob("*")
    if p.is_file() and p.suffix.lower() in (".m", ".raw", ".rawx", ".dss")
    and (d != "opendss-feeders" or "master" in p.name.lower() or p.name == "IEEE13Nodeckt.dss"))
# CGMES profile sets are folders.
SAMPLES += sorted(p for d in ("cgmes", "cgmes-more") for p in (TESTDATA / d).glob("*")
                  if p.is_dir())


def assert_round_trip(module):
    data = stored(module)
    assert f'"type": "{module._type_name}"'.encode() in data
    back = KM._deserialize_memory(data)
    assert back._type_name == module._type_name
    assert stored(back) == data
    # The same document with its keys sorted takes the data-first road.
    resorted = json.dumps(json.loads(data), sort_keys=True, indent=1).encode()
    assert stored(KM._deserialize_memory(resorted)) == data


def instances(module):
    kinds = BALANCED if module._type_name == "kelvane.BalancedNetwork" else MULTICONDUCTOR
    for name in kinds:
        try:
            yield name, getattr(module, name)()
        except k.KelvaneError:
            continue  # the network does not admit this calculation


@pytest.mark.skipif(not SAMPLES, reason="public samples not present")
@pytest.mark.parametrize("path", SAMPLES, ids=lambda p: f"{p.parent.name}/{p.name}")
def test_every_instance_of_a_sample_restores_and_stores_the_same_bytes(path):
    try:
        module = KM._parse_path(str(path), **({"format": "cgmes"} if path.is_dir() else {}))
    except k.KelvaneError:
        module = None
    if module is None or module._type_name not in ("kelvane.BalancedNetwork",
                                                   "kelvane.MulticonductorNetwork"):
        pytest.skip("sample does not read as a network")
    built = 0
    for name, instance in instances(module):
        assert_round_trip(instance)
        built += 1
    if not built:
        pytest.skip("the network admits no calculation")


def test_refusals_are_coded_errors():
    case = next(p for p in SAMPLES if p.name == "case14.m") if SAMPLES else None
    if case is None:
        pytest.skip("public samples not present")
    data = stored(KM._parse_path(str(case))._to_dc_pf_instance())
    doc = json.loads(data)
    doc["value"]["data"]["approximation"] = "Series_susceptance"
    with pytest.raises(k.KelvaneDataError) as info:
        KM._deserialize_memory(json.dumps(doc).encode())
    assert info.value.code == "READ.MODULE.INVALID"
    assert "unknown branch susceptance formula `Series_susceptance`" in str(info.value)
    for bus in doc["value"]["data"]["network"]["buses"]:
        bus["kind"] = "PQ"
    doc["value"]["data"]["approximation"] = "series_susceptance"
    with pytest.raises(k.KelvaneDataError) as info:
        KM._deserialize_memory(json.dumps(doc).encode())
    assert "BUILD.INSTANCE.NO_REFERENCE_BUS: " in str(info.value)


def test_opfdata_solution_with_its_initial_point_restores():
    from test_opfdata import sample
    module = KM._parse_memory(json.dumps(sample()).encode(), "example_0.json", "opfdata-json")
    assert module._type_name == "kelvane.AcOpfSolution"
    data = stored(module)
    point = json.loads(data)["value"]["data"]["instance"]["initial_point"]
    assert sorted(point) == ["quantities"] and point["quantities"]
    assert_round_trip(module)
