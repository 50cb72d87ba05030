"""Failure mapping, option parsing, quoting and sparse-matrix conversion."""

import errno
import os
import struct
import sys

import pytest

from kelvane import _kelvane as k

IO, REQUEST, PARSE, DATA, OUTPUT, NONE = 0, 1, 2, 3, 4, 255
NOTE, REMARK, WARNING, ERROR = 0, 1, 2, 3


@pytest.mark.parametrize("category,cls", [(IO, k.KelvaneError), (REQUEST, k.KelvaneError),
                                          (PARSE, k.KelvaneParseError), (DATA, k.KelvaneDataError),
                                          (OUTPUT, k.KelvaneError), (NONE, k.KelvaneDataError)])
def test_raise_with_code(testing, category, cls):
    e = testing("raise_with_code", category, "X.Y.Z", "went wrong")
    assert type(e) is cls and e.args == ("went wrong",) and e.code == "X.Y.Z"
    assert e.__cause__ is None and e.__context__ is None


DIAG_CASES = [
    ("empty list", [], k.KelvaneDataError, "Kelvane operation failed without a diagnostic", None),
    ("only warnings", [(WARNING, "W.ONE", PARSE, "w")], k.KelvaneDataError,
     "Kelvane operation failed without a diagnostic", "W.ONE"),
    ("warning then parse error", [(WARNING, "W.ONE", DATA, "w"), (ERROR, "PARSE.X.BAD", PARSE, "bad")],
     k.KelvaneParseError, "PARSE.X.BAD: bad", "W.ONE"),
    ("request error", [(ERROR, "REQUEST.FORMAT.INVALID_ID", REQUEST, "m")], k.KelvaneError,
     "REQUEST.FORMAT.INVALID_ID: m", "REQUEST.FORMAT.INVALID_ID"),
    ("io category stays KelvaneError", [(ERROR, "IO.SOURCE.OPEN", IO, "m")], k.KelvaneError,
     "IO.SOURCE.OPEN: m", "IO.SOURCE.OPEN"),
    ("external code", [(ERROR, "CUSTOM.CODE", None, "m")], k.KelvaneDataError,
     "CUSTOM.CODE: m", "CUSTOM.CODE"),
    ("category none", [(ERROR, "A.B", NONE, "m")], k.KelvaneDataError, "A.B: m", "A.B"),
    ("first error wins", [(ERROR, "D.ONE", DATA, "1"), (ERROR, "P.TWO", PARSE, "2")],
     k.KelvaneDataError, "D.ONE: 1", "D.ONE"),
]


@pytest.mark.parametrize("case", DIAG_CASES, ids=[c[0] for c in DIAG_CASES])
def test_diagnostic_failure(testing, case):
    _, diags, cls, message, code = case
    e = testing("diagnostic_failure", diags)
    assert type(e) is cls and isinstance(e, ValueError)
    assert e.args == (message,)
    if code is None:
        assert not hasattr(e, "code")
    else:
        assert e.code == code


IO_KINDS = [FileNotFoundError, PermissionError, ConnectionRefusedError, ConnectionResetError,
            ConnectionAbortedError, BrokenPipeError, FileExistsError, BlockingIOError,
            NotADirectoryError, IsADirectoryError, TimeoutError, InterruptedError, MemoryError,
            OSError]


@pytest.mark.parametrize("kind", range(len(IO_KINDS)))
def test_io_error_by_kind(testing, kind):
    e = testing("io_error", kind, "some text")
    assert type(e) is IO_KINDS[kind]
    assert e.args == ("some text",)
    assert not hasattr(e, "code")
    if isinstance(e, OSError):
        assert e.errno is None and e.filename is None


def test_io_error_from_errno(testing):
    e = testing("errno", errno.EACCES)
    assert type(e) is PermissionError
    assert str(e) == f"{os.strerror(errno.EACCES)} (os error {errno.EACCES})"


def test_os_error_with_path(testing):
    e = testing("os_error_with_path", errno.ENOENT, "/no/such file")
    assert type(e) is FileNotFoundError
    assert e.errno == errno.ENOENT and e.filename == "/no/such file"
    assert e.strerror.endswith(f" (os error {errno.ENOENT})")
    assert not hasattr(e, "code")


