"""A negative zero and the smallest double written as they were read, or,
where the target's unit cannot hold the value, written 0 with a note."""
from pathlib import Path

import pytest

from kelvane import _kelvane as k

CASE9 = Path(__file__).resolve().parents[2].parent / "shared" / "testdata" / "matpower" / "case9.m"
if not CASE9.exists():
    CASE9 = Path("/work/shared/testdata/matpower/case9.m")


@pytest.fixture(scope="module")
def module():
    if not CASE9.exists():
        pytest.skip("shared test data absent")
    text = CASE9.read_text()
    # Bus 5's Pd -0.0, bus 7's Pd the smallest subnormal.
    text = text.replace("\t5\t1\t90\t30\t", "\t5\t1\t-0.0\t30\t", 1)
    text = text.replace("\t7\t1\t100\t35\t", "\t7\t1\t5e-324\t35\t", 1)
    assert "5e-324" in text and "-0.0" in text
    return k._KvnModule._parse_memory(text.encode(), "case9.m")


def bus_row(text, number):
    return next(line.split() for line in text.splitlines()
                if line.split()[:2] == [str(number), "1"])


def test_matpower_keeps_a_negative_zero_and_the_smallest_double(module):
    out = module._copy().sever_source()._emit_memory("matpower")
    text = out["artifacts"][0]["data"].decode()
    assert bus_row(text, 5)[2] == "-0"
    assert float(bus_row(text, 7)[2]) == 5e-324


def test_powermodels_notes_a_value_too_small_for_per_unit(module):
    out = module._copy().sever_source()._emit_memory("powermodels-json")
    notes = [d.message for d in out["diagnostics"] if d.code == "EMIT.POWERMODELS.VALUE_COLLAPSED"
             and "below the smallest number in per unit" in d.message]
    assert len(notes) == 1 and "load.pd" in notes[0] and notes[0].startswith("1 value(s)"), notes
    assert b'"pd": -0.0' in out["artifacts"][0]["data"]
