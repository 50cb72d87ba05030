"""GO Challenge 3 from Python: a problem reads as an instance, a problem with
its solution as a solution, and a solution writes back as one document."""

import json

import pytest

from kelvane import _kelvane as k
from shared_data import TESTDATA

KM = k._KvnModule
DATA = TESTDATA / "goc3-json"


def public_problem():
    files = sorted(DATA.glob("*.json")) if DATA.is_dir() else []
    if not files:
        pytest.skip("no public GO Challenge 3 case")
    return files[0]


def all_ones_solution(problem):
    doc = json.loads(problem.read_bytes())
    t = doc["time_series_input"]["general"]["time_periods"]
    net = doc["network"]
    floats = [0.5] * t
    out = {
        "bus": [{"uid": b["uid"], "vm": floats, "va": floats} for b in net["bus"]],
        "shunt": [{"uid": s["uid"], "step": [1] * t} for s in net["shunt"]],
        "simple_dispatchable_device": [
            dict({"uid": d["uid"], "on_status": [1] * t},
                 **{key: floats for key in (
                     "p_on", "q", "p_reg_res_up", "p_reg_res_down", "p_syn_res", "p_nsyn_res",
                     "p_ramp_res_up_online", "p_ramp_res_down_online", "p_ramp_res_up_offline",
                     "p_ramp_res_down_offline", "q_res_up", "q_res_down")})
            for d in net["simple_dispatchable_device"]],
        "ac_line": [{"uid": a["uid"], "on_status": [1] * t} for a in net["ac_line"]],
        "two_winding_transformer": [{"uid": x["uid"], "tm": floats, "ta": floats,
                                     "on_status": [0] * t}
                                    for x in net["two_winding_transformer"]],
        "dc_line": [{"uid": d["uid"], "pdc_fr": floats, "qdc_fr": floats, "qdc_to": floats}
                    for d in net["dc_line"]],
    }
    return {"time_series_output": out}


def test_problem_reads_as_an_instance():
    path = public_problem()
    module = KM._parse_path(str(path), "goc3-json")
    assert module._type_name == "kelvane.AcScucInstance"
    inputs = module._ac_scuc_inputs()
    doc = json.loads(path.read_bytes())
    assert len(inputs.devices) == len(doc["network"]["simple_dispatchable_device"])
    assert len(inputs.interval_durations) == doc["time_series_input"]["general"]["time_periods"]
    codes = [d.code for d in module.diagnostics]
    assert "READ.GOC3.VALUE_INFERRED" in codes


def test_solution_reads_and_writes_back(tmp_path):
    path = public_problem()
    (tmp_path / "problem.json").write_bytes(path.read_bytes())
    (tmp_path / "solution.json").write_text(json.dumps(all_ones_solution(path)))
    module = KM._parse_path(str(tmp_path), "goc3-json")
    assert module._type_name == "kelvane.AcScucSolution"
    assert module._ac_scuc_solution_termination() == "not_reported"
    out = module._emit_memory("goc3-json")["artifacts"]
    assert len(out) == 1
    text = out[0]["data"]
    assert text.endswith(b"}\n") and b'"on_status": [\n          1,' in text
    written = json.loads(text)
    expected = all_ones_solution(path)
    for table, rows in expected["time_series_output"].items():
        assert sorted(r["uid"] for r in written["time_series_output"][table]) == \
            sorted(r["uid"] for r in rows)
    (tmp_path / "solution.json").write_bytes(text)
    again = KM._parse_path(str(tmp_path), "goc3-json")
    assert again._emit_memory("goc3-json")["artifacts"][0]["data"] == text


def test_broken_problem_is_a_coded_error():
    with pytest.raises(k.KelvaneError) as info:
        KM._parse_memory(b'{"network": {"general": {"base_norm_mva": 0}}, '
                         b'"time_series_input": {}, "reliability": {}}', "p.json", "goc3-json")
    assert info.value.code == "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA"
