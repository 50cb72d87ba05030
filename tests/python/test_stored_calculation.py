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


# LinDist3Flow from the OpenDSS samples. The instance-building methods pass the
# default options, under which nothing is prepared: every OpenDSS network keeps
# its grounded neutrals and is refused. A stored instance carries its options,
# and restoring it runs the builder with them, so these instances are built by
# restoring a multiconductor OPF instance wrapped with a preparation policy.
OPENDSS = TESTDATA / "opendss"
IEEE13 = TESTDATA / "opendss-feeders" / "IEEETestCases" / "13Bus" / "IEEE13Nodeckt.dss"


def lindist3flow(path, policy, kind="opf"):
    doc = json.loads(stored(KM._parse_path(str(path))._to_mc_ac_opf_instance()))
    data = {"base": doc["value"]["data"],
            "options": {"reference_policy": "auto", "unsupported": policy,
                        "require_neutral_provenance": False}}
    if kind == "pf":
        data["base"]["objective"] = {"terms": []}
        data["base"]["constraints"]["conductor_limits"] = {"select": "none"}
        data["base"]["constraints"]["generator_capability"] = {"select": "all"}
        data = {"formulation": data}
    doc["value"] = {"type": f"kelvane.LinDist3Flow{kind.capitalize()}Instance", "data": data}
    return KM._deserialize_memory(json.dumps(doc).encode())


def lindist3flow_solution(instance):
    """A solution over the instance's prepared axes, restored from its record."""
    meta = instance._lindist3flow_metadata()
    net = instance._multiconductor_calculation_network()
    nodes = set(meta["nodes"])
    sources = sum((s["bus"], t) in nodes for s in net.voltage_sources() for t in s["terminal_map"])
    gens = sum(len(g["p_nom"]) for g in net.generators())
    zeros = lambda n: [0.0] * n  # noqa: E731
    values = {"terminal_voltage_magnitude_squared": [1.0] * len(nodes),
              "line_active_power": zeros(len(meta["conductors"])),
              "line_reactive_power": zeros(len(meta["conductors"])),
              "generator_active_power": zeros(gens), "generator_reactive_power": zeros(gens),
              "source_active_power": zeros(sources), "source_reactive_power": zeros(sources)}
    doc = json.loads(stored(instance))
    pf = instance._type_name == "kelvane.LinDist3FlowPfInstance"
    # A converged power flow would store the limit checks recomputed on restoring.
    termination = "iteration_limit" if pf else "converged"
    data = {"instance": doc["value"]["data"], "termination": {"kind": termination},
            "residuals": {"max_active_power_mismatch": None, "max_reactive_power_mismatch": None},
            "values": values}
    data.update({"limit_checks": []} if pf else {"objective": 1.5})
    doc["value"] = {"type": instance._type_name.replace("Instance", "Solution"), "data": data}
    return KM._deserialize_memory(json.dumps(doc).encode())


LINDIST3FLOW_BUILDS = [
    ("case2_diag.dss", "lower", "opf"),
    ("case3_unbalanced.dss", "lower", "pf"),
    ("case3_balanced_cap.dss", "lower", "opf"),       # line shunts lowered
    ("case3_balanced_switch.dss", "lower", "pf"),     # closed switch lowered
    ("case3_lm_models.dss", "approximate", "opf"),    # voltage-dependent loads
    ("case3_balanced.dss", "permissive", "opf"),      # untyped objects omitted
    ("case_mxshunt.dss", "lower", "pf"),
    ("test_simple.dss", "lower", "opf"),
]


@pytest.mark.skipif(not OPENDSS.is_dir(), reason="public samples not present")
@pytest.mark.parametrize("name,policy,kind", LINDIST3FLOW_BUILDS)
def test_lindist3flow_instances_of_samples_and_their_solutions_restore(name, policy, kind):
    instance = lindist3flow(OPENDSS / name, policy, kind)
    meta = instance._lindist3flow_metadata()
    assert meta["preparation_policy"] == policy
    assert "neutral_kron_reduced" in [a["kind"] for a in meta["preparation_actions"]]
    # The neutrals are gone: every node is a phase terminal.
    assert all(t in ("1", "2", "3") for _, t in meta["nodes"])
    assert_round_trip(instance)
    solution = lindist3flow_solution(instance)
    assert_round_trip(solution)
    assert stored(solution._calculation_solution_instance()) == stored(instance)


@pytest.mark.skipif(not OPENDSS.is_dir(), reason="public samples not present")
@pytest.mark.parametrize("path,policy,code,text", [
    # The default options prepare nothing: the grounded neutral stays.
    (OPENDSS / "case3_unbalanced.dss", None, "BUILD.LINDIST3FLOW.EXPLICIT_NEUTRAL",
     "bus `sourcebus` still declares an explicit neutral conductor"),
    (IEEE13, None, "BUILD.LINDIST3FLOW.EXPLICIT_NEUTRAL",
     "bus `SourceBus` still declares an explicit neutral conductor"),
    (OPENDSS / "test_simple.dss", None, "BUILD.LINDIST3FLOW.EXPLICIT_NEUTRAL",
     "bus `sourcebus` still declares an explicit neutral conductor"),  # wye loads on "4"
    # A ground that the terminal roles count as a phase is not reduced.
    (OPENDSS / "trans_3w_center_tap.dss", None, "BUILD.LINDIST3FLOW.DEVICE_INVALID",
     "load `L3` has invalid channel, connection"),
    (IEEE13, "permissive", "BUILD.LINDIST3FLOW.UNSUPPORTED_COMPONENT",
     "does not yet compile 5 transformer record(s)"),
    (OPENDSS / "case3_balanced.dss", "lower", "BUILD.LINDIST3FLOW.UNSUPPORTED_COMPONENT",
     "does not yet compile 1 untyped object record(s)"),
    (OPENDSS / "case3_lm_models.dss", "lower", "BUILD.LINDIST3FLOW.UNSUPPORTED_COMPONENT",
     "needs a current/exponential approximation"),
    (OPENDSS / "case3_balanced_pv.dss", "permissive", "BUILD.LINDIST3FLOW.PREPARATION_FAILED",
     "neutral Kron reduction failed: IBR `PV1` contains an active neutral leg"),
])
def test_lindist3flow_refusals_of_samples_are_coded(path, policy, code, text):
    with pytest.raises(k.KelvaneDataError) as info:
        if policy is None:
            KM._parse_path(str(path))._to_lindist3flow_opf_instance()
        else:
            lindist3flow(path, policy)
    if policy is None:
        assert info.value.code == code
    else:  # a restoring failure re-states the builder's
        assert info.value.code == "READ.MODULE.INVALID"
        assert f"{code}: " in str(info.value)
    assert text in str(info.value)
