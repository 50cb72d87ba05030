"""`_KvnModule`: reading, emission, copies, collections and bad input."""

import gc
import os
import sys

import pytest

from handle_cases import CASE9, TESTDATA, branch, bus, module_of
from kelvane import _kelvane as k

KM = k._KvnModule


@pytest.fixture
def case9():
    return KM._parse_path(str(CASE9))


def counts(module):
    n = module.as_balanced_network()
    return (n.n_buses, n.n_branches, n.n_generators, n.n_loads)


def test_read_and_small_members(case9):
    assert case9._type_name == "kelvane.BalancedNetwork"
    assert repr(case9) == "KvnModule(value=kelvane.BalancedNetwork, diagnostics=0, history=0)"
    first, second = case9.diagnostics, case9.diagnostics
    assert first == second == [] and first is not second
    assert KM._parse_path(str(CASE9), None)._type_name == case9._type_name
    assert KM._parse_path(str(CASE9), format="matpower")._type_name == case9._type_name
    copy = case9._copy()
    assert copy is not case9 and repr(copy) == repr(case9) and counts(copy) == counts(case9)


def test_emit_round_trip_through_powermodels_json(case9):
    out = case9._emit_memory("powermodels-json")
    assert set(out) == {"artifacts", "layout", "fidelity", "diagnostics"}
    assert (out["layout"], out["fidelity"]) == ("file", "canonical")
    (artifact,) = out["artifacts"]
    assert isinstance(artifact["data"], bytes) and artifact["path"] is None
    back = KM._parse_memory(artifact["data"], "case.json")
    assert counts(back) == counts(case9)
    assert back.as_balanced_network().source_format == "powermodels-json"
    # Emission leaves the handle as it was, and repeats exactly.
    assert case9._emit_memory("powermodels-json") == out
    assert repr(case9) == "KvnModule(value=kelvane.BalancedNetwork, diagnostics=0, history=0)"


def test_replay_and_sever_source(case9):
    same = case9._emit_memory("matpower")
    assert same["fidelity"] == "exact_same_format"
    assert same["artifacts"][0]["data"] == CASE9.read_bytes()
    severed = case9.sever_source()
    assert repr(severed) == repr(case9)
    assert severed._emit_memory("matpower")["fidelity"] == "canonical"
    assert case9._emit_memory("m")["fidelity"] == "exact_same_format"


def test_memory_reads_hold_the_bytes_object_instead_of_a_copy():
    class Sub(bytes):
        pass

    for data in (CASE9.read_bytes(), Sub(CASE9.read_bytes())):
        before = sys.getrefcount(data)
        module = KM._parse_memory(data, "case9.m")
        assert sys.getrefcount(data) == before + 1
        copy = module._copy()
        severed = module.sever_source()
        del module
        assert sys.getrefcount(data) == before + 1
        assert copy._emit_memory("matpower")["artifacts"][0]["data"] == data
        del copy
        gc.collect()
        assert sys.getrefcount(data) == before
        assert severed._emit_memory("matpower")["fidelity"] == "canonical"


def test_emit_path(case9, tmp_path):
    target = tmp_path / "out.json"
    out = case9._emit_path("powermodels-json", str(target))
    assert out["artifacts"][0]["data"] is None and target.is_file()
    assert counts(KM._parse_path(str(target))) == counts(case9)
    before = target.read_bytes()
    with pytest.raises(k.KelvaneError) as info:
        case9._emit_path("powermodels-json", str(target))
    assert info.value.code == "REQUEST.OUTPUT.COLLISION"
    assert target.read_bytes() == before
    with pytest.raises(k.KelvaneError) as info:
        case9._emit_path("powermodels-json", "")
    assert info.value.code == "REQUEST.OUTPUT.INVALID_LAYOUT"


def _symlink(tmp_path):
    link = tmp_path / "link.m"
    link.symlink_to(CASE9)
    return str(link)


