"""`_apply_updates`, `_apply_collection_updates` and `_apply_bus_load_active_power`
on MATPOWER cases: reports, history, atomicity and refusals."""

import json
import math

import pytest

from handle_cases import ROOT
from kelvane import _kelvane as k

KM = k._KvnModule
OP = k.OperatingPointUpdate
NU = k.NetworkUpdate
CU = k.CalculationUpdate
EDGE = ROOT.parent / "shared" / "testdata" / "matpower-edge"
MW = k.ActivePower.megawatts


def case(name="case5_sw.m"):
    path = EDGE / name
    if not path.exists():
        pytest.skip(f"{name} not present")
    return KM._parse_path(str(path))


def cid(kind, local):
    return k.ComponentId(kind, local)


def stored(module):
    return json.loads(module._serialize_memory()["artifacts"][0]["data"])


def snapshot(module):
    """Everything a failed call must leave as it was: the stored document, or
    for values the store does not take, the entries of a series and the
    printable form (which counts history entries)."""
    try:
        return module._serialize_memory()["artifacts"][0]["data"], repr(module)
    except k.KelvaneError:
        pass
    if module._type_name.startswith("kelvane.TimeSeries"):
        return [snapshot(module._time_series_get(i)) for i in range(module._time_series_len())], \
            repr(module)
    if module._type_name.startswith("kelvane.ScenarioSet"):
        return [snapshot(module._scenario_get(s)) for s, _ in module._scenario_entries()], \
            repr(module)
    try:
        net = module._balanced_calculation_network()
    except NotImplementedError:
        return repr(module)
    return [sorted(map(str, r.items())) for r in net.loads], repr(module)


def history_len(module):
    return int(repr(module).rsplit("history=", 1)[1].rstrip(")"))


def uids(module, table):
    return [row["uid"] for row in getattr(module.as_balanced_network(), table)]


def load_p(module, uid):
    (row,) = [r for r in module.as_balanced_network().loads if r["uid"] == uid]
    return row["p"]


def assert_refused(module, call, exc, match, code=None):
    before = snapshot(module)
    with pytest.raises(exc, match=match) as info:
        call()
    if code is not None:
        assert info.value.code == code
    assert snapshot(module) == before


def test_batch_reports_and_records_history():
    m = case()
    load = uids(m, "loads")[0]
    other = m._copy()
    report = m._apply_updates([OP.set_load_active_power(cid("load", load), MW(12.5)),
                               OP.set_load_reactive_power(cid("load", load),
                                                          k.ReactivePower.vars(0.0))])
    assert [(c.component_id.local_id, c.field, c.terminal) for c in report.changes] == [
        (load, "load_active_power", None), (load, "load_reactive_power", None)]
    assert report.connectivity_changed is False
    assert load_p(m, load) == 12.5
    assert load_p(other, load) != 12.5  # the copy is another holder
    doc = stored(m)
    entry = doc["history"][-1]
    assert (entry["id"], entry["kind"], entry["name"]) == ("apply-updates", "edit", "apply_updates")
    params = entry["parameters"]
    assert params["connectivity_changed"] is False
    assert params["updates"][0] == {"load_active_power": {
        "load": {"component_type": "load", "local_id": load},
        "p": {"unit": "megawatts", "value": 12.5}, "terminal": None}}
    assert params["changes"][0] == {"component_id": {"component_type": "load", "local_id": load},
                                    "field": "load_active_power"}
    assert doc["producer"] == {"name": "kelvane", "version": "0.11.5"}
    assert m._emit_memory("matpower")["fidelity"] == "canonical"

    # Unchanged: no entry, no id consumed; then the next change is "-2".
    same = m._apply_updates([OP.set_load_active_power(cid("load", load), MW(12.5))])
    assert not same.changes and len(stored(m)["history"]) == len(doc["history"])
    m._apply_updates([NU.set_branch_thermal_rating(cid("branch", uids(m, "branches")[0]),
                                                   k.ApparentPower.megavolt_amperes(99.0))])
    assert stored(m)["history"][-1]["id"] == "apply-updates-2"


def test_unchanged_batch_keeps_records_and_retained_source():
    m = case()
    gen = uids(m, "generators")[0]
    vg = m.as_balanced_network().generators[0]["vg"]
    before = stored(m)
    report = m._apply_updates([OP.set_generator_voltage_magnitude(cid("generator", gen), vg)])
    assert not report and report.connectivity_changed is False
    assert stored(m) == before
    assert m._emit_memory("matpower")["fidelity"] != "canonical"


