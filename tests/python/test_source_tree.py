"""The source tree keeps its layers and its names in order.

- Every `#include "<folder>/..."` of a file under src/ names its own folder
  or a folder its build target links, as src/CMakeLists.txt and
  src/py/CMakeLists.txt declare them (a static library's link line does not
  stop a sideways include, so this check does).
- Every namespace a file opens follows its folder: `src/tx/network/x.cpp`
  sits in `kelvane::tx::network` or below it. Two short forms hold across
  the tree: the library layer `src/kelvane/` is the root namespace
  (`src/kelvane/stored` is `kelvane::stored`), and a file may sit in the
  namespace of its folder's parent (the shared helpers of
  `src/tx/format/common` are `kelvane::tx::format`). Namespaces other than
  `kelvane...` (file-local helpers, `std` specialisations) and blocks that
  only declare names ahead are not counted.
"""

import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SRC = ROOT / "src"
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".c"}


def _sources(src=SRC):
    return sorted(p for p in src.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file())


def _cmake_calls(text, command):
    """The argument lists of every call of `command` in a CMake text."""
    text = re.sub(r"#[^\n]*", "", text)
    return [m.group(1).split() for m in re.finditer(command + r"\(([^)]*)\)", text)]


def declared_layers():
    """Folder under src -> the folders its target may include, itself first."""
    folder_of = {}
    links = {}
    top = (SRC / "CMakeLists.txt").read_text()
    for args in _cmake_calls(top, "kelvane_layer"):
        name, folder = args[0], args[1].rsplit("/", 1)[-1]
        folder_of[name] = folder
        deps = []
        if "DEPENDS" in args:
            for a in args[args.index("DEPENDS") + 1:]:
                if a == "LIBS":
                    break
                deps.append(a)
        links[name] = deps
    for args in _cmake_calls(top, "add_library"):
        if len(args) >= 3 and args[1] == "OBJECT":
            folder_of[args[0]] = args[2].split("/", 1)[0]
            links.setdefault(args[0], [])
    py = (SRC / "py" / "CMakeLists.txt").read_text()
    for args in _cmake_calls(py, "Python_add_library"):
        folder_of[args[0]] = "py"
        links[args[0]] = []
    for args in _cmake_calls(py, "target_link_libraries"):
        if folder_of.get(args[0]) == "py":
            links[args[0]] += [a for a in args[1:] if a in folder_of]

    def reach(name, seen):
        for dep in links.get(name, []):
            if dep in folder_of and dep not in seen:
                seen.add(dep)
                reach(dep, seen)
        return seen

    allowed = {}
    for name, folder in folder_of.items():
        reached = [folder_of[d] for d in reach(name, set())]
        allowed.setdefault(folder, {folder}).update(reached)
    return allowed


def include_crossings(allowed, src=SRC):
    found = []
    folders = {p.name for p in src.iterdir() if p.is_dir()}
    for path in _sources(src):
        folder = path.relative_to(src).parts[0]
        if folder not in allowed:
            continue
        text = path.read_text(errors="replace")
        for n, line in enumerate(text.splitlines(), 1):
            m = re.match(r'\s*#\s*include\s+"([^/"]+)/', line)
            if m and m.group(1) in folders and m.group(1) not in allowed[folder]:
                found.append(f"{path.relative_to(src)}:{n}: {folder} includes {m.group(1)}/")
    return found


def test_layers_are_read_from_the_build():
    allowed = declared_layers()
    assert allowed["core"] == {"core"}
    assert allowed["tx"] == {"tx", "core"}
    assert allowed["dist"] == {"dist", "core"}
    assert {"tx", "dist", "prob", "matrix", "kelvane", "alloc"} <= allowed["py"]
    # Every folder under src has a target, so that none escapes the check.
    assert {p.name for p in SRC.iterdir() if p.is_dir()} <= set(allowed)


def test_no_include_crosses_the_layers():
    crossings = include_crossings(declared_layers())
    assert not crossings, "\n".join(crossings)


def test_a_sideways_include_is_found(tmp_path):
    for folder in ("core", "tx", "dist", "py"):
        (tmp_path / folder).mkdir()
    (tmp_path / "dist" / "a.hpp").write_text(
        '#pragma once\n#include "core/text/text.hpp"\n#include "tx/network/network.hpp"\n')
    (tmp_path / "py" / "b.cpp").write_text('#include "dist/a.hpp"\n#include "py/b.hpp"\n')
    (tmp_path / "core" / "c.cpp").write_text('// #include "tx/x.hpp" in a comment\n#include "dist/a.hpp"\n')
    found = include_crossings(declared_layers(), tmp_path)
    assert found == ["core/c.cpp:2: core includes dist/", "dist/a.hpp:3: dist includes tx/"]


