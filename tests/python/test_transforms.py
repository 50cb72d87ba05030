import json
from pathlib import Path

import pytest

import kelvane._kelvane as k

KM = k._KvnModule
DATA = Path(__file__).resolve().parents[2] / ".." / "shared" / "testdata"


def _path(*parts):
    p = DATA.joinpath(*parts)
    if not p.exists():
        pytest.skip(f"test data {p} absent")
    return str(p)


FEEDER = (
    "Clear\nNew Circuit.f basekv=12.47 bus1=src\n"
    "New Linecode.lc nphases=3 rmatrix=(0.1 | 0.04 0.1 | 0.04 0.04 0.1) "
    "xmatrix=(0.3 | 0.1 0.3 | 0.1 0.1 0.3) units=km\n"
    "New Line.l1 bus1=src.1.2.3 bus2=b1.1.2.3 linecode=lc length=2 units=km\n"
    "New Load.d1 bus1=b1.1.2.3 phases=3 kw=300 kvar=90 model=1\n"
)


def feeder(extra=""):
    return KM._parse_memory((FEEDER + extra).encode(), "f.dss", "dss")


def test_instance_builders_on_a_matpower_case():
    m = KM._parse_path(_path("matpower", "case14.m"))
    dc = m._to_dc_pf_instance()
    assert dc._type_name == "kelvane.DcPfInstance"
    assert m._type_name == "kelvane.BalancedNetwork"
    assert repr(m).endswith("history=0)") and repr(dc).endswith("history=1)")
    # Two builds are independent modules with the same identity.
    again = m._to_dc_pf_instance()
    assert again is not dc and again._type_name == "kelvane.DcPfInstance"
    with pytest.raises(k.KelvaneError) as e:
        dc._to_ac_opf_instance()
    assert e.value.code == "REQUEST.MODULE.WRONG_MODEL_KIND"
    assert "to_ac_opf_instance requires kelvane.BalancedNetwork; " \
        "the module contains kelvane.DcPfInstance" in str(e.value)
    with pytest.raises(k.KelvaneError, match="to_lindist3flow_pf_instance requires "
                       "kelvane.MulticonductorNetwork"):
        m._to_lindist3flow_pf_instance()


def test_readiness_json_and_lowering():
    m = feeder()
    report = json.loads(m.lowering_readiness_json())
    assert report["ready"] is True
    assert report["convention"] == "fortescue_power_invariant"
    assert report["base_mva"] == 100.0
    assert json.loads(m.lowering_readiness_json(base_mva=float("nan")))["base_mva"] is None
    assert '"base_mva":250.0' in m.lowering_readiness_json(250)

    lowered = m.lower_to_balanced()
    assert lowered._type_name == "kelvane.BalancedNetwork"
    assert m._type_name == "kelvane.MulticonductorNetwork"
    net = lowered.as_balanced_network()
    assert net.n_buses == 2
    assert [b["id"] for b in net.buses] == [1, 2]
    assert net.buses[0]["kind"] == "REF"
    assert net.buses[1]["base_kv"] == pytest.approx(12.47)
    stored = json.loads(lowered._serialize_memory()["artifacts"][0]["data"])
    entry = stored["history"][-1]
    assert (entry["id"], entry["name"]) == ("multiconductor-to-balanced", "to_balanced")
    assert entry["parameters"]["convention"] == "fortescue_power_invariant"
    assert "balanced power base: 100 MVA" in entry["assumptions"]

    with pytest.raises(TypeError):
        m.lower_to_balanced(base_mva="big")


def test_lowering_refusal_carries_every_finding():
    # A single-phase lateral: the bus and line errors; the load is fine.
    # (Its own one-phase code: OpenDSS refuses a phase change on the
    # three-phase matrix code.)
    m = feeder("New Linecode.lc1 nphases=1 rmatrix=(0.1) xmatrix=(0.3) units=km\n"
               "New Line.l2 bus1=b1.1 bus2=b2.1 linecode=lc1 length=1 phases=1\n")
    report = json.loads(m.lowering_readiness_json())
    assert report["ready"] is False
    with pytest.raises(k.KelvaneDataError) as e:
        m.lower_to_balanced()
    diags = e.value.diagnostics
    assert [list(d) for d in diags] == [["code", "message", "severity", "target"]] * len(diags)
    assert diags == report["diagnostics"]
    first_error = next(d for d in diags if d["severity"] == "error")
    assert e.value.code == first_error["code"]
    assert str(e.value) == first_error["message"]
    assert m._type_name == "kelvane.MulticonductorNetwork"


def test_refusal_names_the_error_not_the_remark():
    # A grounded conductor asks for the Kron remark, which comes first; the
    # untyped relay is the error that names the refusal.
    m = feeder("New Load.d2 bus1=b1.1.0 phases=1 kw=10\n"
               "New Relay.r1 monitoredobj=Line.l1\n")
    with pytest.raises(k.KelvaneDataError) as e:
        m.lower_to_balanced()
    diags = e.value.diagnostics
    assert diags[0]["severity"] == "remark"
    assert diags[0]["code"] == "TRANSFORM.MULTI_TO_BALANCED.KRON_REDUCTION_REQUIRED"
    assert diags[-1]["code"] == e.value.code == "TRANSFORM.MULTI_TO_BALANCED.UNSUPPORTED_OBJECT"
    assert str(e.value) == diags[-1]["message"]


def test_lowering_a_balanced_module_is_a_kind_error():
    m = KM._parse_path(_path("matpower", "case14.m"))
    with pytest.raises(k.KelvaneError) as e:
        m.lower_to_balanced()
    assert type(e.value) is k.KelvaneError
    assert e.value.code == "TRANSFORM.MULTI_TO_BALANCED.WRONG_MODEL_KIND"
    assert not hasattr(e.value, "diagnostics")
    with pytest.raises(k.KelvaneError):
        m.lowering_readiness_json()


def test_instances_hand_out_the_network_they_state():
    m = KM._parse_path(_path("matpower", "case14.m"))
    net = m._to_dc_opf_instance()._balanced_calculation_network()
    assert len(net.buses) == 14 and len(net.loads) == len(m.as_balanced_network().loads)
    mc = feeder()._to_mc_ac_pf_instance()
    assert type(mc._multiconductor_calculation_network()).__name__ == "_MulticonductorNetwork"
    with pytest.raises(TypeError, match="does not contain a multiconductor calculation"):
        m._to_dc_pf_instance()._multiconductor_calculation_network()
