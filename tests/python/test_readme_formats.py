"""The table of formats in README.md against the registry of this build:
every name it lists is a format's own name that reads, those marked written
resolve to a writer, the others are refused with the code the table names,
and no case format the registry accepts is left out."""

import re
from pathlib import Path

import pytest

from kelvane import _kelvane

KM = _kelvane._KvnModule
REPO = Path(__file__).resolve().parents[2]
CASE9 = REPO / "examples" / "data" / "case9.m"


def table():
    text = (REPO / "README.md").read_text(encoding="utf-8")
    section = text.split("\n## Formats in this build\n", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if not line.startswith("|") or len(cells) != 4 or cells[0] == "format" or cells[0].startswith("-"):
            continue
        rows.append((re.findall(r"`([^`]+)`", cells[1]), cells[2], cells[3]))
    return rows


ROWS = table()
NAMES = [name for names, _, _ in ROWS for name in names]


def error_code(call):
    with pytest.raises(_kelvane.KelvaneError) as caught:
        call()
    return caught.value.code


def test_the_table_is_there():
    assert len(ROWS) >= 20 and len(NAMES) == len(set(NAMES))


@pytest.mark.parametrize("names, read, written", ROWS, ids=[names[0] for names, _, _ in ROWS])
def test_each_listed_format_reads_and_writes_as_listed(names, read, written, tmp_path):
    case9 = KM._parse_path(str(CASE9))
    for name in names:
        resolved = _kelvane.resolve_format(name)
        assert resolved is not None and resolved[0] == name, (name, resolved)
        _, _, is_directory, can_emit = resolved
        assert read == "yes"
        # Refused as malformed, never as a format this build does not read.
        if is_directory:
            code = error_code(lambda: KM._parse_path(str(tmp_path), format=name))
        else:
            try:
                KM._parse_memory(b"junk", "case", name)
                code = None
            except _kelvane.KelvaneError as e:
                code = e.code
        assert code != "REQUEST.FORMAT.UNKNOWN", name
        if written == "yes":
            assert can_emit, name
        else:
            refusal = re.fullmatch(r"no: `([A-Z_.]+)`", written)
            assert refusal and not can_emit, (name, written)
            assert error_code(lambda: case9._emit_memory(name)) == refusal.group(1)


def test_every_case_format_of_the_registry_is_listed():
    message = str(pytest.raises(_kelvane.KelvaneError, KM._parse_memory, b"x", "case", "no-such-format").value)
    accepted = message.split("accepted names: ", 1)[1]
    tokens = [entry.split("/")[0].strip() for entry in accepted.split(",")]
    assert len(tokens) >= 15
    assert sorted(set(tokens) - set(NAMES)) == []