# (label, call, exception type, code or None)
BAD_INPUT = [
    ("empty path", lambda p: KM._parse_path(""), k.KelvaneError, "REQUEST.SOURCE.INVALID_PATH"),
    ("missing file", lambda p: KM._parse_path(str(p / "nope.m")), FileNotFoundError, "READ.IO.OPEN"),
    ("missing file beats bad format", lambda p: KM._parse_path(str(p / "nope.m"), "MATPOWER"),
     FileNotFoundError, "READ.IO.OPEN"),
    ("bad format on a file", lambda p: KM._parse_path(str(CASE9), "MATPOWER"), k.KelvaneError,
     "REQUEST.FORMAT.INVALID_ID"),
    ("unknown format", lambda p: KM._parse_path(str(CASE9), "no-such-format"), k.KelvaneError,
     "REQUEST.FORMAT.UNKNOWN"),
    ("link", lambda p: KM._parse_path(_symlink(p)), k.KelvaneError,
     "REQUEST.SOURCE.SYMLINK_REFUSED"),
    ("directory", lambda p: KM._parse_path(str(p)), k.KelvaneError, "REQUEST.FORMAT.UNKNOWN"),
    ("non-UTF-8 name", lambda p: KM._parse_path(os.fsdecode(b"/tmp/\xff.m")), UnicodeEncodeError,
     None),
    ("empty memory name", lambda p: KM._parse_memory(b"x", ""), k.KelvaneError,
     "REQUEST.SOURCE.INVALID_NAME"),
    ("NUL in memory name", lambda p: KM._parse_memory(b"x", "a\0.m"), k.KelvaneError,
     "REQUEST.SOURCE.INVALID_NAME"),
    ("name too long", lambda p: KM._parse_memory(b"x", "a" * 65537), k.KelvaneError,
     "REQUEST.SOURCE.INVALID_NAME"),
    ("malformed case", lambda p: KM._parse_memory(b"function mpc = x\n", "x.m"),
     k.KelvaneParseError, "PARSE.MATPOWER.MALFORMED"),
    ("format of the wrong type before the file", lambda p: KM._parse_path(str(p / "nope.m"), 5),
     TypeError, None),
    ("bytearray data", lambda p: KM._parse_memory(bytearray(b"x"), "x.m"), TypeError, None),
    ("unknown emit target", lambda p: KM._parse_path(str(CASE9))._emit_memory("nope"),
     k.KelvaneError, "REQUEST.EMIT.UNKNOWN_FORMAT"),
]


@pytest.mark.parametrize("case", BAD_INPUT, ids=[c[0] for c in BAD_INPUT])
def test_bad_input(tmp_path, case):
    _, call, exc_type, code = case
    with pytest.raises(exc_type) as info:
        call(tmp_path)
    assert type(info.value) is exc_type or issubclass(exc_type, OSError)
    if code is not None:
        assert info.value.code == code
    if exc_type is FileNotFoundError:
        assert info.value.filename == str(tmp_path / "nope.m")
        assert info.value.errno == 2 and info.value.strerror.endswith("(os error 2)")


def test_longest_memory_name_is_accepted():
    with pytest.raises(k.KelvaneParseError):
        KM._parse_memory(b"function mpc = x\n", "a" * 65534 + ".m")


def test_consumed_handle(testing):
    h = testing("instance", "_KvnModule")
    assert repr(h) == "KvnModule(<consumed>)"
    for call in [lambda: h._type_name, lambda: h.diagnostics, h._copy, h.sever_source,
                 lambda: h._emit_memory("matpower"), lambda: h._emit_path("matpower", "/x"),
                 h.as_balanced_network, h._time_series_len, lambda: h._scenario_get("x"),
                 lambda: KM._from_time_series([h], [("t", None)])]:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == "the module handle was consumed"
        assert type(info.value) is ValueError
    assert testing("borrow_flag", h) == 0


def test_network_views_refuse_other_kinds(case9):
    series = KM._from_time_series([case9], [("t0", None)])
    with pytest.raises(k.KelvaneDataError) as info:
        series.as_balanced_network()
    assert str(info.value) == ("the module carries a kelvane.TimeSeries<kelvane.BalancedNetwork>"
                               " value; as_balanced_network takes a balanced network")
    assert not hasattr(info.value, "code")
    with pytest.raises(k.KelvaneDataError, match="takes a multiconductor network$"):
        case9.as_multiconductor_network()
    refusals = [
        (case9._operating_point_network,
         "OperatingPoint.network requires kelvane.OperatingPoint<kelvane.BalancedNetwork>; "
         "this value is kelvane.BalancedNetwork"),
        (series._balanced_calculation_network,
         "kelvane.TimeSeries<kelvane.BalancedNetwork> does not contain a balanced calculation"),
        (case9._multiconductor_calculation_network,
         "kelvane.BalancedNetwork does not contain a multiconductor calculation"),
    ]
    for call, message in refusals:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message and not hasattr(info.value, "code")


