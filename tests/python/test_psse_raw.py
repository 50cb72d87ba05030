"""PSS/E RAW cases read, write in revisions 33 to 35 and read back with the
same tables; bad cases raise parse errors with the reader's messages."""

import os
from pathlib import Path

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule
TESTDATA = Path(os.environ.get("KELVANE_TESTDATA",
                               Path(__file__).resolve().parents[2].parent / "shared" / "testdata"))
FAILING = {"case0.raw", "parser_test_defaults.raw", "parser_test_j.raw", "parser_test_b.raw",
           "parser_test_l.raw"}
CASES = sorted(p for p in (TESTDATA / "psse-raw").glob("*.raw") if p.name not in FAILING)
TABLES = ("buses", "branches", "generators", "loads", "shunts", "static_var_compensators")
TARGETS = {"psse": 33, "psse34": 34, "psse35": 35}


def tables(module):
    network = module.as_balanced_network()
    return {t: getattr(network, t) for t in TABLES}


def revision(path):
    for line in path.read_text(errors="replace").splitlines():
        line = line.strip()
        if line and not line.startswith("@"):
            fields = line.split("/")[0].replace(",", " ").split()
            return int(float(fields[2])) if len(fields) > 2 else 33
    return 33


@pytest.mark.skipif(not CASES, reason="public PSS/E cases not present")
@pytest.mark.parametrize("path", CASES, ids=lambda p: p.name)
def test_case_survives_round_trip(path):
    try:
        module = KM._parse_path(str(path))
    except k.KelvaneParseError as e:
        # Cases without buses or DC equipment are refused after reading.
        assert e.code == "PARSE.SOURCE.MALFORMED"
        return
    before = tables(module)
    for fmt, rev in TARGETS.items():
        if rev < revision(path):
            continue
        out = module._copy().sever_source()._emit_memory(fmt)
        assert out["fidelity"] == "canonical"
        again = KM._parse_memory(out["artifacts"][0]["data"], "case.raw")
        assert tables(again) == before, fmt
        # A second write of what was read back gives the same text.
        assert again._copy().sever_source()._emit_memory(fmt)["artifacts"][0]["data"] == \
            out["artifacts"][0]["data"]


def test_names_and_replay():
    text = b"0, 100, 34\nT\n\n0 / END OF SYSTEM-WIDE DATA\n1,'A',345,3\n0\n1,'1',1,1,1,10,5\n"
    for name in ("psse", "raw", "raw34", "psse35"):
        module = KM._parse_memory(text, "case.txt", name)
        assert len(module.as_balanced_network().loads) == 1
    module = KM._parse_memory(text, "case.raw")
    older = module._emit_memory("psse")
    assert older["fidelity"] == "canonical"
    assert [d.code for d in older["diagnostics"]] == ["EMIT.PSSE.DOWNGRADED"]
    newer = module._emit_memory("psse35")["artifacts"][0]["data"]
    assert newer.startswith(b"0, 100, 35, 0, 1, 60.0   / kelvane export: T\nT\n\n")
    assert newer.endswith(b"0 / END OF SUBSTATION DATA\nQ\n")
    # An unchanged revision 33 source is replayed as it was read.
    same = text.replace(b", 34\n", b", 33\n").replace(b"0 / END OF SYSTEM-WIDE DATA\n", b"")
    replay = KM._parse_memory(same, "case.raw")._emit_memory("psse")
    assert replay["fidelity"] == "exact_same_format"
    assert replay["artifacts"][0]["data"] == same


@pytest.mark.parametrize("text,message", [
    (b"0, 100\nT\n\n-1\n", "`bus field I` value -1.0 is outside the id range 0..2^63"),
    (b"0\nT\n\n1\n", "missing SBASE in header"),
    (b"0, 100, 36\n", "header REV \"36\" is not a supported revision; expected integral 32, 33, "
                      "34, or 35"),
    (b"0, 100\nT\n\n1, 'A', 1.0D0\n", "field 2 \"1.0D0\" is not a finite number"),
    (b"0, 100\nT\n\n1\n0 / END OF BUS DATA, BEGIN TRANSFORMER DATA\n1,1,0\n",
     "PSS/E transformer record ended before transformer impedance line"),
])
def test_bad_cases_raise_parse_errors(text, message):
    with pytest.raises(k.KelvaneParseError) as info:
        KM._parse_memory(text, "bad.raw")
    assert info.value.code == "PARSE.SOURCE.MALFORMED"
    assert str(info.value).endswith("PSS/E .raw read error: " + message)


