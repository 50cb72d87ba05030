"""UCTE-DEF and IEEE CDF through the read and emit roads."""

import os
from pathlib import Path

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule
TESTDATA = Path(os.environ.get("KELVANE_TESTDATA",
                               Path(__file__).resolve().parents[2].parent / "shared" / "testdata"))
UCTE = sorted((TESTDATA / "ucte").glob("*.uct"))

NODE = b"D1AAAA11 north        0 2 400.00 10.0000 2.00000 -100.00 0.00000"
SMALL = (b"##C 2007.05.01\n##N\n##ZFR\n" + NODE + b"\n" +
         b"D1BBBB11              0 0        50.0000 5.00000\n"
         b"##L\nD1AAAA11 D1BBBB11 1 0 1.0000 10.000 0.000000   1000\n##T\n##R\n")


def test_ucte_memory_read_and_write():
    m = KM._parse_memory(SMALL, "20070117_1030_small.uct")
    n = m.as_balanced_network()
    assert (n.name, n.base_frequency, n.source_format) == ("20070117_1030_small", 50.0, "ucte")
    assert (len(n.buses), len(n.branches), len(n.generators), len(n.loads)) == (2, 1, 1, 2)
    assert n.generators[0]["pg"] == 100.0  # load sign convention in the file
    d = m.diagnostics[0]
    assert d.code == "READ.UCTE.VALUE_SUBSTITUTED"
    assert d.message == ("line 4: node D1AAAA11 sits under ##ZFR but its country letter D means "
                         "DE; the letter decides the area")
    start = SMALL.index(NODE)
    assert [(s.byte_start, s.byte_end) for s in d.spans] == [(start, start + len(NODE))]

    out = m._copy().sever_source()._emit_memory("ucte")
    text = out["artifacts"][0]["data"]
    assert text.startswith(b"##C 2007.05.01\nkelvane export: 20070117_1030_small\n##N\n##ZDE\n")
    back = KM._parse_memory(text, "again.uct").as_balanced_network()
    assert (len(back.buses), len(back.branches), len(back.generators)) == (2, 1, 1)


@pytest.mark.skipif(not UCTE, reason="public UCTE-DEF samples not present")
@pytest.mark.parametrize("path", UCTE, ids=lambda p: p.name)
def test_ucte_samples_read_and_round_trip(path):
    m = KM._parse_path(str(path))
    n = m.as_balanced_network()
    assert n.source_format == "ucte" and n.base_frequency == 50.0 and n.buses
    text = m._copy().sever_source()._emit_memory("ucte")["artifacts"][0]["data"]
    back = KM._parse_memory(text, "back.uct").as_balanced_network()
    assert len(back.buses) == len(n.buses)
    assert len(back.branches) == len(n.branches)
    assert len(back.generators) == len(n.generators)


def test_cdf_reads_and_refuses_output():
    path = TESTDATA / "ieee-cdf" / "ieee14cdf.txt"
    if not path.exists():
        pytest.skip("public IEEE CDF cases not present")
    m = KM._parse_path(str(path))
    n = m.as_balanced_network()
    assert (n.name, n.base_frequency, n.source_format) == ("ieee14cdf", 60.0, "ieee-cdf")
    assert (len(n.buses), len(n.branches), len(n.generators)) == (14, 20, 5)
    codes = [d.code for d in m.diagnostics]
    assert codes[-2:] == ["READ.IEEE_CDF.RETAINED_SOURCE_ONLY"] * 2
    with pytest.raises(k.KelvaneError) as e:
        m._emit_memory("ieee-cdf")
    assert e.value.code == "REQUEST.EMIT.UNKNOWN_FORMAT"


def test_cdf_failure_names_its_line():
    text = b" 08/19/93 UW ARCHIVE           100.0\nBUS DATA FOLLOWS\n 1.5\n"
    with pytest.raises(k.KelvaneParseError) as e:
        KM._parse_memory(text, "bad.cdf")
    assert "line 3: bus number `1.5` in columns 1-4 is not an integer" in str(e.value)
    with pytest.raises(k.KelvaneParseError) as e:
        KM._parse_memory(b"##C 2007.05.01\n##N\nD1AAAA11\n", "bad.uct")
    assert str(e.value).endswith("line 3: a node must be defined under a ##Z country line")


def test_node_breaker_psse_case_writes_plain_nodes():
    # A PSS/E case's node-breaker substations place only some of its buses:
    # the others are plain nodes, not X-nodes (whose lines a UCTE reader
    # takes as boundary lines, each with a load at its X-node).
    case = TESTDATA / "psse-nodebreaker" / "IEEE_14_bus_nodeBreaker_rev35.raw"
    if not case.is_file():
        pytest.skip("public PSS/E node-breaker samples not present")
    module = KM._parse_path(str(case))
    (artifact,) = module._copy().sever_source()._emit_memory("ucte")["artifacts"]
    assert not [line for line in artifact["data"].decode().splitlines() if line.startswith("X")]
    back = KM._parse_memory(artifact["data"], "case.uct").as_balanced_network()
    net = module.as_balanced_network()
    assert (len(back.buses), len(back.loads)) == (len(net.buses), len(net.loads))


@pytest.mark.parametrize("fmt", ["psse", "psse35"])
def test_psse_write_names_the_boundary_lines_it_cannot_pair(fmt):
    """A PSS/E .raw of a UCTE case with X-nodes keeps each boundary point as
    a bus with its branch and injection; the pairing keys, which no record
    states, are named by a note (before: dropped without one)."""
    path = TESTDATA / "ucte" / "expectedExport.uct"
    if not path.exists():
        pytest.skip("UCTE sample not present")
    out = KM._parse_path(str(path))._copy().sever_source()._emit_memory(fmt)
    notes = [d.message for d in out["diagnostics"] if d.code == "EMIT.PSSE.FIELD_DROPPED"]
    assert any(n.startswith("5 boundary line(s): `pairing_key` dropped") and
               "XB__F_11 B_SU1_11 1" in n for n in notes), notes