def test_json_error(testing):
    e = testing("json_error", "bad value", 0, 0)
    assert type(e) is k.KelvaneError and e.code == "EMIT.MODULE.SERIALIZE_FAILED"
    assert str(e) == "bad value"
    assert str(testing("json_error", "bad value", 3, 14)) == "bad value at line 3 column 14"


@pytest.mark.parametrize("text,want", [("bx", 0), ("B-X", 0), ("b_x", 0), ("XB", 1), ("x_b", 1)])
def test_fdpf_scheme(testing, text, want):
    assert testing("fdpf_scheme", text) == want


@pytest.mark.parametrize("text,quoted", [("", '""'), ("B-Y", '"by"'), ('q"\\', '"q\\"\\\\"')])
def test_fdpf_scheme_refused(testing, text, quoted):
    with pytest.raises(ValueError) as info:
        testing("fdpf_scheme", text)
    assert type(info.value) is ValueError
    assert str(info.value) == f"unknown scheme {quoted}; expected 'bx' or 'xb'"


def test_formula_and_solver(testing):
    assert testing("formula_and_solver", None, None) == (2, 0)
    assert testing("formula_and_solver", "reactance_only", "SPARSE") == (0, 2)
    assert testing("formula_and_solver", "tap_adjusted_reactance", "De_Nse") == (1, 1)
    with pytest.raises(ValueError) as info:
        testing("formula_and_solver", "Series_Susceptance", "lu")
    assert str(info.value) == (
        'unknown branch susceptance formula "Series_Susceptance"; expected '
        "'series_susceptance', 'tap_adjusted_reactance', or 'reactance_only'")
    with pytest.raises(ValueError) as info:
        testing("formula_and_solver", None, "L-U")
    assert str(info.value) == "unknown solver \"lu\"; expected 'auto', 'dense', or 'sparse'"


@pytest.mark.parametrize("text,want", [
    ('a"b\n', '"a\\"b\\n"'), ("tab\there\r\x00", '"tab\\there\\r\\0"'), ("it's", '"it\'s"'),
    ("a b", '"a b"'), ("\u00a0\u2028\x7f", '"\\u{a0}\\u{2028}\\u{7f}"'),
    ("e\u0301", '"e\\u{301}"'), ("\ue000", '"\\u{e000}"'), ("日本", '"日本"'),
])
def test_quoted_text_form(testing, text, want):
    assert testing("quoted", text) == want


def test_coo_from_row_storage(testing):
    # Row 0 holds b (col 1) before c (col 0); row 1 holds a (col 0).
    got = testing("coo", 2, 2, "row", [0, 2, 3], [1, 0, 0], [2.0, 3.0, 1.0])
    assert got == ([2.0, 3.0, 1.0], [0, 0, 1], [1, 0, 0], (2, 2))


def test_coo_from_column_storage(testing):
    # Column 0 holds a at row 1 then c at row 0; column 1 holds b at row 0.
    got = testing("coo", 2, 2, "col", [0, 2, 3], [1, 0, 0], [1.0, 3.0, 2.0])
    assert got == ([3.0, 2.0, 1.0], [0, 0, 1], [0, 1, 0], (2, 2))


def test_coo_edge_shapes(testing):
    assert testing("coo", 0, 0, "row", [0], [], []) == ([], [], [], (0, 0))
    assert testing("coo", 3, 2, "row", [0, 0, 0, 0], [], []) == ([], [], [], (3, 2))
    assert testing("coo", 1, 1, "col", [0, 1], [0], [0.0]) == ([0.0], [0], [0], (1, 1))
    with pytest.raises(ValueError) as info:
        testing("coo", 2147483648, 1, "row", [0], [], [])
    assert str(info.value) == ("matrix is 2147483648x1; an index exceeds i32 range; "
                               "rebuild with i64 indices")
    assert testing("coo", 2147483647, 0, "col", [0], [], [])[3] == (2147483647, 0)


