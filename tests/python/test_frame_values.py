"""ComponentId, UpdateReport/UpdateChange and the quantity classes."""

import os
import subprocess
import sys

import pytest

from kelvane import _kelvane as k


def test_component_id_value_semantics():
    a, b = k.ComponentId("bus", "1"), k.ComponentId(local_id="1", component_type="bus")
    assert a == b and not (a != b) and hash(a) == hash(b)
    assert len({a: 1, b: 2}) == 1
    assert a != k.ComponentId("bus", "2")
    assert a != "bus/1" and not (a == "bus/1")
    with pytest.raises(TypeError):
        a < b
    with pytest.raises(TypeError):
        sorted([a, b])
    assert str(k.ComponentId("load", "a/b")) == "load/a/b"
    assert repr(k.ComponentId("x\"\n", "é\u200b")) == (
        'ComponentId(component_type="x\\"\\n", local_id="é\\u{200b}")')


def test_component_id_hash_is_fixed_across_processes():
    code = "from kelvane import _kelvane as k; print(hash(k.ComponentId('bus', '1')))"
    outs = {subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                           check=True, env={**os.environ, "PYTHONHASHSEED": seed,
                                "PYTHONPATH": ":".join(sys.path)})
            .stdout.strip() for seed in ("1", "2")}
    assert outs == {str(hash(k.ComponentId("bus", "1")))}
    # SipHash-1-3 with zero keys over the two texts, each followed by 0xFF.
    assert hash(k.ComponentId("bus", "1")) == 5235329217957011196


@pytest.mark.parametrize("parts", [("", "1"), ("bus", ""), ("bus", "a\x00"),
                                   ("bus", "x" * 65537), ("é" * 32769, "1")])
def test_component_id_refused(parts):
    with pytest.raises(k.KelvaneDataError) as info:
        k.ComponentId(*parts)
    assert info.value.code == "VALIDATE.COMPONENT.INVALID_ID"
    assert str(info.value) == ("VALIDATE.COMPONENT.INVALID_ID: a component type and local "
                               "identity must both be nonempty and bounded")


def test_component_id_limits_inclusive():
    assert k.ComponentId("bus", "x" * 65536).local_id == "x" * 65536
    assert k.ComponentId("é" * 32768, "1").component_type == "é" * 32768


def test_update_report(testing):
    empty = testing("update_report", [], 1)
    assert not empty and len(empty) == 0 and empty.changes == []
    assert empty.connectivity_changed is True
    assert repr(empty) == "UpdateReport(changes=0, connectivity_changed=true)"
    rep = testing("update_report", [("load", "7", "load_active_power", None),
                                    ("branch", "3", "branch_thermal_rating", "from")], 0)
    assert rep and len(rep) == 2
    first, second = rep.changes
    assert rep.changes is not rep.changes
    assert first.component_id == k.ComponentId("load", "7")
    assert (first.field, first.terminal) == ("load_active_power", None)
    assert second.terminal == "from"
    assert repr(second) == ('UpdateChange(component_id="branch/3", '
                            'field="branch_thermal_rating", terminal=Some("from"))')
    assert repr(first).endswith("terminal=None)")


@pytest.mark.parametrize("cls,base,mega", [(k.ActivePower, "watts", "megawatts"),
                                           (k.ReactivePower, "vars", "megavars"),
                                           (k.ApparentPower, "volt_amperes", "megavolt_amperes")])
def test_quantities(cls, base, mega):
    q = getattr(cls, base)(2)
    assert (q.value, q.unit) == (2.0, base)
    m = getattr(cls, mega)(value=-1.5)
    assert (m.value, m.unit) == (-1.5, mega)
    assert repr(m) == str(m) == f"{cls.__name__}.{mega}(-1.5)"
    assert getattr(cls, base).__text_signature__ == "(value)"


@pytest.mark.parametrize("value,text", [
    (0.0, "0.0"), (-0.0, "-0.0"), (1.0, "1.0"), (100.0, "100.0"), (1e-4, "0.0001"), (0.1, "0.1"),
    (1e15, "1000000000000000.0"), (1e16, "1e16"), (1.5e16, "1.5e16"), (1e-5, "1e-5"),
    (-2.5e-7, "-2.5e-7"), (float("nan"), "NaN"), (float("inf"), "inf"), (float("-inf"), "-inf"),
])
def test_quantity_float_repr(value, text):
    assert repr(k.ActivePower.watts(value)) == f"ActivePower.watts({text})"


def test_quantity_accepts_index_objects():
    class Idx:
        def __index__(self):
            return 3
    assert k.ActivePower.watts(Idx()).value == 3.0
    assert k.ActivePower.watts(True).value == 1.0


def make_diag(testing, code="VALIDATE.COMPONENT.INVALID_ID", severity="error",
              message="a component type and local identity must both be nonempty and bounded",
              target=None, action=None, related=(), spans=(), details=None):
    return testing("diagnostic", code, severity, message, target, action, list(related),
                   list(spans), details)


def test_diagnostic_fields(testing):
    d = make_diag(testing, severity="warning", message='say "hi"\nthere', target="bus/1",
                  action="fix it", related=["d1", "d2"], spans=[("/input", 0, 12)],
                  details='{"n": 18446744073709551615, "b": [1.5, null], "a": {"z": 1, "y": 2}}')
    assert d.code == "VALIDATE.COMPONENT.INVALID_ID" and d.severity == "warning"
    assert d.target == "bus/1" and d.suggested_action == "fix it" and d.id is None
    assert d.related == ["d1", "d2"] and d.related is not d.related
    span, = d.spans
    assert (span.source, span.byte_start, span.byte_end) == ("/input", 0, 12)
    assert repr(span) == str(span) == 'SourceSpan(source="/input", byte_start=0, byte_end=12)'
    assert d.spans == d.spans and d.spans[0] is not d.spans[0]
    assert d.details == {"a": {"y": 2, "z": 1}, "b": [1.5, None], "n": 18446744073709551615}
    assert list(d.details) == ["a", "b", "n"]
    assert str(d).startswith("WARNING VALIDATE.COMPONENT.INVALID_ID: ")
    assert repr(d) == ('Diagnostic(code="VALIDATE.COMPONENT.INVALID_ID", severity="warning", '
                       f'message={chr(34)}{d.message.replace(chr(34), chr(92) + chr(34))}{chr(34)})')
    with pytest.raises(AttributeError):
        d.code = "X"


def test_diagnostic_equality(testing):
    a, b = make_diag(testing), make_diag(testing)
    assert a == b and not (a != b)
    assert a.details is None
    assert a != make_diag(testing, action="other")
    assert make_diag(testing, related=["x", "y"]) != make_diag(testing, related=["y", "x"])
    assert make_diag(testing, details='{"n": 1}') != make_diag(testing, details='{"n": 1.0}')
    assert a != 5 and not (a == "x")
    for obj in (a, a.spans or make_diag(testing, spans=[("s", 1, 2)]).spans[0]):
        with pytest.raises(TypeError):
            hash(obj)
        with pytest.raises(TypeError):
            obj < obj
    with pytest.raises(TypeError):
        {a}
