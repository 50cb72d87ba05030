"""The module-level functions."""

import json

import pytest

from kelvane import _kelvane as k


def test_json_classes_returns_fresh_lists():
    a, b = k.json_classes(), k.json_classes()
    assert a == b == ["transmission", "distribution", "module", "ambiguous", "unknown"]
    a.append("x")
    assert k.json_classes() == b


def test_versions_json():
    text = k.versions_json()
    assert text == ('{"bmopf_schema":"0.2.0","kelvane_ir":{"schema":"kvn-ir","version":2},'
                    '"kelvane_version":"0.11.5"}')
    assert json.loads(text)["kelvane_ir"]["version"] == 2


@pytest.mark.parametrize("name,want", [
    ("cgmes", ("cgmes", None, True, True)),
    ("ieee-cdf", ("ieee-cdf", "txt", False, False)),
    ("dss", ("dss", "dss", True, True)),
    ("matpower", ("matpower", "m", False, True)),
    ("bmopf-json@0.1.0", ("bmopf-json@0.1.0", "json", False, True)),
    ("no-such-format", None),
    ("", None),
])
def test_resolve_format(name, want):
    assert k.resolve_format(name) == want
    assert k.resolve_format(name=name) == want


def test_resolve_format_answers_for_every_name_shape():
    for name in ["\x00", "é" * 1000, "M-A_T", " matpower ", "psse35"]:
        got = k.resolve_format(name)
        assert got is None or (isinstance(got, tuple) and len(got) == 4)


@pytest.mark.parametrize("text", ["", "not json", "{", "[]", "null", '{"a": 1}', "\x00" * 10])
def test_classify_never_raises_on_unknown_text(text):
    assert k.classify_json_text(text) == ("unknown", None, None)


def test_classify_known_and_module_documents():
    status, domain, fmt = k.classify_json_text('{"bus": {}, "branch": {}, "gen": {}, "baseMVA": 100}')
    assert status in {"known", "ambiguous", "unknown", "module"}
    if status == "known":
        assert domain in {"transmission", "distribution"} and fmt
    else:
        assert domain is None and fmt is None