def test_coo_long_rows_keep_values_order_and_shared_ints(testing):
    # Long rows (runs of consecutive columns longer and shorter than a slice,
    # gaps) beside short ones; the values' bits survive and every row's and
    # column's int is one object (ints above 256, which Python does not
    # cache; columns are shared when there are no more of them than entries).
    n_cols = 560
    rows = {300: list(range(260, 560)),
            301: [3, 5],
            302: list(range(300, 340)) + [400] + list(range(410, 430)) + list(range(500, 540)),
            303: list(range(256, 560)),
            305: [520, 521, 555],
            399: list(range(256, 300, 2))}
    specials = [-0.0, float("nan"), float("inf"), 5e-324, -1e308]
    offsets, indices, values, want_rows = [0], [], [], []
    for r in range(400):
        for i, c in enumerate(rows.get(r, [])):
            indices.append(c)
            values.append(specials[i] if i < len(specials) else r + c / 1000.0)
            want_rows.append(r)
        offsets.append(len(indices))
    got_vals, got_rows, got_cols, shape = testing("coo", 400, n_cols, "row", offsets, indices, values)
    assert shape == (400, n_cols)
    assert struct.pack(f"{len(values)}d", *got_vals) == struct.pack(f"{len(values)}d", *values)
    assert all(type(v) is float for v in got_vals)
    assert got_rows == want_rows and got_cols == indices
    for objs, keys in ((got_rows, want_rows), (got_cols, indices)):
        seen = {}
        assert all(seen.setdefault(key, o) is o for key, o in zip(keys, objs))


def test_coo_shared_objects_hold_one_reference_per_slot(testing):
    # Rows 300-309 over columns 260-559, each row one value (so one float
    # along it), given in row and in column storage: every row int, column
    # int and float is referenced by exactly the slots holding it.
    cells = [(r, c) for r in range(300, 310) for c in range(260, 560)]
    for storage, outer, inner in (("row", 0, 1), ("col", 1, 0)):
        order = sorted(cells, key=lambda rc: (rc[outer], rc[inner]))
        offsets = [sum(1 for rc in order if rc[outer] < o) for o in range([310, 560][outer] + 1)]
        got = testing("coo", 310, 560, storage, offsets, [rc[inner] for rc in order],
                      [rc[0] + 0.5 for rc in order])
        assert got[0] == [r + 0.5 for r, _ in cells] and got[1] == [r for r, _ in cells]
        for objs, distinct in zip(got[:3], (10, 10, 300)):
            counts, by_id = {}, {}
            for o in objs:
                counts[id(o)] = counts.get(id(o), 0) + 1
                by_id[id(o)] = o
            del o
            assert len(counts) == distinct
            # The slots, the dict's reference and the call's argument.
            assert [sys.getrefcount(by_id[i]) - 2 for i in counts] == list(counts.values())


def test_coo_equal_values_down_a_column_share_a_float(testing):
    # Each row against the last one holding the same columns: a value with
    # the same bits as the last value in its column takes its float; the
    # sign of a zero, a NaN's payload or another column keeps them apart.
    nan, nan2 = float("nan"), struct.unpack("d", struct.pack("Q", 0x7FF8000000000001))[0]
    table = [([0, 1, 2, 3], [0.25, 0.0, nan, 1e300]),
             ([0, 1, 2, 3], [0.25, -0.0, nan, 1e300]),
             ([0, 1, 2, 4], [0.25, 0.0, nan2, 1e300]),
             ([0, 1, 2, 3], [0.25, -0.0, nan2, 1e300])]
    offsets, indices, values = [0], [], []
    for cols, vals in table:
        indices += cols
        values += vals
        offsets.append(len(indices))
    got, rows, cols, _ = testing("coo", 4, 5, "row", offsets, indices, values)
    bits = [struct.pack("d", v) for v in values]
    assert [struct.pack("d", v) for v in got] == bits and cols == indices
    at = [got[4 * r:4 * r + 4] for r in range(4)]
    assert [at[1][i] is at[0][i] for i in range(4)] == [True, False, True, True]
    assert [at[2][i] is at[1][i] for i in range(4)] == [True, False, False, False]
    assert [at[3][i] is at[2][i] for i in range(3)] == [True, False, True]
    assert at[3][3] is at[1][3]
    by_id = {}
    assert all(by_id.setdefault(id(o), b) == b for o, b in zip(got, bits))


def test_coo_equal_neighbours_in_a_row_share_a_float(testing):
    # Runs of equal values (zeros of both signs, NaNs of two payloads, an
    # infinity) in a row: values keep their bits, neighbours with equal bits
    # are one object, neighbours with different bits never are.
    nan2 = struct.unpack("d", struct.pack("Q", 0x7FF8000000000001))[0]
    nan = float("nan")
    row = [0.5, 0.5, -0.0, 0.0, 0.0, nan, nan, nan2, nan2, float("inf"), float("inf"), 0.5]
    values = row + row[::-1]
    offsets = [0, len(row), len(values)]
    indices = list(range(len(row))) * 2
    got, _, _, _ = testing("coo", 2, len(row), "row", offsets, indices, values)
    bits = [struct.pack("d", v) for v in values]
    assert [struct.pack("d", v) for v in got] == bits
    for i in range(1, len(values)):
        if i != len(row):
            assert (got[i] is got[i - 1]) == (bits[i] == bits[i - 1])