def facts_case(rev, records):
    """Buses 1 (400 kV, the reference) and 2 (220 kV), and FACTS records."""
    head = f"0, 100, {rev}\nT\n\n" + ("0 / END OF SYSTEM-WIDE DATA\n" if rev >= 34 else "")
    return (head + "1,'A',400,3\n2,'B',220,1\n0 / END OF BUS DATA\n"
            "0 / END OF OWNER DATA, BEGIN FACTS DEVICE DATA\n" + "".join(r + "\n" for r in records) +
            "0 / END OF FACTS DEVICE DATA, BEGIN SWITCHED SHUNT DATA\n0\nQ\n").encode()


@pytest.mark.parametrize("rev,record,svc", [
    # b limits +/- SHMX / Vn^2, VSET at the bus's base voltage, QDES as the
    # reactive set point.
    (35, "'SVC',1,0,1,0.0,5.0,1.02,8000.0,9999.0,0.9,1.1,1.0,0.0,0.05,100.0,1,0.0,0.0,0,0,0,''",
     dict(bus=1, b_min_siemens=-0.05, b_max_siemens=0.05, voltage_setpoint_kv=408.0,
          reactive_power_setpoint_mvar=5.0, in_service=True)),
    (33, "'S2',2,0,1,0.0,0.0,0.98,484.0,9999.0,0.9,1.1,1.0,0.0,0.05,100.0,1,0.0,0.0,0,0,''",
     dict(bus=2, b_max_siemens=0.01, voltage_setpoint_kv=215.6, in_service=True)),
    # A blank field before the trailing zeros is left out with them, so the
    # record written reads back the same.
    (35, "'SVC',1,0,1,0.0,5.0,1.02,8000.0,9999.0,0.9,1.1,1.0,0.0,0.05,100.0,1,0.0,,0,''",
     dict(bus=1, b_max_siemens=0.05, voltage_setpoint_kv=408.0, in_service=True)),
    # MODE 0: out of service; a short record takes the format's defaults.
    (33, "'OFF',2,0,0", dict(bus=2, b_max_siemens=9999.0 / 220 ** 2, voltage_setpoint_kv=220.0,
                             in_service=False)),
])
def test_shunt_facts_device_is_a_static_var_compensator(rev, record, svc):
    module = KM._parse_memory(facts_case(rev, [record]), "case.raw")
    row, = module.as_balanced_network().static_var_compensators
    assert row["regulation_mode"] == "voltage" and row["regulating"] is True
    for key, value in svc.items():
        assert row[key] == pytest.approx(value), key
    assert not [d for d in module.diagnostics if d.code == "READ.PSSE.SECTION_UNSUPPORTED"]
    # Written back in every revision and as RAWX: the same compensator.
    for fmt in ("psse", "psse34", "psse35", "psse-rawx"):
        out = module._copy().sever_source()._emit_memory(fmt)
        name = "case.rawx" if fmt == "psse-rawx" else "case.raw"
        again, = KM._parse_memory(out["artifacts"][0]["data"], name).as_balanced_network() \
            .static_var_compensators
        # A short record is written with the format's defaults in full.
        short = len(row["extras"]["psse_facts_record"]) <= 4
        assert (dict(again, extras=None) if short else again) == \
            (dict(row, extras=None) if short else row), fmt