def _code_of(text):
    """The text without comments, and with every string literal emptied."""
    text = re.sub(r'R"(\w*)\((.*?)\)\1"', '""', text, flags=re.S)
    text = re.sub(r"//[^\n]*|/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r'"(\\.|[^"\\\n])*"' + r"|'(\\.|[^'\\\n])*'", '""', text)


_NAMESPACE = re.compile(r"\bnamespace\s+([A-Za-z_][\w:]*)\s*\{")
_AHEAD_STATEMENT = re.compile(
    r"(class|struct|union)\s+\w+|enum\s+(class\s+|struct\s+)?\w+(\s*:\s*[\w:]+)?"
    r"|using\s+\w+\s*=\s*[\w:<>, ]+",
)


def _only_ahead(body):
    """Whether a namespace body only declares names ahead: classes, enums,
    templates of them and aliases, with nothing defined."""
    if "{" in body:
        return False
    for statement in body.split(";"):
        statement = statement.strip()
        while statement.startswith("template"):
            depth, k = 0, len("template")
            for k in range(len("template"), len(statement)):
                depth += {"<": 1, ">": -1}.get(statement[k], 0)
                if depth == 0 and statement[k] == ">":
                    break
            statement = statement[k + 1:].strip()
        if statement and not _AHEAD_STATEMENT.fullmatch(statement):
            return False
    return True


def _top_namespaces(code):
    """(name, body) of each namespace block opened at file scope."""
    blocks, depth, i = [], 0, 0
    while True:
        m = _NAMESPACE.search(code, i)
        if not m:
            return blocks
        depth += code.count("{", i, m.start()) - code.count("}", i, m.start())
        j, open_braces = m.end(), 1
        while j < len(code) and open_braces:
            open_braces += {"{": 1, "}": -1}.get(code[j], 0)
            j += 1
        if depth == 0:
            blocks.append((m.group(1), code[m.end():j - 1]))
            i = j
        else:
            depth += 1
            i = m.end()


def folder_namespace(relative_dir):
    parts = list(relative_dir.parts)
    if parts and parts[0] == "kelvane":
        parts = parts[1:]
    return ["kelvane", *parts]


def namespace_strays(src=SRC):
    """Files under src opening a `kelvane` namespace that does not follow their folder."""
    strays = {}
    for path in _sources(src):
        want = folder_namespace(path.parent.relative_to(src))
        bad = set()
        for name, body in _top_namespaces(_code_of(path.read_text(errors="replace"))):
            ns = name.split("::")
            if ns[0] != "kelvane" or _only_ahead(body):
                continue
            if ns[:len(want)] != want and ns != want[:-1]:
                bad.add(name)
        if bad:
            strays[path.relative_to(src).as_posix()] = sorted(bad)
    return strays


# Files that still sit in another folder's namespace, and why they are left.
KNOWN_STRAYS = {}


def _known(relative, namespaces):
    return KNOWN_STRAYS.get(relative) == namespaces


def test_namespaces_follow_folders():
    strays = namespace_strays()
    new = {f: ns for f, ns in strays.items() if not _known(f, ns)}
    mended = sorted(set(KNOWN_STRAYS) - set(strays))
    assert not new, "namespaces that do not follow their folder:\n" + "\n".join(
        f"src/{f}: {', '.join(ns)}" for f, ns in sorted(new.items()))
    assert not mended, "no longer off their folder, drop from KNOWN_STRAYS: " + ", ".join(mended)


def test_a_stray_namespace_is_found(tmp_path):
    (tmp_path / "tx" / "network").mkdir(parents=True)
    (tmp_path / "kelvane" / "stored").mkdir(parents=True)
    files = {
        # Its folder, below it, its parent: all follow.
        "tx/network/a.hpp": "namespace kelvane::tx::network {}\nnamespace kelvane::tx::network::d {}"
                            "\nnamespace kelvane::tx { int x; }",
        # Declared ahead only, or not ours: not counted.
        "tx/network/b.hpp": "namespace kelvane::core::json { class Value; struct Key; }\n"
                            "namespace kelvane::core { template <template <class> class T> class B;"
                            " using V = B<int>; enum class E : int; }\n"
                            "namespace std { template <> struct hash<int>; }",
        # The library layer is the root namespace.
        "kelvane/stored/c.cpp": "namespace kelvane::stored { namespace engine { int y; } }",
        # Off the folder, also past a comment and a string that name one.
        "tx/network/d.cpp": '// namespace kelvane::tx::network {\nconst char* s = "namespace x {";\n'
                            "namespace kelvane::tx::diag { int z; }\nnamespace kelvane { int w; }",
        "kelvane/stored/e.cpp": "namespace kelvane::write { int v; }",
    }
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    assert namespace_strays(tmp_path) == {
        "kelvane/stored/e.cpp": ["kelvane::write"],
        "tx/network/d.cpp": ["kelvane", "kelvane::tx::diag"],
    }
