"""Calculation values written to grid formats: every instance kind built from
public cases goes through every grid target as the network it holds, with
one note saying what the target leaves out; the collections are refused."""

import json
import pathlib

import pytest

from kelvane import _kelvane as k
from shared_data import TESTDATA  # noqa: E402

KM = k._KvnModule
ROOT = pathlib.Path(__file__).resolve().parents[2]
DATA = TESTDATA

# Target, the declared name the written case reads back under (None: the
# output is not read back here).
TRANSMISSION_TARGETS = [
    ("matpower", "matpower"), ("powermodels-json", "powermodels-json"),
    ("egret-json", "egret-json"), ("psse", "psse"), ("psse34", "psse34"),
    ("psse35", "psse35"), ("psse-rawx", "psse-rawx"), ("powerworld", "powerworld"),
    ("pandapower-json", "pandapower-json"), ("pslf", "pslf"), ("vexil-json", "vexil-json"),
    ("xiidm", "xiidm"), ("jiidm", "jiidm"), ("ucte", "ucte"), ("pypsa", "pypsa-csv"),
    ("cgmes", "cgmes"), ("gridfm", None),
]
DISTRIBUTION_TARGETS = [
    ("dss", "dss"), ("pmd-json", "pmd-json"), ("bmopf-json", "bmopf-json"),
    ("bmopf-json@0.1.0", "bmopf-json"), ("bmopf-json@0.2.0", "bmopf-json"),
]

FEEDER = (
    "Clear\nNew Circuit.f basekv=12.47 bus1=src\n"
    "New Linecode.lc nphases=3 rmatrix=(0.1 | 0.04 0.1 | 0.04 0.04 0.1) "
    "xmatrix=(0.3 | 0.1 0.3 | 0.1 0.1 0.3) units=km\n"
    "New Line.l1 bus1=src.1.2.3 bus2=b1.1.2.3 linecode=lc length=2 units=km\n"
    "New Load.d1 bus1=b1.1.2.3 phases=3 kw=300 kvar=90 model=1\n"
)


def _data(*parts):
    p = DATA.joinpath(*parts)
    if not p.exists():
        pytest.skip(f"test data {p} absent")
    return p


def note_of(out):
    return [(d.code, d.message) for d in out["diagnostics"]
            if d.code.split(".")[1] in ("CALCULATION", "SOLUTION", "RELAXATION")]


def read_back(module, target, declared, tmp_path):
    """The written case read again: a folder of tables as the folder, the
    script of a folder as that file."""
    out = module._emit_memory(target)
    if out["layout"] == "directory":
        folder = tmp_path / f"{target}-{len(list(tmp_path.iterdir()))}"
        module._emit_path(target, str(folder))
        if declared is None:
            return out, None
        scripts = sorted(folder.rglob("*.dss"))
        return out, KM._parse_path(str(scripts[0] if scripts else folder), declared)
    (artifact,) = out["artifacts"]
    return out, KM._parse_memory(artifact["data"], "case", declared)


def balanced_instances(path):
    case = KM._parse_path(str(path))
    return case, [case._to_dc_pf_instance(), case._to_ac_pf_instance(),
                  case._to_dc_opf_instance(), case._to_ac_opf_instance()]


@pytest.mark.parametrize("target,declared", TRANSMISSION_TARGETS)
def test_balanced_instances_write_their_network(target, declared, tmp_path):
    case, instances = balanced_instances(_data("matpower", "case14.m"))
    buses = len(case.as_balanced_network().buses)
    for instance in instances:
        out, back = read_back(instance, target, declared, tmp_path)
        assert out["fidelity"] == "canonical"
        assert note_of(out) == [(
            "EMIT.CALCULATION.DATA_OMITTED",
            f"{target} represents a grid case, not the complete {instance._type_name}; "
            "emitted its electrical network")]
        if back is not None:
            assert len(back.as_balanced_network().buses) == buses, instance._type_name


