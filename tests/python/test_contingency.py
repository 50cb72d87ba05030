"""PSS/E .con, .sub and .mon files: the read and emit roads and the
contingency members of _BalancedNetwork."""

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule

CASE = """function mpc = t
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
1 3 0 0 0 0 1 1 0 345 1 1.1 0.9;
2 1 10 0 0 0 1 1 0 345 1 1.1 0.9;
3 1 10 0 0 0 2 1 0 138 1 1.1 0.9;
];
mpc.gen = [
1 0 0 10 -10 1 100 1 50 0;
];
mpc.branch = [
1 2 0.01 0.1 0 0 0 0 0 0 1 -360 360;
2 3 0.01 0.1 0 0 0 0 0 0 1 -360 360;
];
"""

SUB = "SUBSYSTEM 'North'\n AREA 1\nEND\nSUBSYSTEM South\n AREA 2\nEND\n"


@pytest.fixture
def network():
    return KM._parse_memory(CASE.encode(), "t.m").as_balanced_network()


@pytest.mark.parametrize("fmt, name, text, type_name", [
    ("psse-con", "a.con",
     "CONTINGENCY 'L 1'\nTRIP LINE FROM 1 TO 2\nEND\nFOO\n", "kelvane.ContingencySet"),
    ("psse-sub", "a.sub", SUB + "JUNK\n", "kelvane.SubsystemSet"),
    ("psse-mon", "a.mon", "MONITOR LINES\n1 2\nEND\nJUNK\n", "kelvane.MonitoredSet"),
])
def test_read_and_emit_roads(fmt, name, text, type_name):
    module = KM._parse_memory(text.encode(), name, fmt)
    assert module._type_name == type_name
    assert [d.code for d in module.diagnostics] == \
        ["READ." + fmt[5:].upper() + ".STATEMENT_UNRECOGNIZED"]
    out = module._emit_memory(fmt)["artifacts"]
    assert len(out) == 1
    written = out[0]["data"]
    again = KM._parse_memory(written, name, fmt)
    assert again._emit_memory(fmt)["artifacts"][0]["data"] == written
    # The stored form keeps the set whole, the retained statement included.
    data = module._serialize_memory()["artifacts"][0]["data"]
    assert b'"type": "' + type_name.encode() + b'"' in data
    back = KM._deserialize_memory(data)
    assert back._type_name == type_name
    assert back._emit_memory(fmt)["artifacts"][0]["data"] == written
    assert back._serialize_memory()["artifacts"][0]["data"] == data


@pytest.mark.parametrize("fmt, name, text", [
    ("psse-sub", "a.sub", "SUBSYSTEM 'AREA1'\n AREA 1\nEND\nEND\n"),
    ("psse-con", "a.con", "CONTINGENCY 'L 1'\nTRIP LINE FROM 1 TO 2\nEND\nEND\n"),
    ("psse-mon", "a.mon", "MONITOR LINES\n1 2\nEND\nEND\n"),
])
def test_a_second_byte_order_mark_never_begins_the_written_file(fmt, name, text):
    # One mark is the file's; the second is text of the first statement,
    # which is kept as written and must read back as that statement.
    mark = "\ufeff".encode()
    module = KM._parse_memory(mark + mark + text.encode(), name, fmt)
    written = module._emit_memory(fmt)["artifacts"][0]["data"]
    assert not written.startswith(mark) and mark in written
    again = KM._parse_memory(written, name, fmt)
    assert [d.code for d in again.diagnostics] == [d.code for d in module.diagnostics]
    assert again._emit_memory(fmt)["artifacts"][0]["data"] == written


def test_stored_form_refuses_a_set_its_checks_refuse():
    module = KM._parse_memory(b"CONTINGENCY\nTRIP LINE FROM 1 TO 2\nEND\n", "a.con", "psse-con")
    with pytest.raises(k.KelvaneError) as info:
        module._serialize_memory()
    assert info.value.code == "READ.MODULE.INVALID"
    assert "contingency case 0 has no name" in str(info.value)


def test_read_failures():
    with pytest.raises(k.KelvaneError) as info:
        KM._parse_memory(b"CONTINGENCY A\n", "a.con", "psse-con")
    assert info.value.code == "PARSE.SOURCE.MALFORMED"
    assert "psse contingency read error: line 1: CONTINGENCY 'A' has no END" in str(info.value)
    with pytest.raises(k.KelvaneError) as info:
        KM._parse_memory(b"END\n\xff\n", "a.sub", "psse-sub")
    assert info.value.code == "READ.SUB.NOT_TEXT"


def test_select_subsystem_buses(network):
    assert network.select_subsystem_buses(SUB, "  north ") == [1, 2]
    assert network.select_subsystem_buses(SUB, "SOUTH") == [3]
    with pytest.raises(ValueError) as info:
        network.select_subsystem_buses(SUB, "no\twhere")
    assert str(info.value) == 'unknown subsystem "no\\twhere"'
    with pytest.raises(k.KelvaneError):
        network.select_subsystem_buses("SUBSYSTEM X\n", "X")


def test_expand_contingencies(network):
    text, notes = network.expand_contingencies(
        "SINGLE BRANCH IN SUBSYSTEM North\nSINGLE TIE FROM SUBSYSTEM 'Gone'\nFOO\n",
        SUB + "JUNK\n")
    assert text == ("SINGLE TIE FROM SUBSYSTEM 'Gone'\n"
                    "CONTINGENCY 'L_1_2_1'\n"
                    "OPEN LINE FROM BUS      1 TO BUS      2 CIRCUIT 1\n"
                    "END\n"
                    "FOO\n"
                    "END\n")
    assert [d.code for d in notes] == ["READ.CON.STATEMENT_UNRECOGNIZED",
                                       "READ.SUB.STATEMENT_UNRECOGNIZED",
                                       "BUILD.CON.SUBSYSTEM_UNKNOWN"]


def test_resolve_contingencies(network):
    result = network.resolve_contingencies(
        "CONTINGENCY ok\nOPEN LINE FROM 2 TO 1\nREMOVE MACHINE 1 FROM 1\nEND\n"
        "CONTINGENCY bad\nDISCONNECT BUS 9\nFOO\nEND\n")
    assert list(result) == ["cases", "resolved", "unresolved", "unrecognized_statements",
                            "case_results", "diagnostics"]
    assert (result["cases"], result["resolved"], result["unresolved"],
            result["unrecognized_statements"]) == (2, 1, 1, 1)
    ok, bad = result["case_results"]
    assert ok["name"] == "ok" and ok["resolved"] is True and ok["unresolved"] == []
    assert [(c["type"], c["row"], c["in_service"]) for c in ok["components"]] == \
        [("branch", 0, True), ("generator", 0, True)]
    assert list(ok["components"][0]) == ["type", "id", "row", "in_service"]
    assert bad["resolved"] is False
    assert bad["unresolved"] == [
        {"action": "DISCONNECT BUS      9", "reason": "no_such_bus"},
        {"action": "FOO", "reason": "unrecognized"}]
    assert [d.code for d in result["diagnostics"]] == ["READ.CON.STATEMENT_UNRECOGNIZED"]
    with pytest.raises(k.KelvaneError) as info:
        network.resolve_contingencies("SKIP\n")
    assert info.value.code == "PARSE.SOURCE.MALFORMED"
