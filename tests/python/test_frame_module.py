"""Module attributes, exception types and the shape of the 36 classes."""

import inspect
import subprocess
import sys
import weakref

import pytest

from kelvane import _kelvane as k

ALL = [
    "__version__", "KelvaneError", "KelvaneParseError", "KelvaneDataError", "PanicException",
    "PANIC_CODE", "_BalancedNetwork", "parse_display", "_MulticonductorNetwork", "_KvnModule",
    "ComponentId", "ScucStartupCostAdjustment", "ScucStartupLimit", "ScucEnergyRequirement",
    "ScucInitialCommitment", "ScucRampLimits", "ScucReserveLimits", "ScucReactiveCapability",
    "ScucEnergyCostBlock", "ScucReserveCosts", "ScucDevicePeriod", "ScucDevice", "ScucShunt",
    "ScucBranchSwitchingCost", "ScucTransformerControl", "ScucActiveReserveZone",
    "ScucReactiveReserveZone", "ScucContingency", "ScucViolationCosts", "ScucInputs",
    "Residuals", "ScucNetworkOutputs", "ScucDeviceOutputs", "ActivePower", "ReactivePower",
    "ApparentPower", "OperatingPointUpdate", "NetworkUpdate", "CalculationUpdate",
    "UpdateChange", "UpdateReport", "Diagnostic", "SourceSpan", "versions_json",
    "classify_json_text", "json_classes", "resolve_format", "parse_geo", "_has_gridfm",
]
FUNCTIONS = ["parse_display", "versions_json", "classify_json_text", "json_classes",
             "resolve_format", "parse_geo"]
CLASSES = [n for n in ALL if isinstance(getattr(k, n), type)
           and not issubclass(getattr(k, n), BaseException)]


def test_all_lists_the_49_names_in_order():
    assert k.__all__ == ALL
    public = {n for n in dir(k) if not n.startswith("__") and n != "_testing"}
    assert public == set(ALL) - {"__version__"}
    assert len(CLASSES) == 36


def test_constants():
    assert k.__version__ == "0.11.5"
    assert k.PANIC_CODE == "BIND.PY.PANIC"
    assert k._has_gridfm is True
    assert k.__doc__ == ""


def test_exception_types():
    assert k.KelvaneParseError.__mro__ == (
        k.KelvaneParseError, k.KelvaneError, ValueError, Exception, BaseException, object)
    assert k.KelvaneDataError.__mro__[1] is k.KelvaneError
    for name in ("KelvaneError", "KelvaneParseError", "KelvaneDataError"):
        t = getattr(k, name)
        assert t.__module__ == "kelvane" and t.__qualname__ == name
    assert issubclass(k.PanicException, BaseException)
    assert not issubclass(k.PanicException, Exception)
    assert k.KelvaneError.__doc__.startswith(
        "Base error raised by the kelvane parser, emitter, or matrix calculations.\n\n")
    assert "`.code`" in k.KelvaneError.__doc__
    assert k.KelvaneParseError.__doc__.startswith("A case file is malformed")
    assert k.KelvaneDataError.__doc__.startswith("A well-formed case cannot satisfy")


def test_second_import_reuses_module_and_types():
    import importlib
    again = importlib.import_module("kelvane._kelvane")
    assert again is k
    assert again.KelvaneError is k.KelvaneError


def test_import_in_fresh_interpreter_succeeds():
    code = "import kelvane._kelvane as k; assert len(k.__all__) == 49"
    subprocess.run([sys.executable, "-c", code], check=True)


def test_module_functions():
    for name in FUNCTIONS:
        fn = getattr(k, name)
        assert fn.__module__ == "kelvane._kelvane"
        assert fn.__name__ == name
        inspect.signature(fn)
    assert k.json_classes.__text_signature__ == "()"
    assert k.parse_display.__text_signature__ == "(path, from_=None)"
    assert k.parse_geo.__text_signature__ == "(text, name_hint=None)"
    assert k.classify_json_text.__doc__.startswith(
        "Classify top level JSON markers. Returns `(status, domain, format)`.\n\n`status`")
    assert k.json_classes.__doc__ == (
        "The closed set of JSON classification families, in the spelling every\n"
        "Kelvane surface uses.")


