"""Every callable member of every class driven with wrong counts, unknown
keywords and hostile values: each fails with the binding message computed
from its own signature, never with an internal fault, and leaves the
reference counts of its arguments unchanged."""

import inspect
import sys

import pytest

from kelvane import _kelvane as k

P = inspect.Parameter


def instance_of(testing, name):
    special = {
        "ComponentId": lambda: k.ComponentId("bus", "1"),
        "ActivePower": lambda: k.ActivePower.watts(1.0),
        "ReactivePower": lambda: k.ReactivePower.vars(1.0),
        "ApparentPower": lambda: k.ApparentPower.volt_amperes(1.0),
        "UpdateReport": lambda: testing("update_report", [("load", "1", "load_active_power", None)], 0),
        "UpdateChange": lambda: testing("update_report", [("load", "1", "load_active_power", None)],
                                        0).changes[0],
        "Diagnostic": lambda: testing("diagnostic", "VALIDATE.COMPONENT.INVALID_ID", "error", "m",
                                      None, None, [], [("s", 0, 1)], None),
        "SourceSpan": lambda: testing("diagnostic", "VALIDATE.COMPONENT.INVALID_ID", "error", "m",
                                      None, None, [], [("s", 0, 1)], None).spans[0],
    }
    return special.get(name, lambda: testing("instance", name))()


def callables(testing):
    out = []
    for name in k.__all__:
        cls = getattr(k, name)
        if callable(cls) and not isinstance(cls, type):
            out.append((f"{name}()", cls, inspect.signature(cls)))
            continue
        if not isinstance(cls, type) or issubclass(cls, BaseException):
            continue
        inst = instance_of(testing, name)
        for member, raw in vars(cls).items():
            if member.startswith("__") or inspect.isgetsetdescriptor(raw):
                continue
            target = getattr(cls, member) if isinstance(raw, staticmethod) else getattr(inst, member)
            out.append((f"{name}.{member}()", target, inspect.signature(target)))
        if name in ("ComponentId", "CalculationUpdate"):
            out.append((f"{name}.__new__()", cls, inspect.signature(cls)))
    return out


def quoted(names):
    q = [f"'{n}'" for n in names]
    if len(q) == 1:
        return q[0]
    if len(q) == 2:
        return f"{q[0]} and {q[1]}"
    return ", ".join(q[:-1]) + ", and " + q[-1]


def expected_texts(full, sig):
    pos = [p for p in sig.parameters.values() if p.kind is P.POSITIONAL_OR_KEYWORD]
    req = [p.name for p in pos if p.default is P.empty]
    n = len(pos) + 1
    if len(req) == len(pos):
        too_many = f"{full} takes {len(pos)} positional arguments but {n} {'was' if n == 1 else 'were'} given"
    else:
        too_many = (f"{full} takes from {len(req)} to {len(pos)} positional arguments but {n} "
                    f"{'was' if n == 1 else 'were'} given")
    missing = None
    if req:
        noun = "argument" if len(req) == 1 else "arguments"
        missing = f"{full} missing {len(req)} required positional {noun}: {quoted(req)}"
    return too_many, missing, f"{full} got an unexpected keyword argument '__bogus__'"


ALLOWED = (TypeError, ValueError, OverflowError, NotImplementedError, RuntimeError, OSError,
           k.KelvaneError)


def test_sweep_binding_messages(testing):
    seen = 0
    for full, fn, sig in callables(testing):
        params = list(sig.parameters.values())
        if not params:
            with pytest.raises(TypeError):
                fn(1)
            continue
        seen += 1
        too_many, missing, unknown = expected_texts(full, sig)
        pos = [p for p in params if p.kind is P.POSITIONAL_OR_KEYWORD]
        with pytest.raises(TypeError) as info:
            fn(*([0] * (len(pos) + 1)))
        assert str(info.value) == too_many
        with pytest.raises(TypeError) as info:
            fn(__bogus__=1)
        assert str(info.value) == unknown
        if missing:
            with pytest.raises(TypeError) as info:
                fn()
            assert str(info.value) == missing
        if pos:
            with pytest.raises(TypeError) as info:
                fn(object(), **{pos[0].name: 1})
            assert str(info.value) == f"{full} got multiple values for argument '{pos[0].name}'"
    assert seen == 65


HOSTILE = [None, 10 ** 400, -(10 ** 400), float("nan"), object(), "\udcff", b"\xff", [None],
           {"k": 1}, True]


def test_sweep_hostile_values(testing):
    for full, fn, sig in callables(testing):
        params = list(sig.parameters.values())
        if not params:
            continue
        base = {p.name: "x" for p in params if p.default is P.empty}
        for p in params:
            for value in HOSTILE:
                args = dict(base, **{p.name: value})
                before = sys.getrefcount(value) if value is not None and value is not True else None
                try:
                    fn(**args)
                except ALLOWED:
                    pass
                except k.PanicException as e:  # pragma: no cover - the point of the test
                    pytest.fail(f"{full} with {p.name}={value!r:.40}: internal fault {e}")
                if before is not None:
                    assert sys.getrefcount(value) == before, (full, p.name)
