"""A PSS/E RAW or UCTE-DEF text that ends before its section's terminator
(or, for UCTE, before the blocks that close a case) is read as far as it
goes, with one warning naming where it ended."""

import pathlib

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule
DATA = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "testdata"

RAW = """0, 100.0, 33, 0, 0, 60.0
cut case
second title
1,'ONE', 138.0,3,1,1,1,1.0,0.0
2,'TWO', 138.0,1,1,1,1,1.0,0.0
0 / END OF BUS DATA, BEGIN LOAD DATA
0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA
0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA
1,'1', 50.0, 0.0, 99.0, -99.0, 1.0, 0, 100.0
0 / END OF GENERATOR DATA, BEGIN BRANCH DATA
1, 2,'1', 0.01, 0.1, 0.0, 100.0, 100.0, 100.0
"""


def _cut(diagnostics, code):
    return [d.message for d in diagnostics if d.code == code]


@pytest.mark.parametrize("text, where", [
    (RAW, "line 11 inside the BRANCH section"),
    (RAW + "0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA\n", "line 12 inside the TRANSFORMER section"),
])
def test_raw_text_ending_inside_a_section_is_read_with_one_warning(text, where):
    module = KM._parse_memory(text.encode(), "cut.raw")
    net = module.as_balanced_network()
    assert net.n_buses == 2 and net.n_branches == 1
    notes = _cut(module.diagnostics, "READ.PSSE.SOURCE_MALFORMED")
    assert len(notes) == 1 and where in notes[0]


def test_raw_text_closed_by_q_or_after_its_last_section_has_no_warning():
    for text in (RAW + "0 / END OF BRANCH DATA\nQ\n", RAW.replace("BEGIN LOAD DATA", "BEGIN LOAD DATA") + "Q\n"):
        module = KM._parse_memory(text.encode(), "whole.raw")
        assert not _cut(module.diagnostics, "READ.PSSE.SOURCE_MALFORMED")


@pytest.mark.skipif(not DATA.exists(), reason="shared test data absent")
def test_public_cases_cut_at_a_third():
    raw = (DATA / "psse-raw" / "case14.raw").read_bytes()
    whole = KM._parse_memory(raw, "case14.raw")
    assert not _cut(whole.diagnostics, "READ.PSSE.SOURCE_MALFORMED")
    cut = raw[: len(raw) * 3 // 10]
    cut = cut[: cut.rfind(b"\n") + 1]
    module = KM._parse_memory(cut, "case14.raw")
    assert len(_cut(module.diagnostics, "READ.PSSE.SOURCE_MALFORMED")) == 1

    uct = (DATA / "ucte" / "germanTsos.uct").read_bytes()
    whole = KM._parse_memory(uct, "germanTsos.uct")
    assert not _cut(whole.diagnostics, "READ.UCTE.SOURCE_MALFORMED")
    nodes_end = uct.index(b"##L")
    module = KM._parse_memory(uct[:nodes_end], "germanTsos.uct")
    notes = _cut(module.diagnostics, "READ.UCTE.SOURCE_MALFORMED")
    assert len(notes) == 1 and "##N block, before ##L, ##T and ##R blocks" in notes[0]
