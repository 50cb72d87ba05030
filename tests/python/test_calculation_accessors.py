"""`_KvnModule` readers of calculation values: refusals by value kind."""

import pytest

from handle_cases import CASE9
from kelvane import _kelvane as k

KM = k._KvnModule


@pytest.fixture
def case9():
    return KM._parse_path(str(CASE9))


SCUC_SOLUTION = ["_ac_scuc_solution_termination", "_ac_scuc_solution_residuals",
                 "_ac_scuc_solution_producer", "_ac_scuc_solution_network_outputs",
                 "_ac_scuc_solution_device_outputs", "_ac_scuc_solution_objective"]


def refusal(call):
    with pytest.raises(TypeError) as info:
        call()
    assert not hasattr(info.value, "code")
    return str(info.value)


def test_refusals_name_the_value(case9):
    series = KM._from_time_series([case9], [("t0", None)])
    for module, name in [(case9, "kelvane.BalancedNetwork"),
                         (series, "kelvane.TimeSeries<kelvane.BalancedNetwork>")]:
        for method in SCUC_SOLUTION:
            assert refusal(getattr(module, method)) == (
                f"{name} is not an AC security constrained unit commitment solution")
        assert refusal(module._ac_scuc_inputs) == (
            f"{name} is not an AC security constrained unit commitment instance")
        assert refusal(module._calculation_solution_instance) == (
            f"{name} is not a calculation solution")
    assert refusal(case9._lindist3flow_metadata) == "expected a LinDist3Flow calculation"
    assert refusal(case9._lindist3flow_limit_checks) == (
        "expected a fixed-dispatch LinDist3Flow solution")
    assert refusal(case9._lindist3flow_solution_objective) == "expected a LinDist3Flow OPF solution"
    assert refusal(case9._lindist3flow_solution_termination) == "expected a LinDist3Flow solution"
    assert refusal(lambda: case9._lindist3flow_solution_values("line_active_power")) == (
        "expected a LinDist3Flow solution")


def test_quantity_must_be_text(case9):
    with pytest.raises(TypeError, match="quantity"):
        case9._lindist3flow_solution_values(3)

