"""README.md and the documents under docs/ name only files, code and codes
that exist.

docs/adding-a-format.md is followed by whoever adds a format and README.md
by whoever starts here, so every file they point at (`src/...`, `tests/...`,
a `*` standing for any part of a name), every name of code they quote (a `k`
constant, a type, `Scope::name`, `function()`) and every diagnostic code
they quote must be found in the tree: a moved file or a renamed table fails
here rather than misleading the next reader. A few claims that were once
wrong are checked against the build itself.
"""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOCS = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
ROOTS = ("src/", "tests/", "scripts/", "fuzz/", "docs/", "python/", "bench/")
CODE_SUFFIXES = {".cpp", ".hpp", ".h", ".py", ".tsv"}


def _quoted():
    return [text for doc in DOCS for text in re.findall(r"`([^`\n]+)`", doc.read_text())]


def _code_words():
    words = set()
    for folder in ("src", "tests", "fuzz", "scripts"):
        for path in (ROOT / folder).rglob("*"):
            if path.suffix in CODE_SUFFIXES and path.is_file():
                words.update(re.findall(r"\w+", path.read_text(errors="replace")))
    return words


def test_every_file_named_exists():
    missing = []
    for text in _quoted():
        if not text.startswith(ROOTS) or "<" in text or " " in text:
            continue
        path = text.rstrip("/")
        if not (any(ROOT.glob(path)) if "*" in path else (ROOT / path).exists()):
            missing.append(text)
    assert not missing, missing


def test_every_name_of_code_exists():
    words = _code_words()
    name = re.compile(
        r"^(?:k[A-Z]\w*|[A-Z][a-z0-9]+(?:[A-Z][a-z0-9]*)+|(?:\w+::)+\w+(?:\(\))?|\w+\(\))$")
    missing = []
    for text in _quoted():
        if not name.match(text):
            continue
        last = text.removesuffix("()").split("::")[-1]
        if last not in words:
            missing.append(text)
    assert not missing, missing


def test_every_diagnostic_code_named_is_in_the_registry():
    registry = (ROOT / "src" / "core" / "diagnostic" / "codes.tsv").read_text()
    known = {line.split("\t", 1)[0] for line in registry.splitlines()}
    assert len(known) > 100
    code = re.compile(r"^(?:READ|PARSE|BUILD|VALIDATE|TRANSFORM|CANONICALIZE|READINESS|EMIT|REQUEST|BIND)"
                      r"\.[A-Z0-9_]+\.[A-Z0-9_]+$")
    missing = sorted({text for text in _quoted() if code.match(text) and text not in known})
    assert not missing, missing


def test_claims_once_wrong_hold_in_this_build():
    from kelvane import _kelvane

    module = _kelvane._KvnModule._parse_path(str(ROOT / "examples" / "data" / "case9.m"))
    refusals = {}
    for target in ("opfdata-json", "ieee-cdf", "pwb"):
        try:
            module._emit_memory(target)
        except _kelvane.KelvaneError as error:
            refusals[target] = error.code
    assert refusals == {"opfdata-json": "REQUEST.FORMAT.WRITE_UNSUPPORTED",
                        "ieee-cdf": "REQUEST.EMIT.UNKNOWN_FORMAT",
                        "pwb": "REQUEST.EMIT.UNKNOWN_FORMAT"}
    layer = _kelvane._KvnModule._parse_memory(b"bus,x,y\n1,2,3\n", "coords.csv", "geo")
    assert [a["name"] for a in layer._emit_memory("geo-json")["artifacts"]] == ["case"]
