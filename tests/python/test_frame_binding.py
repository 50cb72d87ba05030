"""Argument binding, conversion notes, the call guard and the borrow flag."""

import gc
import os
import sys

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule
UNAVAILABLE = NotImplementedError


def net(testing):
    return testing("instance", "_BalancedNetwork")


# (label, call, exception type, message, note or None)
BINDING_CASES = [
    ("missing one", lambda t: KM._parse_path(), TypeError,
     "_KvnModule._parse_path() missing 1 required positional argument: 'path'", None),
    ("missing two", lambda t: net(t).expand_contingencies(), TypeError,
     "_BalancedNetwork.expand_contingencies() missing 2 required positional arguments: "
     "'con_text' and 'sub_text'", None),
    ("missing after keyword", lambda t: KM._parse_memory(name="n"), TypeError,
     "_KvnModule._parse_memory() missing 1 required positional argument: 'data'", None),
    ("too many, all required", lambda t: k.resolve_format("a", "b"), TypeError,
     "resolve_format() takes 1 positional arguments but 2 were given", None),
    ("too many, some optional", lambda t: k.parse_geo("a", "b", "c"), TypeError,
     "parse_geo() takes from 1 to 2 positional arguments but 3 were given", None),
    ("keyword-only by position", lambda t: net(t).bprime(None, True), TypeError,
     "_BalancedNetwork.bprime() takes from 0 to 1 positional arguments but 2 were given", None),
    ("no positional parameters", lambda t: net(t).lacpf(True), TypeError,
     "_BalancedNetwork.lacpf() takes 0 positional arguments but 1 was given", None),
    ("multiple values", lambda t: k.parse_display("p", path="p"), TypeError,
     "parse_display() got multiple values for argument 'path'", None),
    ("unknown keyword", lambda t: k.parse_display("p", fmt="x"), TypeError,
     "parse_display() got an unexpected keyword argument 'fmt'", None),
    ("unknown keyword on constructor", lambda t: k.ComponentId("a", "b", extra=1), TypeError,
     "ComponentId.__new__() got an unexpected keyword argument 'extra'", None),
    ("constructor without arguments", lambda t: k.ComponentId(), TypeError,
     "ComponentId.__new__() missing 2 required positional arguments: "
     "'component_type' and 'local_id'", None),
    ("int for str", lambda t: k.resolve_format(1), TypeError,
     "'int' object is not an instance of 'str'", "while processing 'name'"),
    ("None for str", lambda t: k.classify_json_text(None), TypeError,
     "'None' is not an instance of 'str'", "while processing 'text'"),
    ("bytes for str", lambda t: KM._parse_path(b"/tmp"), TypeError,
     "'bytes' object is not an instance of 'str'", "while processing 'path'"),
    ("bytearray for bytes", lambda t: KM._parse_memory(bytearray(b"x"), "n"), TypeError,
     "'bytearray' object is not an instance of 'bytes'", "while processing 'data'"),
    ("str for bytes", lambda t: KM._deserialize_memory("{}"), TypeError,
     "'str' object is not an instance of 'bytes'", "while processing 'data'"),
    ("second argument reported", lambda t: KM._parse_memory(b"x", 5), TypeError,
     "'int' object is not an instance of 'str'", "while processing 'name'"),
    ("first failing argument wins", lambda t: k.ComponentId(1, ""), TypeError,
     "'int' object is not an instance of 'str'", "while processing 'component_type'"),
    ("optional given a wrong type", lambda t: k.parse_geo("x", name_hint=3.5), TypeError,
     "'float' object is not an instance of 'str'", "while processing 'name_hint'"),
    ("str for float", lambda t: k.ActivePower.watts("1"), TypeError,
     "must be real number, not str", "while processing 'value'"),
    ("None for float", lambda t: k.ReactivePower.megavars(None), TypeError,
     "must be real number, not NoneType", "while processing 'value'"),
    ("huge integer", lambda t: k.ApparentPower.volt_amperes(10 ** 400), OverflowError,
     "int too large to convert to float", "while processing 'value'"),
    ("lone surrogate", lambda t: k.resolve_format("\udc80"), UnicodeEncodeError,
     None, "while processing 'name'"),
    ("format refused", lambda t: KM._parse_path(__file__, format="MATPOWER"), k.KelvaneError,
     "REQUEST.FORMAT.INVALID_ID: a format ID must be bounded lower case ASCII segments "
     "separated by single hyphens", None),
    ("display format refused", lambda t: k.parse_display("x", from_="aux"), k.KelvaneError,
     "unsupported display format: aux", None),
]


