"""Read-only unit-commitment views over C++-built records."""

import math

import pytest

from kelvane import _kelvane as k


@pytest.fixture
def views(testing):
    return testing("scuc_views")


def test_input_views(views):
    inputs = views[0]
    assert inputs.interval_durations == (1.0, 0.5)
    devices = inputs.devices
    assert type(devices) is tuple and devices[0] is not inputs.devices[0]
    gen, load, _ = devices
    assert (gen.kind, load.kind) == ("producer", "consumer")
    assert gen.id == k.ComponentId("generator", "g1") and gen.id is not gen.id
    assert gen.startup_cost_adjustments == () and gen.energy_upper_bounds == ()
    limit, = gen.startup_limits
    assert limit.maximum_startups == 2 ** 64 - 1
    assert gen.reserve_limits.ramping_down_offline == math.inf
    assert len(gen.periods) == len(inputs.interval_durations)
    period = gen.periods[0]
    assert (period.on_status_min, period.on_status_max) == (False, True)
    block, = period.energy_cost_blocks
    assert (block.marginal_cost, block.block_size) == (12.5, 100.0)
    assert math.isnan(period.reserve_costs.reactive_down)
    shunt, = inputs.shunts
    assert (shunt.step_min, shunt.step_max, shunt.initial_step) == (-2, 3, 0)
    zone, = inputs.active_reserve_zones
    assert zone.buses == (k.ComponentId("bus", "1"), k.ComponentId("bus", "2"))
    assert zone.ramping_up_requirement == ()
    assert inputs.contingencies[0].components == (k.ComponentId("branch", "7"),)
    assert inputs.violation_costs.energy_requirement == 1e4
    assert inputs.reactive_reserve_zones == () and inputs.transformer_controls == ()


FORMS = ["reactive_power_at_zero_active_power", "slope", "reactive_power_at_zero_active_power_min",
         "reactive_power_at_zero_active_power_max", "slope_min", "slope_max"]


def test_reactive_capability_forms(views):
    lin, bounded, none = (d.reactive_capability for d in views[0].devices)
    assert (lin.kind, bounded.kind, none.kind) == ("linear", "bounded", "none")
    assert [getattr(none, f) for f in FORMS] == [None] * 6
    assert [getattr(lin, f) for f in FORMS] == [-5.0, 0.25, None, None, None, None]
    assert [getattr(bounded, f) for f in FORMS] == [None, None, -1.0, 1.0, -0.5, 0.5]


def test_output_views(views):
    _, net, dev, res = views
    assert net.bus_vm == ((1.0, 1.01, 0.99), (1.0, 1.02, 0.98))
    assert net.ac_line_on_status == ((True, False), (True, True))
    assert net.shunt_step == ((-1,), (2,)) and net.transformer_tm == ()
    assert net.dc_line_pdc_fr == ((), ())
    assert dev.on_status == ((True, False), (False, True))
    assert all(type(v) is bool for row in dev.on_status for v in row)
    assert dev.p_on == ((10.0, 0.0), (0.0, 5.0)) and dev.p_on is not dev.p_on
    assert dev.q_res_down == ()
    assert (res.max_active_power_mismatch, res.max_reactive_power_mismatch) == (1e-6, None)


def test_views_are_frozen_snapshots(views):
    inputs = views[0]
    for cls in (k.ScucInputs, k.ScucDevice, k.Residuals, k.ScucDeviceOutputs):
        with pytest.raises(TypeError, match=f"cannot create 'kelvane._kelvane.{cls.__name__}'"):
            cls()
    with pytest.raises(AttributeError):
        inputs.devices = ()
    del views
    assert inputs.devices[0].periods[1].energy_cost_blocks[0].block_size == 100.0