def test_empty_batches_touch_nothing():
    m = case()
    before = snapshot(m)
    for empty in ([], (), iter([])):
        report = m._apply_updates(empty)
        assert list(report.changes) == [] and report.connectivity_changed is False
    assert snapshot(m) == before


@pytest.mark.parametrize("updates,message", [
    (5, "updates must be an iterable of typed updates"),
    ("ab", "typed updates must be OperatingPointUpdate, NetworkUpdate, or CalculationUpdate"),
    ([OP.set_switch_closed(cid("switch", "s"), True),
      NU.set_branch_thermal_rating(cid("branch", "b"), k.ApparentPower.volt_amperes(1.0))],
     "one update batch cannot mix update classes"),
    ([CU(NU.set_branch_thermal_rating(cid("branch", "b"), k.ApparentPower.volt_amperes(1.0)))],
     "CalculationUpdate cannot be applied to kelvane.BalancedNetwork"),
])
def test_extraction_and_kind_refusals(updates, message):
    m = case()
    assert_refused(m, lambda: m._apply_updates(updates), TypeError, message)


def test_iteration_errors_and_reentry_propagate():
    m = case()
    load = uids(m, "loads")[0]

    def failing():
        yield OP.set_load_active_power(cid("load", load), MW(1.0))
        raise KeyError("boom")

    assert_refused(m, lambda: m._apply_updates(failing()), KeyError, "boom")

    def reentrant():
        m._apply_updates([])
        yield OP.set_load_active_power(cid("load", load), MW(1.0))

    assert_refused(m, lambda: m._apply_updates(reentrant()), RuntimeError, "Already borrowed")


def test_failing_batches_change_nothing():
    m = case()
    loads, branches = uids(m, "loads"), uids(m, "branches")
    L = lambda uid: cid("load", uid)  # noqa: E731
    cases = [
        ([OP.set_load_active_power(L(loads[0]), MW(1.0)),
          OP.set_load_active_power(L("nope"), MW(1.0))],
         "VALIDATE.UPDATE.COMPONENT_UNKNOWN", "the target contains no component `load/nope`"),
        ([OP.set_load_active_power(L(loads[0]), MW(1.0)),
          OP.set_load_active_power(L(loads[0]), MW(1.0))],
         "VALIDATE.UPDATE.DUPLICATE_FIELD",
         f"the batch assigns load/{loads[0]} LoadActivePower more than once"),
        ([OP.set_load_active_power(L("loads:0"), MW(1.0))], "VALIDATE.UPDATE.STABLE_ID_REQUIRED",
         "`loads:0` is a table row spelling"),
        ([OP.set_load_active_power(L(loads[0]), MW(1.0), terminal="")],
         "VALIDATE.UPDATE.FIELD_UNSUPPORTED",
         "a balanced load active power update does not name a terminal"),
        ([OP.set_load_active_power(L(loads[0]), MW(math.nan))], "VALIDATE.UPDATE.VALUE_INVALID",
         "active power must be finite"),
        ([OP.set_transformer_tap_ratio(cid("transformer", branches[0]), 1.0)],
         "VALIDATE.UPDATE.COMPONENT_UNKNOWN", "the target contains no transformer"),
        ([OP.set_generator_voltage_magnitude(cid("load", "x"), 0.0)],
         "VALIDATE.UPDATE.VALUE_INVALID", "generator voltage magnitude must be greater than zero"),
    ]
    for batch, code, message in cases:
        assert_refused(m, lambda: m._apply_updates(batch), k.KelvaneDataError, message, code)


def test_service_changes_and_connectivity():
    m = case()
    BR = lambda uid: cid("branch", uid)  # noqa: E731
    ends = {r["uid"]: (r["from_id"], r["to_id"]) for r in m.as_balanced_network().branches}
    twins = [u for u, e in ends.items() if list(ends.values()).count(e) > 1]
    to_ten = [u for u, e in ends.items() if 10 in e]
    assert len(twins) == 2 and len(to_ten) == 2
    # One of two parallel branches, or one of bus 10's two links: no regroup.
    for uid in (twins[0], to_ten[0]):
        r = m._copy()._apply_updates([OP.set_branch_in_service(BR(uid), False)])
        assert [c.field for c in r.changes] == ["branch_in_service"]
        assert r.connectivity_changed is False
    # Both links of bus 10 out: it leaves its group; back in: it rejoins.
    r = m._apply_updates([OP.set_branch_in_service(BR(u), False) for u in to_ten])
    assert r.connectivity_changed is True
    assert stored(m)["history"][-1]["parameters"]["connectivity_changed"] is True
    back = m._apply_updates([OP.set_branch_in_service(BR(u), True) for u in to_ten])
    assert back.connectivity_changed is True
    # Set points and generator service never regroup.
    gens = uids(m, "generators")
    r = m._apply_updates([OP.set_generator_in_service(cid("generator", gens[-1]), False),
                          OP.set_generator_active_power(cid("generator", gens[0]), MW(1.0))])
    assert len(r.changes) == 2 and r.connectivity_changed is False
    assert_refused(m, lambda: m._apply_updates([OP.set_switch_closed(cid("switch", "s"), False)]),
                   k.KelvaneDataError, "the target contains no component `switch/s`",
                   "VALIDATE.UPDATE.COMPONENT_UNKNOWN")