@pytest.mark.parametrize("case", BINDING_CASES, ids=[c[0] for c in BINDING_CASES])
def test_binding_and_conversion_failures(testing, case):
    _, call, exc_type, message, note = case
    with pytest.raises(exc_type) as info:
        call(testing)
    assert type(info.value) is exc_type
    if message is not None:
        assert str(info.value) == message
    assert getattr(info.value, "__notes__", None) == ([note] if note else None)


@pytest.mark.parametrize("fmt", ["MATPOWER", "psse--raw", "raw-", "", "9x", "a" * 128])
def test_format_argument_grammar(fmt):
    with pytest.raises(k.KelvaneError) as info:
        KM._parse_path(__file__, format=fmt)
    assert type(info.value) is k.KelvaneError
    assert info.value.code == "REQUEST.FORMAT.INVALID_ID"


@pytest.mark.parametrize("fmt", [None, "matpower", "psse-raw", "a" * 127])
def test_valid_or_absent_format_reaches_the_body(fmt):
    # The grammar passes; the read road then judges the file.
    with pytest.raises(k.KelvaneError) as info:
        KM._parse_path(__file__, format=fmt)
    assert info.value.code != "REQUEST.FORMAT.INVALID_ID"


def test_members_bind_before_the_consumed_check(testing):
    h = testing("instance", "_KvnModule")
    with pytest.raises(TypeError):
        h._apply_updates()
    # An empty batch succeeds even on a consumed handle; a real one does not.
    assert not h._apply_updates([]).changes
    update = k.OperatingPointUpdate.set_switch_closed(k.ComponentId("switch", "s"), True)
    with pytest.raises(ValueError, match="^the module handle was consumed$"):
        h._apply_updates([update])


# Failing calls whose arguments we can count references on.
def failing_calls(testing):
    n = net(testing)
    return [
        lambda a: k.resolve_format(a),
        lambda a: k.parse_geo("x", a),
        lambda a: k.parse_display(a, from_=a),
        lambda a: KM._parse_memory(a, a),
        lambda a: KM._parse_path("x", format=a),
        lambda a: k.ComponentId(a, a),
        lambda a: k.ActivePower.watts(a),
        lambda a: k.parse_geo("x", bad=a),
        lambda a: n.bprime(a, a),
        lambda a: n.apply_geo_layer(a, a),
        lambda a: testing("with_borrow", n, 1, lambda: n.ptdf(a)),
    ]


# Objects private to this test (shared singletons such as None or small ints
# change their counts through unrelated code).
ARGUMENTS = [object(), 10 ** 400, -(2 ** 70), 3.5e300, [1, 2], "NOT-A-FORMAT:" + "x" * 3,
             b"bytes" * 3, bytearray(b"b")]


def test_failing_calls_leave_argument_refcounts_unchanged(testing):
    calls = failing_calls(testing)
    for arg in ARGUMENTS:
        before = sys.getrefcount(arg)
        for call in calls:
            for _ in range(50):
                try:
                    call(arg)
                except (Exception, k.PanicException):
                    pass
        gc.collect()
        assert sys.getrefcount(arg) == before, repr(arg)[:40]


def test_repeated_failing_calls_do_not_grow_memory(testing, memory_growth):
    calls = failing_calls(testing)

    def run(times):
        for _ in range(times):
            for call in calls:
                for arg in ARGUMENTS + [None]:
                    try:
                        call(arg)
                    except (Exception, k.PanicException):
                        pass

    assert memory_growth(run, 300) < 64 * 1024


def test_internal_fault_becomes_panic_exception(testing):
    with pytest.raises(k.PanicException) as info:
        try:
            testing("panic", "an index out of range")
        except Exception:  # must not catch it
            pytest.fail("PanicException was caught as an Exception")
    assert info.value.args == ("an index out of range",)
    assert not hasattr(info.value, "code")
    with pytest.raises(k.PanicException) as info:
        testing("check")
    assert str(info.value).startswith("internal invariant violated: ")
    with pytest.raises(k.PanicException) as info:
        testing("panic_without_text")
    assert len(info.value.args) == 1 and info.value.args[0]


def test_payload_mismatch_is_an_internal_fault(testing):
    # An instance whose payload is not what its getter expects: an impossible
    # case, reported as PanicException rather than a crash.
    odd = testing("instance", "ComponentId")
    with pytest.raises(k.PanicException):
        odd.local_id
    with pytest.raises(k.PanicException):
        hash(odd)