def commitment_problem():
    files = sorted(_data("goc3-json").glob("*.json"))
    if not files:
        pytest.skip("no public GO Challenge 3 case")
    return KM._parse_path(str(files[0]), "goc3-json")


def test_commitment_instance_writes_its_network_except_as_its_own_format(tmp_path):
    instance = commitment_problem().sever_source()
    assert instance._type_name == "kelvane.AcScucInstance"
    buses = len(instance._balanced_calculation_network().buses)
    for target, declared in [("matpower", "matpower"), ("psse35", "psse35"),
                             ("pandapower-json", "pandapower-json")]:
        out, back = read_back(instance, target, declared, tmp_path)
        assert note_of(out) == [(
            "EMIT.CALCULATION.DATA_OMITTED",
            f"{target} represents a grid case, not the complete kelvane.AcScucInstance; "
            "emitted its electrical network")]
        assert len(back.as_balanced_network().buses) == buses
    with pytest.raises(k.KelvaneError) as info:
        instance._emit_memory("goc3")
    assert info.value.code == "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE"
    assert str(info.value).endswith(": a kelvane.AcScucInstance module cannot be emitted as "
                                    "goc3; serialize writes Kelvane IR")


def test_commitment_solution_writes_its_network_or_its_own_document(tmp_path):
    from test_goc3 import all_ones_solution, public_problem
    path = public_problem()
    (tmp_path / "problem.json").write_bytes(path.read_bytes())
    (tmp_path / "solution.json").write_text(json.dumps(all_ones_solution(path)))
    solved = KM._parse_path(str(tmp_path), "goc3-json")
    assert solved._type_name == "kelvane.AcScucSolution"
    out = solved._emit_memory("matpower")
    assert note_of(out) == [(
        "EMIT.SOLUTION.DATA_OMITTED",
        "matpower cannot represent every kelvane.AcScucSolution result; emitted the network "
        "values it supports, while Kelvane IR retains the complete solution")]
    own = solved._emit_memory("goc3")
    (artifact,) = own["artifacts"]
    assert own["fidelity"] == "canonical" and not note_of(own)
    assert "time_series_output" in json.loads(artifact["data"])


def distribution_instances(module):
    return [module._to_mc_ac_pf_instance(), module._to_mc_ac_opf_instance()]


@pytest.mark.parametrize("source", ["feeder", "case3_unbalanced.dss", "ieee13_feeder.dss"])
def test_distribution_instances_write_their_network(source, tmp_path):
    if source == "feeder":
        module = KM._parse_memory(FEEDER.encode(), "f.dss", "dss")
    else:
        module = KM._parse_path(str(_data("opendss", source)))
    buses = module._to_mc_ac_pf_instance()._multiconductor_calculation_network().n_buses()
    for instance in distribution_instances(module):
        for target, declared in DISTRIBUTION_TARGETS:
            out, back = read_back(instance, target, declared, tmp_path)
            assert out["fidelity"] == "canonical"
            assert note_of(out) == [(
                "EMIT.CALCULATION.DATA_OMITTED",
                f"{target} represents a grid case, not the complete {instance._type_name}; "
                "emitted its electrical network")], (instance._type_name, target)
            assert back.as_multiconductor_network().n_buses() == buses
        # A transmission name is no distribution target.
        with pytest.raises(k.KelvaneError) as info:
            instance._emit_memory("matpower")
        assert info.value.code == "REQUEST.EMIT.UNKNOWN_FORMAT"


def test_collections_are_refused_with_their_type_name():
    case = KM._parse_path(str(_data("matpower", "case14.m")))
    series = KM._from_time_series([case], [("t0", None)])
    with pytest.raises(k.KelvaneError) as info:
        series._emit_memory("matpower")
    assert info.value.code == "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE"
    assert str(info.value).endswith(f": a {series._type_name} module cannot be emitted as "
                                    "matpower; serialize writes Kelvane IR")
    with pytest.raises(k.KelvaneError) as info:
        series._emit_memory("kvn")
    assert info.value.code == "REQUEST.EMIT.UNKNOWN_FORMAT"
