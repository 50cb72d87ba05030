"""Hostile arguments to the value-class constructors: the first failing
argument is reported, with the conversion's own exception and a note naming
the argument."""

import pytest

from kelvane import _kelvane as k

ID = k.ComponentId("load", "1")
OP = k.OperatingPointUpdate

CASES = [
    # A type error outranks an invalid identity in the other argument.
    (lambda: k.ComponentId(1, ""), TypeError, "component_type"),
    (lambda: k.ComponentId("bus", None), TypeError, "local_id"),
    (lambda: k.ComponentId("bus", "\udcff"), UnicodeEncodeError, "local_id"),
    (lambda: k.ActivePower.watts("5"), TypeError, "value"),
    (lambda: k.ReactivePower.megavars(None), TypeError, "value"),
    (lambda: k.ApparentPower.volt_amperes(10 ** 400), OverflowError, "value"),
    (lambda: OP.set_load_active_power(ID, k.ActivePower.watts(1.0), terminal=b"2"), TypeError,
     "terminal"),
    (lambda: OP.set_generator_in_service(ID, 0), TypeError, "in_service"),
    (lambda: OP.set_transformer_phase_shift(ID, [1.0]), TypeError, "shift_degrees"),
    (lambda: k.NetworkUpdate.set_branch_thermal_rating(ID, None), TypeError, "rating"),
]


@pytest.mark.parametrize("call,exc,name", CASES)
def test_first_failing_argument_is_named(call, exc, name):
    with pytest.raises(exc) as info:
        call()
    assert info.value.__notes__ == [f"while processing '{name}'"]


def test_nan_and_extremes_are_values_not_errors():
    assert repr(k.ActivePower.megawatts(float("nan"))) == "ActivePower.megawatts(NaN)"
    assert k.ActivePower.watts(-1.0).value == -1.0
    assert k.ApparentPower.volt_amperes(10 ** 300).value == 1e300
    assert OP.set_transformer_tap_ratio(ID, 0.0).field == "transformer_tap_ratio"