def test_time_series(case9):
    other = module_of([bus(1, 3), bus(2)], [branch(1, 2)])
    ts = KM._from_time_series([case9, other, case9], [("t0", 0.0), ("t1", 1.5), ("t2", -0.0)])
    assert ts._type_name == "kelvane.TimeSeries<kelvane.BalancedNetwork>"
    assert ts._time_series_len() == 3 and ts.diagnostics == []
    assert ts._time_series_points() == [("t0", 0.0), ("t1", 1.5), ("t2", 0.0)]
    assert ts._time_series_get(1).as_balanced_network().n_buses == 2
    assert ts._time_series_get(2)._emit_memory("matpower")["fidelity"] == "canonical"
    with pytest.raises(ValueError, match="^time series index out of range$"):
        ts._time_series_get(3)
    with pytest.raises(OverflowError):
        ts._time_series_get(-1)
    tiny = KM._from_time_series([case9], [("a", 2.5e-10)])
    assert tiny._time_series_points() == [("a", 0.0)]
    with pytest.raises(k.KelvaneDataError, match="not a TimeSeries$") as info:
        case9._time_series_len()
    assert not hasattr(info.value, "code")


TIME_SERIES_REFUSALS = [
    ("no values", [], [], k.KelvaneDataError, "VALIDATE.COLLECTION.EMPTY", None),
    ("shape", ["m"], [], k.KelvaneDataError, "VALIDATE.TIME_SERIES.SHAPE",
     "VALIDATE.TIME_SERIES.SHAPE: time series has 1 values for 0 time points"),
    ("negative offset", ["m"], [("t0", -1.0)], ValueError, None,
     'time point "t0" duration must be finite and nonnegative'),
    ("huge offset", ["m"], [("t0", 1e20)], ValueError, None, None),
    ("nan offset", ["m"], [("t0", float("nan"))], ValueError, None, None),
    ("empty label", ["m"], [("", None)], k.KelvaneDataError, "VALIDATE.TIME_POINT.INVALID_LABEL",
     None),
    ("not a pair", ["m"], [("t0",)], TypeError, None, None),
    ("label not str", ["m"], [(1, None)], TypeError, None, None),
    ("tuple of values", ("m",), [("t0", None)], TypeError, None, None),
    ("an int among values", [1], [("t0", None)], TypeError, None, None),
]


@pytest.mark.parametrize("case", TIME_SERIES_REFUSALS, ids=[c[0] for c in TIME_SERIES_REFUSALS])
def test_time_series_refusals(case9, case):
    _, values, points, exc_type, code, message = case
    values = type(values)(case9 if v == "m" else v for v in values)
    with pytest.raises(exc_type) as info:
        KM._from_time_series(values, points)
    assert type(info.value) is exc_type
    if code is not None:
        assert info.value.code == code
    if message is not None:
        assert str(info.value) == message


def test_scenario_sets(case9):
    s = KM._from_scenario_set([case9, case9], ["x", "y"], {"y": 0.75, "x": 0.25})
    assert s._type_name == "kelvane.ScenarioSet<kelvane.BalancedNetwork>"
    assert s._scenario_entries() == [("x", 0.25), ("y", 0.75)]
    assert s._scenario_get("y")._type_name == "kelvane.BalancedNetwork"
    with pytest.raises(ValueError) as info:
        s._scenario_get("X")
    assert str(info.value) == 'unknown scenario ID "X"'
    plain = KM._from_scenario_set([case9], ["only"], None)
    assert plain._scenario_entries() == [("only", None)]
    ts = KM._from_time_series([case9], [("t0", None)])
    nested = KM._from_scenario_set([ts], ["a"])
    assert nested._type_name == ("kelvane.ScenarioSet<kelvane.TimeSeries<"
                                 "kelvane.BalancedNetwork>>")
    assert nested._scenario_get("a")._time_series_len() == 1
    with pytest.raises(k.KelvaneDataError, match="not a ScenarioSet$"):
        ts._scenario_entries()


SCENARIO_REFUSALS = [
    ("counts", 2, ["x"], None, ValueError, None, "scenario set has 2 values for 1 IDs"),
    ("probabilities miss an ID", 2, ["x", "z"], {"x": 1.0, "y": 0.0}, ValueError, None,
     "scenario probabilities must name every scenario ID exactly once"),
    ("empty probabilities", 1, ["x"], {}, ValueError, None,
     "scenario probabilities must name every scenario ID exactly once"),
    ("duplicate", 2, ["x", "x"], {"x": 0.5, "y": 0.5}, k.KelvaneDataError,
     "VALIDATE.SCENARIO.DUPLICATE_ID", None),
    ("empty", 0, [], None, k.KelvaneDataError, "VALIDATE.COLLECTION.EMPTY", None),
    ("bad ID", 1, [""], None, k.KelvaneDataError, "VALIDATE.SCENARIO.INVALID_ID", None),
    ("negative", 2, ["x", "y"], {"x": -0.5, "y": 1.5}, k.KelvaneDataError,
     "VALIDATE.SCENARIO.INVALID_PROBABILITY", None),
    ("sum", 2, ["x", "y"], {"x": 0.5, "y": 0.6}, k.KelvaneDataError,
     "VALIDATE.SCENARIO.PROBABILITY_SUM", None),
    ("str IDs", 1, "x", None, TypeError, None, None),
]


