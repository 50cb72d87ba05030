"""OperatingPointUpdate, NetworkUpdate and CalculationUpdate."""

import math

import pytest

from kelvane import _kelvane as k

OP = k.OperatingPointUpdate
ID = k.ComponentId("load", "7")
MW = k.ActivePower.megawatts(2.0)
MVAR = k.ReactivePower.megavars(1.0)

CONSTRUCTORS = [
    ("set_load_active_power", "(load, p, *, terminal=None)", MW),
    ("set_load_reactive_power", "(load, q, *, terminal=None)", MVAR),
    ("set_generator_active_power", "(generator, p, *, terminal=None)", MW),
    ("set_generator_reactive_power", "(generator, q, *, terminal=None)", MVAR),
    ("set_generator_voltage_magnitude", "(generator, vm_pu)", 1.02),
    ("set_generator_in_service", "(generator, in_service)", False),
    ("set_branch_in_service", "(branch, in_service)", True),
    ("set_transformer_tap_ratio", "(transformer, tap_ratio)", math.nan),
    ("set_transformer_phase_shift", "(transformer, shift_degrees)", -1.0),
    ("set_switch_closed", "(switch, closed)", True),
]


@pytest.mark.parametrize("name,sig,value", CONSTRUCTORS)
def test_operating_point_constructors(name, sig, value):
    ctor = getattr(OP, name)
    assert ctor.__text_signature__ == sig
    target, value_name = [p.strip() for p in sig.strip("()").split(",")[:2]]
    u = ctor(**{target: ID, value_name: value})
    field = name[len("set_"):]
    assert type(u) is OP and u.field == field
    assert repr(u) == f'OperatingPointUpdate(field="{field}")'
    if "terminal" in sig:
        assert ctor(ID, value, terminal="").field == field
        assert ctor(ID, value, terminal=None).field == field
        with pytest.raises(TypeError):
            ctor(ID, value, terminal=2)
    else:
        with pytest.raises(TypeError, match="unexpected keyword argument 'terminal'"):
            ctor(ID, value, terminal="1")
    # The target must be a ComponentId, not its texts.
    with pytest.raises(TypeError) as info:
        ctor("load/7", value)
    assert info.value.__notes__ == [f"while processing '{target}'"]


def test_value_arguments_are_checked_by_class():
    for bad, name in [(k.ReactivePower.vars(1.0), "p"), (1.0, "p")]:
        with pytest.raises(TypeError) as info:
            OP.set_load_active_power(ID, bad)
        assert info.value.__notes__ == [f"while processing '{name}'"]
    with pytest.raises(TypeError):
        OP.set_load_reactive_power(ID, MW)
    with pytest.raises(TypeError):
        k.NetworkUpdate.set_branch_thermal_rating(ID, MW)
    with pytest.raises(TypeError):
        OP.set_switch_closed(ID, 1)
    with pytest.raises(TypeError):
        OP.set_branch_in_service(ID, None)
    with pytest.raises(OverflowError) as info:
        OP.set_transformer_tap_ratio(ID, 10 ** 400)
    assert info.value.__notes__ == ["while processing 'tap_ratio'"]
    with pytest.raises(TypeError):
        OP.set_generator_voltage_magnitude(ID, "1.0")
    # The first failing argument is reported: target before value.
    with pytest.raises(TypeError) as info:
        OP.set_load_active_power(None, None)
    assert info.value.__notes__ == ["while processing 'load'"]


def test_network_and_calculation_updates():
    nu = k.NetworkUpdate.set_branch_thermal_rating(k.ComponentId("branch", "1"),
                                                   k.ApparentPower.volt_amperes(-5.0),
                                                   terminal="from")
    assert nu.field == "branch_thermal_rating"
    assert repr(nu) == 'NetworkUpdate(field="branch_thermal_rating")'
    c = k.CalculationUpdate(nu)
    assert c.data_role == "network" and repr(c) == 'CalculationUpdate(data_role="network")'
    c = k.CalculationUpdate(update=OP.set_switch_closed(ID, False))
    assert c.data_role == "operating_point"
    for bad in (ID, c, None):
        with pytest.raises(TypeError, match="^CalculationUpdate takes an OperatingPointUpdate "
                                            "or NetworkUpdate$"):
            k.CalculationUpdate(bad)
    with pytest.raises(TypeError, match="cannot create 'kelvane._kelvane.OperatingPointUpdate'"):
        OP()
    a, b = OP.set_switch_closed(ID, True), OP.set_switch_closed(ID, True)
    assert a != b and len({a, b}) == 2
    with pytest.raises(AttributeError):
        a.field = "x"


def test_report_of_a_batch(testing):
    rep = testing("batch_report")
    assert len(rep) == 2 and rep and rep.connectivity_changed is True
    assert repr(rep) == "UpdateReport(changes=2, connectivity_changed=true)"
    first, second = rep.changes
    assert repr(first) == ('UpdateChange(component_id="load/a\\"b", field="load_active_power", '
                           'terminal=Some("2"))')
    assert first.component_id == k.ComponentId("load", 'a"b')
    assert (second.field, second.terminal) == ("branch_thermal_rating", None)
    assert rep.changes[0] is not first and rep.changes[0].component_id == first.component_id
