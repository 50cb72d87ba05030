"""Storing AC unit-commitment instances and solutions as Kelvane IR documents:
the public GO Challenge 3 problem, with and without a solution, restores with
the same bytes on both roads and shows the same views."""

import json
import math

import pytest

from kelvane import _kelvane as k
from test_goc3 import all_ones_solution
from test_stored_calculation import assert_round_trip
from test_stored_module import TESTDATA, stored

KM = k._KvnModule


def public_problem():
    files = sorted((TESTDATA / "goc3-json").glob("*.json"))
    if not files:
        pytest.skip("no public GO Challenge 3 case")
    return files[0]


def same(a, b):
    """Equal views, NaN equal to NaN."""
    if isinstance(a, float) and isinstance(b, float):
        return a == b or (math.isnan(a) and math.isnan(b))
    if isinstance(a, tuple):
        return type(b) is tuple and len(a) == len(b) and all(map(same, a, b))
    if type(a).__module__ == "kelvane._kelvane" and hasattr(a, "__class__"):
        names = [n for n in dir(a) if not n.startswith("_")]
        return type(a) is type(b) and all(same(getattr(a, n), getattr(b, n)) for n in names)
    return a == b


def test_problem_restores_with_the_same_bytes_and_views():
    module = KM._parse_path(str(public_problem()), "goc3-json")
    assert module._type_name == "kelvane.AcScucInstance"
    assert_round_trip(module)
    back = KM._deserialize_memory(stored(module))
    assert same(module._ac_scuc_inputs(), back._ac_scuc_inputs())


def test_solution_restores_with_the_same_bytes_and_views(tmp_path):
    problem = public_problem()
    (tmp_path / "problem.json").write_bytes(problem.read_bytes())
    (tmp_path / "solution.json").write_text(json.dumps(all_ones_solution(problem)))
    module = KM._parse_path(str(tmp_path), "goc3-json")
    assert module._type_name == "kelvane.AcScucSolution"
    assert_round_trip(module)
    data = stored(module)
    assert b'"objective"' not in data
    back = KM._deserialize_memory(data)
    for view in ("_ac_scuc_solution_termination", "_ac_scuc_solution_residuals",
                 "_ac_scuc_solution_producer", "_ac_scuc_solution_network_outputs",
                 "_ac_scuc_solution_device_outputs", "_ac_scuc_solution_objective"):
        assert same(getattr(module, view)(), getattr(back, view)()), view
    # The solution is emitted to its own format alike after the round trip.
    assert back._emit_memory("goc3-json")["artifacts"][0]["data"] == \
        module._emit_memory("goc3-json")["artifacts"][0]["data"]