@pytest.mark.parametrize("name", CLASSES)
def test_class_shape(name):
    cls = getattr(k, name)
    assert cls.__module__ == "kelvane._kelvane"
    assert cls.__qualname__ == cls.__name__ == name
    assert cls.__bases__ == (object,)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert "__dict__" not in dir(cls)
    assert cls.__weakrefoffset__ == 0
    if name not in ("ComponentId", "CalculationUpdate"):
        with pytest.raises(TypeError) as e:
            cls()
        assert str(e.value) == f"cannot create 'kelvane._kelvane.{name}' instances"


def members(cls):
    return [(n, v) for n, v in vars(cls).items() if not n.startswith("__")]


@pytest.mark.parametrize("name", CLASSES)
def test_every_callable_member_has_a_signature(name):
    cls = getattr(k, name)
    for member, value in members(cls):
        if inspect.isgetsetdescriptor(value):
            continue
        bound = getattr(cls, member)
        assert bound.__text_signature__ is not None, member
        assert bound.__doc__ is None or not bound.__doc__.startswith(member + "("), member
        inspect.signature(bound)


def test_member_signatures_and_docs():
    km = k._KvnModule
    assert km._parse_path.__text_signature__ == "(path, format=None)"
    assert isinstance(vars(km)["_parse_path"], staticmethod)
    assert km._emit_memory.__text_signature__ == "($self, format)"
    assert km._copy.__text_signature__ == "($self)"
    sig = inspect.signature(km._apply_bus_load_active_power)
    assert str(sig) == ("(self, /, bus_id, total, *, "
                        "allocation='proportional_to_current_active_power')")
    bp = inspect.signature(k._BalancedNetwork.bprime)
    assert bp.parameters["skip_zero_impedance"].kind is inspect.Parameter.KEYWORD_ONLY
    assert k._BalancedNetwork.bprime.__doc__.splitlines()[0] == (
        "MATPOWER FDPF Bp matrix. `skip_zero_impedance=False` refuses a zero")
    assert km.diagnostics.__doc__ == "The module's diagnostics, in encounter order."
    assert k.Diagnostic.severity.__doc__ == (
        'One of `"error"`, `"warning"`, `"remark"`, or `"note"`.')
    assert k._BalancedNetwork.__doc__.startswith("Low level handle around a parsed")
    assert k._KvnModule.__doc__ is None
    assert k.ComponentId.__doc__ is None
    assert k.ComponentId.__text_signature__ == "(component_type, local_id)"
    assert k.CalculationUpdate.__text_signature__ == "(update)"
    assert str(inspect.signature(k.ComponentId)) == "(component_type, local_id)"


def test_attributes_and_methods_as_listed():
    bn, mc = k._BalancedNetwork, k._MulticonductorNetwork
    assert inspect.isgetsetdescriptor(vars(bn)["name"])
    assert inspect.ismethoddescriptor(vars(mc)["name"])
    assert len([m for m, v in members(bn) if inspect.isgetsetdescriptor(v)]) == 31
    assert len([m for m, v in members(bn) if not inspect.isgetsetdescriptor(v)]) == 29
    assert len(members(mc)) == 32
    assert len(members(k._KvnModule)) == 8 + 42 + 2
    assert [m for m, _ in members(k.SourceSpan)] == ["source", "byte_start", "byte_end"]


def test_read_only_attributes(testing):
    net = testing("instance", "_BalancedNetwork")
    with pytest.raises(AttributeError):
        net.name = "x"
    cid = k.ComponentId("bus", "1")
    with pytest.raises(AttributeError):
        cid.local_id = "2"
    with pytest.raises(AttributeError):
        cid.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(cid)


def test_identity_semantics(testing):
    m = testing("instance", "_KvnModule")
    assert hash(m) == hash(m)
    assert m == m and m != testing("instance", "_KvnModule")
    assert k.Diagnostic.__hash__ is None and k.SourceSpan.__hash__ is None


@pytest.mark.parametrize("name", CLASSES)
def test_bypassing_the_constructor_is_refused(name):
    cls = getattr(k, name)
    with pytest.raises(TypeError):
        object.__new__(cls)