def test_tap_compared_as_stored_and_unchanged_fields_not_listed():
    m = case()
    net = m.as_balanced_network()
    xf = next(b for b in net.branches if b["tap"] != 0.0 or b["shift"] != 0.0)
    r = m._apply_updates([OP.set_transformer_tap_ratio(cid("transformer", xf["uid"]), xf["tap"]),
                          OP.set_branch_in_service(cid("branch", xf["uid"]), xf["in_service"]),
                          OP.set_transformer_phase_shift(cid("transformer", xf["uid"]), 400.0)])
    assert [c.field for c in r.changes] == ["transformer_phase_shift"]


def test_collection_entry_updates():
    m = case()
    load = uids(m, "loads")[0]
    series = KM._from_time_series([m, m, m], [("a", None), ("b", None), ("c", None)])
    batch = [OP.set_load_active_power(cid("load", load), MW(3.25))]
    assert_refused(series, lambda: series._apply_collection_updates(batch), TypeError,
                   "a collection entry update requires a time index or scenario ID")
    assert_refused(series, lambda: series._apply_collection_updates(batch, time_index=3),
                   ValueError, "time series index out of range")
    assert_refused(series, lambda: series._apply_collection_updates(batch, time_index=0,
                                                                    scenario_id="x"),
                   TypeError, "the selected value is not a ScenarioSet")
    assert_refused(series, lambda: series._apply_updates(batch), TypeError,
                   r"OperatingPointUpdate cannot be applied to kelvane\.TimeSeries<")
    assert not series._apply_collection_updates([], time_index=9)
    report = series._apply_collection_updates(batch, time_index=2)
    assert len(report.changes) == 1
    assert load_p(series._time_series_get(2), load) == 3.25
    assert load_p(series._time_series_get(0), load) != 3.25
    assert history_len(series) == 1

    scenarios = KM._from_scenario_set([series], ["s1"])
    assert_refused(scenarios, lambda: scenarios._apply_collection_updates(batch,
                                                                          scenario_id="s1"),
                   TypeError, "a TimeSeries entry update requires a time index")
    assert_refused(scenarios, lambda: scenarios._apply_collection_updates(batch,
                                                                          scenario_id='q"'),
                   ValueError, r'unknown scenario ID "q\\""')


def test_bus_load_allocation_refusals_before_instances():
    m = case()
    assert_refused(m, lambda: m._apply_bus_load_active_power(2, MW(1.0), allocation="Equal"),
                   ValueError, "allocation must be 'equal' or")
    assert_refused(m, lambda: m._apply_bus_load_active_power(2, MW(1.0)), TypeError,
                   "a bus load allocation requires a balanced power flow or optimal power flow "
                   "instance; received kelvane.BalancedNetwork")
    with pytest.raises(OverflowError, match="bus_id"):
        m._apply_bus_load_active_power(-1, MW(1.0))
    with pytest.raises(TypeError, match="total"):
        m._apply_bus_load_active_power(2, 1.0)


def test_bus_load_allocation_on_instances():
    m = case()
    try:
        inst = m._to_dc_opf_instance()
    except NotImplementedError:
        pytest.skip("instances are not built from Python yet")
    assert_refused(inst, lambda: inst._apply_bus_load_active_power(77, MW(1.0)),
                   k.KelvaneDataError, "the calculation contains no bus `77`",
                   "VALIDATE.UPDATE.COMPONENT_UNKNOWN")
    assert_refused(inst, lambda: inst._apply_bus_load_active_power(1, MW(1.0)),
                   k.KelvaneDataError, "bus `1` has no in service load",
                   "VALIDATE.UPDATE.ALLOCATION_FAILED")
    assert_refused(inst, lambda: inst._apply_bus_load_active_power(2, MW(-1.0)),
                   k.KelvaneDataError, "bus active demand must be nonnegative")
    before = history_len(inst)
    report = inst._apply_bus_load_active_power(2, k.ActivePower.watts(5e6), allocation="equal")
    assert [c.field for c in report.changes] == ["load_active_power"]
    assert history_len(inst) == before + 1
