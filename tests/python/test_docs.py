"""The walk-through of adding a format names only files and code that exist.

docs/adding-a-format.md is followed by whoever adds a format, so every file
it points at (`src/...`, `tests/...`, a `*` standing for any part of a name)
and every name of code it quotes (a `k` constant, a type, `Scope::name`,
`function()`) must be found in the tree: a moved file or a renamed table
fails here rather than misleading the next reader.
"""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOC = ROOT / "docs" / "adding-a-format.md"
ROOTS = ("src/", "tests/", "scripts/", "fuzz/", "docs/", "python/", "bench/")
CODE_SUFFIXES = {".cpp", ".hpp", ".h", ".py", ".tsv"}


def _quoted():
    return re.findall(r"`([^`\n]+)`", DOC.read_text())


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