@pytest.mark.parametrize("case", SCENARIO_REFUSALS, ids=[c[0] for c in SCENARIO_REFUSALS])
def test_scenario_refusals(case9, case):
    _, n, ids, probabilities, exc_type, code, message = case
    with pytest.raises(exc_type) as info:
        KM._from_scenario_set([case9] * n, ids, probabilities)
    assert type(info.value) is exc_type
    if code is not None:
        assert info.value.code == code
    if message is not None:
        assert str(info.value) == message


def test_mixed_element_types_are_refused(case9):
    ts = KM._from_time_series([case9], [("t0", None)])
    with pytest.raises(k.KelvaneDataError) as info:
        KM._from_time_series([case9, ts], [("a", None), ("b", None)])
    assert info.value.code == "VALIDATE.COLLECTION.ELEMENT_TYPE"
    with pytest.raises(k.KelvaneDataError) as info:
        KM._from_time_series([ts], [("a", None)])
    assert info.value.code == "VALIDATE.COLLECTION.ELEMENT_TYPE"


def test_failing_calls_leave_no_references_or_memory_behind(case9, tmp_path, memory_growth):
    link = _symlink(tmp_path)
    data = b"function mpc = x\n" * 3
    name = "n" * 70000
    calls = [
        lambda: KM._parse_memory(data, name),
        lambda: KM._parse_memory(data, "x.m"),
        lambda: KM._parse_path(link),
        lambda: KM._parse_path(str(tmp_path / "nope.m")),
        lambda: case9._emit_memory(name),
        lambda: case9._emit_path("powermodels-json", str(tmp_path)),
        lambda: KM._from_time_series([case9, case9], [("t", None)]),
        lambda: KM._from_scenario_set([case9], [name], {name: 2.0}),
        lambda: case9._scenario_get(name),
    ]
    objects = [data, name, case9]
    before = [sys.getrefcount(o) for o in objects]
    for call in calls:
        with pytest.raises(Exception):
            call()
    gc.collect()
    assert [sys.getrefcount(o) for o in objects] == before

    def run(times):
        for _ in range(times):
            for call in calls:
                try:
                    call()
                except Exception:
                    pass

    assert memory_growth(run, 200) < 64 * 1024


def test_successful_calls_release_what_they_make(case9, memory_growth):
    def run(times):
        for _ in range(times):
            m = KM._parse_path(str(CASE9))
            n = m.as_balanced_network()
            n.buses, n.branches, n.generators, n.calc_connectivity_report()
            KM._from_scenario_set([m], ["a"])._scenario_get("a")
            m._emit_memory("powermodels-json")

    assert memory_growth(run, 100, warmup=5) < 64 * 1024


@pytest.mark.skipif(not TESTDATA.is_dir(), reason="public MATPOWER cases not present")
def test_public_cases_survive_powermodels_round_trip():
    checked = 0
    for path in sorted(TESTDATA.glob("case*.m"))[:20]:
        try:
            m = KM._parse_path(str(path))
        except k.KelvaneError:
            continue
        out = m._emit_memory("powermodels-json")
        back = KM._parse_memory(out["artifacts"][0]["data"], "case.json")
        assert counts(back) == counts(m), path.name
        checked += 1
    assert checked > 0


class _LyingList(list):
    """A list whose __len__ claims far more items than it holds."""

    def __len__(self):
        return 10 ** 12


def test_sequence_lengths_are_not_trusted(case9):
    # The claimed length is not reserved up front: reading stops where the
    # items do, as iteration would.
    assert KM._from_time_series([case9], _LyingList([("t0", None)]))._time_series_len() == 1
    assert KM._from_scenario_set([case9], _LyingList(["x"]))._scenario_entries() == [("x", None)]


def test_values_are_converted_before_the_other_arguments():
    # The first argument's error is the one reported.
    with pytest.raises(TypeError) as info:
        KM._from_time_series([1], [(2, None)])
    assert "while processing 'values'" in "".join(getattr(info.value, "__notes__", []))
    with pytest.raises(TypeError) as info:
        KM._from_scenario_set([1], [2])
    assert "while processing 'values'" in "".join(getattr(info.value, "__notes__", []))