def test_coo_inconsistent_storage_is_an_internal_fault(testing):
    with pytest.raises(k.PanicException):
        testing("coo", 2, 2, "row", [0, 1], [0], [1.0])
    with pytest.raises(k.PanicException):
        testing("coo", 1, 1, "row", [0, 1], [5], [1.0])


def test_coo_column_storage_with_far_more_rows_than_entries(testing):
    got = testing("coo", 5000, 2, "col", [0, 2, 4], [4000, 10, 10, 3000], [1.0, 2.0, 3.0, 4.0])
    assert got == ([2.0, 3.0, 4.0, 1.0], [10, 10, 3000, 4000], [0, 1, 1, 0], (5000, 2))


TX_CASES = [
    ("MissingField", k.KelvaneParseError, "PARSE.MATPOWER.MALFORMED",
     "missing required MATPOWER field `bus`"),
    ("UnknownBus", k.KelvaneDataError, "BUILD.INDEX.UNKNOWN_BUS",
     "element references unknown bus id 42 (in-service index 7)"),
    ("GenCostCountMismatch", k.KelvaneDataError, "VALIDATE.GEN_COST.COUNT_MISMATCH",
     "`gen` has 3 rows but `gencost` has 5; expected 3 (active only) or 6 (active + reactive)"),
    ("FormatRead", k.KelvaneParseError, "PARSE.SOURCE.MALFORMED",
     "PowerWorld .pwd read error: truncated"),
    ("Emit", k.KelvaneError, "EMIT.FORMAT.REQUIRED_VALUE_MISSING",
     "MATPOWER .m emission failed: no buses"),
    ("UnknownFormat", k.KelvaneError, "REQUEST.FORMAT.UNKNOWN", None),
    ("WriteUnsupported", k.KelvaneError, "REQUEST.FORMAT.WRITE_UNSUPPORTED",
     "pwb is a read only format with no writer"),
]


@pytest.mark.parametrize("case", TX_CASES, ids=[c[0] for c in TX_CASES])
def test_tx_error_mapping(testing, case):
    variant, cls, code, message = case
    e = testing("tx_error", variant)
    assert type(e) is cls and e.code == code
    if message is not None:
        assert str(e) == message


def test_tx_io_error_mapping(testing):
    e = testing("tx_error", "IoNotFound")
    assert type(e) is FileNotFoundError and e.errno is None and not hasattr(e, "code")
    assert e.args == ("No such file (os error 2)",)
    e = testing("tx_error", "IoOther")
    assert type(e) is OSError and e.args == ("stream failed",)


def test_core_error_mapping(testing):
    e = testing("core_error", "REQUEST.FORMAT.INVALID_ID", "bad id")
    assert type(e) is k.KelvaneError
    assert e.code == "REQUEST.FORMAT.INVALID_ID" and str(e) == "REQUEST.FORMAT.INVALID_ID: bad id"
    e = testing("core_error", "VALIDATE.COMPONENT.INVALID_ID", "bad")
    assert type(e) is k.KelvaneDataError


def test_acquisition_failure_with_os_error(testing):
    e = testing("core_error", "REQUEST.FORMAT.INVALID_ID", "bad id", errno.ENOENT)
    assert type(e) is FileNotFoundError
    assert e.errno == errno.ENOENT and e.filename == "some/path"
    assert e.strerror == f"{os.strerror(errno.ENOENT)} (os error {errno.ENOENT})"
    assert e.code == "REQUEST.FORMAT.INVALID_ID"  # the failure's own code rides along


def test_json_values_to_python(testing):
    got = testing("json_to_python",
                  '{"b": 1, "a": [true, null, -3, 2.5, "x"], "B": {"z": {}, "y": []}}')
    assert got == {"B": {"y": [], "z": {}}, "a": [True, None, -3, 2.5, "x"], "b": 1}
    assert list(got) == ["B", "a", "b"] and list(got["B"]) == ["y", "z"]
    assert testing("json_to_python", "18446744073709551615") == 18446744073709551615
    assert testing("json_to_python", "-9223372036854775808") == -9223372036854775808
    assert type(testing("json_to_python", "1.0")) is float
    assert list(testing("json_to_python", '{"é": 1, "z": 2, "Z": 3}')) == ["Z", "z", "é"]