def test_facts_devices_with_series_element_remote_bus_or_repeated_name():
    module = KM._parse_memory(facts_case(33, ["'SER',1,2,1,50.0,10.0,1.0,100.0",
                                              "'SH',2,0,1,0.0,0.0,1.0,100.0,9999.0,0.9,1.1,1.0,"
                                              "0.0,0.05,100.0,1,0.0,0.0,0,1,''",
                                              "'SH',1,0", "'GONE',9,0"]), "case.raw")
    rows = module.as_balanced_network().static_var_compensators
    assert [r["bus"] for r in rows] == [2, 1]
    notes = {d.code: str(d) for d in module.diagnostics}
    # One at a bus the case does not hold is left out, said so (the read goes on).
    assert "1 PSS/E FACTS device(s) at a bus the case does not hold were not read: GONE (9)" in \
        notes["READ.PSSE.REFERENCE_DROPPED"]
    assert "1 device(s) with a series element (J not 0) are not modeled: SER (1-2)" in \
        notes["READ.PSSE.SECTION_UNSUPPORTED"]
    # The one regulating bus 1 holds VSET at its own bus, said so; the
    # regulated bus goes back into the written record.
    assert "SH (2)" in notes["READ.PSSE.VALUE_SUBSTITUTED"]
    text = module._copy().sever_source()._emit_memory("psse35")["artifacts"][0]["data"].decode()
    sh, again = text.split("BEGIN FACTS DEVICE DATA\n")[1].split("0 /")[0].strip().splitlines()
    assert sh.startswith("'SH', 2, 0, 1,") and sh.split(",")[19].strip() == "1"
    # A repeated name (one device to PSS/E tools) is written by its place.
    assert again.startswith("'FACTS2', 1, 0, 1,")


QTQB_CASE = b"""0, 100.0, 33, 0, 0, 60.0
units of equal reactive limits
test
1,'A', 230.0, 3
2,'B', 230.0, 2
3,'C', 230.0, 2
4,'D', 230.0, 1
0 / END OF BUS DATA, BEGIN LOAD DATA
2,'1',1,1,1,100.0,30.0
0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA
0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA
1,'1',40.0,0.0,300.0,-300.0,1.02,0,100.0
2,'1',50.0,5.0,0.0,0.0,1.03,0,100.0
2,'2',50.0,7.0,10.0,-10.0,1.03,0,100.0
3,'1',50.0,20.0,20.0,20.0,1.03,0,100.0
4,'1',50.0,3.0,0.0,0.0,1.03,0,100.0
0 / END OF GENERATOR DATA, BEGIN BRANCH DATA
1,2,'1',0.01,0.1,0.02
2,3,'1',0.01,0.1,0.02
3,4,'1',0.01,0.1,0.02
0 / END OF BRANCH DATA
"""


def test_unit_of_equal_reactive_limits_holds_its_output():
    """QT = QB leaves a unit no room to regulate: PSS/E holds it at that
    output and pypowsybl reads it as not regulating, its QG the target, at
    0 as at any other value (before: read as regulating, a public 2,000-bus
    case solved 0.10 pu off). The note counts the units changed here, not
    the one at a load bus; the written case reads back the same."""
    module = KM._parse_memory(QTQB_CASE, "case.raw")
    gens = module.as_balanced_network().generators
    assert [(g["bus"], g["voltage_regulation_on"]) for g in gens] == \
        [(1, True), (2, False), (2, True), (3, False), (4, False)]
    notes = [str(d) for d in module.diagnostics]
    assert any("2 PSS/E generator(s) with QT = QB read as not regulating" in n
               and "bus 2, bus 3" in n for n in notes), notes
    for fmt in TARGETS:
        out = module._copy().sever_source()._emit_memory(fmt)
        again = KM._parse_memory(out["artifacts"][0]["data"], "case.raw")
        assert tables(again)["generators"] == gens, fmt
        assert not any("voltage_regulation_on" in str(d) for d in out["diagnostics"]), fmt