def test_borrow_conflicts(testing):
    h = testing("instance", "_KvnModule")
    with pytest.raises(RuntimeError) as info:
        testing("with_borrow", h, 1, lambda: h._copy())
    assert str(info.value) == "Already mutably borrowed"
    with pytest.raises(RuntimeError) as info:
        testing("with_borrow", h, 1, lambda: h.diagnostics)
    assert str(info.value) == "Already mutably borrowed"
    with pytest.raises(RuntimeError) as info:
        testing("with_borrow", h, 0, lambda: h._apply_updates([]))
    assert str(info.value) == "Already borrowed"
    with pytest.raises(RuntimeError) as info:
        testing("with_borrow", h, 1, lambda: h._apply_collection_updates([], time_index=1))
    assert str(info.value) == "Already borrowed"
    # Shared borrows stack; binding comes before the borrow.
    assert testing("with_borrow", h, 0, lambda: testing("borrow_flag", h)) == 1
    with pytest.raises(ValueError, match="^the module handle was consumed$"):
        testing("with_borrow", h, 0, lambda: h._copy())
    with pytest.raises(TypeError) as info:
        testing("with_borrow", h, 1, lambda: h._apply_updates())
    assert "missing 1 required positional argument: 'updates'" in str(info.value)
    # Every path out released the flag, including a fault while borrowed.
    with pytest.raises(k.PanicException):
        testing("with_borrow", h, 1, lambda: testing("panic", "x"))
    assert testing("borrow_flag", h) == 0
    with pytest.raises(ValueError, match="consumed"):
        h._apply_updates([k.OperatingPointUpdate.set_switch_closed(k.ComponentId("s", "s"), True)])
    assert testing("borrow_flag", h) == 0


def test_immutable_classes_take_no_borrow(testing):
    cid = k.ComponentId("bus", "1")
    for _ in range(3):
        assert cid.local_id == "1"
    assert testing("borrow_flag", cid) == 0


def test_noargs_members_refuse_arguments():
    with pytest.raises(TypeError) as info:
        k.json_classes(1)
    assert "takes no arguments" in str(info.value)


def test_display_file_read_failures(tmp_path):
    with pytest.raises(FileNotFoundError) as info:
        k.parse_display(str(tmp_path / "missing.pwd"))
    assert info.value.errno is None
    assert info.value.args == (f"{os.strerror(2)} (os error 2)",)
    with pytest.raises(IsADirectoryError) as info:
        k.parse_display(str(tmp_path), from_="PowerWorld-Display")
    assert str(info.value).endswith("(os error 21)")
    f = tmp_path / "d.pwd"
    f.write_bytes(b"\x00" * 8)
    for word in ("PWD", "powerworld_pwd", "pwd"):
        with pytest.raises(k.KelvaneParseError) as info:
            k.parse_display(str(f), word)
        assert info.value.code == "PARSE.SOURCE.MALFORMED"
        assert str(info.value) == (
            "PowerWorld .pwd read error: not a recognized PowerWorld display file "
            "(header word 0; the probed saves all carry 50)")


def test_display_file_substations(tmp_path):
    import struct
    stamp = 777
    head = struct.pack("<IHHHHH", 50, 800, 600, 0, 0, 0) + bytes(8) + struct.pack("<II", stamp, 10105)
    data = bytearray(head.ljust(64, b"\0"))
    data += struct.pack("<IH", 0xFFFFFFFF, 3901)
    for number, name in ((101, b"North"), (102, b"South")):
        data += struct.pack("<III", number, number, len(name)) + name + b"\x02"
    data += struct.pack("<I", 0xFFFFFFFF) + bytes(8)
    for number, x, y in ((101, 10.5, 20.25), (102, 30.5, 40.75)):
        k0 = len(data)
        data += struct.pack("<Hff", 5000, x, y) + bytes(8) + struct.pack("<Idd", stamp, x, y)
        data += bytes(k0 + 50 - len(data)) + struct.pack("<BI", 3, number)
        data += bytes(k0 + 150 - len(data))
    f = tmp_path / "d.pwd"
    f.write_bytes(bytes(data))
    assert k.parse_display(str(f)) == ("powerworld", {
        "canvas_width": 800, "canvas_height": 600, "stamp": 777,
        "substations": [
            {"number": 101, "name": "North", "x": 10.5, "y": 20.25},
            {"number": 102, "name": "South", "x": 30.5, "y": 40.75},
        ]})