def test_native_field_lookup(testing):
    assert testing("native_field", '{"buses": [{"id": 1}], "lines": []}', "buses") == [{"id": 1}]
    for tree, name in [('{"buses": []}', "Buses"), ('{"buses": []}', 'a"b'), ("[1]", "buses")]:
        with pytest.raises(k.KelvaneError) as info:
            testing("native_field", tree, name)
        assert type(info.value) is k.KelvaneError and not hasattr(info.value, "code")
        quoted = '"' + name.replace('"', '\\"') + '"'
        assert str(info.value) == f"the native model serialization has no {quoted} field"


def test_json_reader_error_mapping(testing):
    e = testing("json_parse_error", "[1,")
    assert type(e) is k.KelvaneError and e.code == "EMIT.MODULE.SERIALIZE_FAILED"
    assert " at line 1 column " in str(e)


def test_emit_result_in_memory(testing):
    got = testing("emit_result", "file", "canonical", "memory", [("case.m", b"mpc")],
                  ["REQUEST.FORMAT.INVALID_ID"])
    assert list(got) == ["artifacts", "layout", "fidelity", "diagnostics"]
    assert got["artifacts"] == [{"name": "case.m", "data": b"mpc", "path": None}]
    assert list(got["artifacts"][0]) == ["name", "data", "path"]
    assert (got["layout"], got["fidelity"]) == ("file", "canonical")
    assert [d.code for d in got["diagnostics"]] == ["REQUEST.FORMAT.INVALID_ID"]


def test_emit_result_written_to_paths(testing):
    got = testing("emit_result", "file", "exact_same_format", "/out/case.m", [b"/out/case.m"], [])
    assert got["artifacts"] == [{"name": "case.m", "data": None, "path": "/out/case.m"}]
    assert got["fidelity"] == "exact_same_format" and got["diagnostics"] == []
    got = testing("emit_result", "directory", "canonical", "/out/set",
                  [b"/out/set/a/EQ.xml", b"/elsewhere/x"], [])
    assert [a["name"] for a in got["artifacts"]] == ["a/EQ.xml", "/elsewhere/x"]
    with pytest.raises(k.KelvaneError) as info:
        testing("emit_result", "file", "canonical", "/out", [b"/out/\xff.m"], [])
    assert type(info.value) is k.KelvaneError and not hasattr(info.value, "code")
    assert str(info.value) == ("output path is not valid UTF-8 and cannot be returned as a "
                               "string: /out/\ufffd.m")


def test_terminal_reference(testing):
    assert testing("terminal_reference") is None
    got = testing("terminal_reference", "transformer", "T1", 2)
    assert got == {"equipment": {"component_type": "transformer", "local_id": "T1"},
                   "terminal": 2}
    assert list(got) == ["equipment", "terminal"]


def test_number_sequences(testing):
    assert testing("f64_sequence", [1, 2.5, True]) == (1.0, 2.5, 1.0)
    assert testing("f64_sequence", range(3)) == (0.0, 1.0, 2.0)
    with pytest.raises(TypeError) as info:
        testing("f64_sequence", "123")
    assert str(info.value) == "a str cannot be extracted as a list of numbers"
    with pytest.raises(TypeError) as info:
        testing("f64_sequence", 5)
    assert str(info.value) == "'int' object is not an instance of 'Sequence'"
    with pytest.raises(TypeError):
        testing("f64_sequence", [1, "x"])
    with pytest.raises(OverflowError):
        testing("f64_sequence", [10 ** 400])


def test_quantity_recognition(testing):
    assert testing("active_power", k.ActivePower.megawatts(2.0)) == 2.0
    with pytest.raises(TypeError) as info:
        testing("active_power", 1.5)
    assert str(info.value) == "'float' object is not an instance of 'ActivePower'"
    assert info.value.__notes__ == ["while processing 'p'"]
    with pytest.raises(TypeError) as info:
        testing("reactive_power", k.ActivePower.watts(1.0))
    assert str(info.value) == "'ActivePower' object is not an instance of 'ReactivePower'"
    assert info.value.__notes__ == ["while processing 'q'"]