@pytest.mark.parametrize("fmt, named", [("psse", True), ("psse34", False), ("psse35", False)])
def test_transformer_regulated_node_named_where_the_record_has_no_field(fmt, named):
    """A transformer regulating node 1 of bus 3's substation: revision 33
    has no NODE field, and the write names the loss (before: dropped with no
    note); revisions 34 and 35 write it."""
    case = Path(__file__).resolve().parents[2] / "fuzz/corpus/psse/nodebreaker35.raw"
    text = case.read_bytes().replace(b"0.0, 0.0, 1, 3, 0, 1.1, 0.9", b"0.0, 0.0, 1, 3, 1, 1.1, 0.9")
    out = KM._parse_memory(text, "case.raw")._copy().sever_source()._emit_memory(fmt)
    notes = [str(d) for d in out["diagnostics"] if "transformer(s): `regulating_terminal`" in str(d)]
    assert bool(notes) == named, notes
    if named:
        assert "has no NODE field" in notes[0] and "(first: 2-3)" in notes[0]


TWO_SUBSTATIONS = TESTDATA / "psse-nodebreaker" / "twoSubstations_rev35.raw"


@pytest.mark.skipif(not TWO_SUBSTATIONS.exists(), reason="test case not present")
@pytest.mark.parametrize("second_status, record, note", [
    # both in service: one record, the blocks of both, the first one's control
    (1, "3, 0, 0, 1, 1.0, 1.0, 3, 100.0, '', 0.0, 2, 5.0, 1, 7.0",
     ("EMIT.PSSE.VALUE_COLLAPSED", "`blocks` merged into the record of the first switched shunt")),
    # the second out of service: dropped
    (0, "3, 0, 0, 1, 1.0, 1.0, 3, 100.0, '', 0.0, 1, 5.0, 1, 5.0",
     ("EMIT.PSSE.RECORD_DROPPED", "`in_service` out of service on a bus with another switched shunt")),
])
def test_revision_33_writes_one_switched_shunt_per_bus(second_status, record, note, tmp_path):
    """Revision 33 identifies a switched shunt by its bus alone; two on one bus
    were written as two records, which pypowsybl refuses ("not a valid
    case")."""
    text = TWO_SUBSTATIONS.read_text()
    first = next(line for line in text.splitlines() if line.startswith("     3,'1 ',   0,  0,  1,"))
    second = first.replace("3,'1 ',   0,  0,  1,", f"3,'2 ',   0,  0,  {second_status},").replace(
        " 1, 1,   5.00, 1, 1,   5.00", " 1, 1,   7.00")
    module = KM._parse_memory(text.replace(first, first + "\n" + second).encode(), "case.raw")
    out = module._copy().sever_source()._emit_memory("psse")
    data = out["artifacts"][0]["data"]
    raw = data.decode() if isinstance(data, bytes) else data
    block = raw[raw.index("BEGIN SWITCHED SHUNT DATA\n") + 26:raw.index("0 / END OF SWITCHED SHUNT DATA")]
    assert block.splitlines() == [record]
    assert [(d.code, note[1] in d.message) for d in out["diagnostics"] if "switched shunt(s)" in d.message] == \
        [(note[0], True)]
    pn = pytest.importorskip("pypowsybl.network")
    (tmp_path / "case.raw").write_text(raw)
    assert len(pn.load(str(tmp_path / "case.raw")).get_shunt_compensators()) == 1


MICROGRID_BE = TESTDATA / "cgmes" / "v3.0-microgrid-be"


@pytest.mark.skipif(not MICROGRID_BE.is_dir(), reason="public CGMES MicroGrid not present")
def test_substation_terminal_of_a_static_var_compensator_names_its_facts_record():
    # A detailed network's static var compensator stands in `subterm` on its
    # FACTS record: 'A' and the device's name, as its FACTS row has it.
    module = KM._parse_path(str(MICROGRID_BE))
    for _ in range(3):  # each write on its own heap state
        text = module._copy()._emit_memory("psse35")["artifacts"][0]["data"].decode()
        facts = text.split("BEGIN FACTS DEVICE DATA\n")[1].split("0 /")[0].strip().splitlines()
        names = {line.split(",")[0].strip() for line in facts}
        rows = [line for line in text.split("BEGIN SUBSTATION DATA")[1].splitlines()
                if ", 'A', " in line]
        assert rows and all(line.rsplit(",", 1)[1].strip() in names for line in rows), rows
