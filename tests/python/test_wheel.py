"""The binary wheel installed into a fresh virtual environment: it runs the
example on a case of each family, and its extension loads the copies of
the libraries bundled in the wheel, none of the system's.

Runs on the wheel KELVANE_WHEEL names (`scripts/build-wheel.sh --test`
builds one and runs this file on it); skips without it."""

import json
import os
import re
import shutil
import subprocess
import sys
import venv
from pathlib import Path

import pytest

from shared_data import TESTDATA

WHEEL = os.environ.get("KELVANE_WHEEL")
pytestmark = pytest.mark.skipif(not WHEEL, reason="KELVANE_WHEEL names no wheel to install")

REPO = Path(__file__).resolve().parents[2]
EXAMPLE = REPO / "examples" / "read_case.py"
SAMPLES = [
    TESTDATA / "matpower" / "case14.m",
    TESTDATA / "psse-raw" / "case14.raw",
    TESTDATA / "cgmes" / "v2.4.15-microgrid-be",
    TESTDATA / "opendss" / "ieee13_feeder.dss",
]


def clean_environment():
    """The environment without what would let the checkout or the build tree
    be imported, or other libraries be loaded in place of the wheel's."""
    drop = {"PYTHONPATH", "PYTHONHOME", "LD_LIBRARY_PATH", "LD_PRELOAD", "VIRTUAL_ENV"}
    return {k: v for k, v in os.environ.items() if k not in drop}


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """(python, package folder) of a new environment holding the wheel only."""
    try:
        import ensurepip  # noqa: F401
    except ImportError:
        pytest.skip("this interpreter cannot make a virtual environment with pip")
    root = tmp_path_factory.mktemp("wheel-env")
    venv.EnvBuilder(with_pip=True, system_site_packages=False).create(root / "env")
    python = str(root / "env" / "bin" / "python")
    subprocess.run([python, "-m", "pip", "install", "-q", "--no-index", "--no-deps", WHEEL],
                   check=True, env=clean_environment(), cwd=root)
    where = subprocess.run([python, "-c", "import kelvane, os; print(os.path.dirname(kelvane.__file__))"],
                           check=True, capture_output=True, text=True, env=clean_environment(), cwd=root)
    return python, Path(where.stdout.strip()).resolve()


@pytest.fixture(scope="module")
def bundled(installed):
    """{system name: bundled file name} of the libraries in the wheel."""
    libs = installed[1].parent / "kelvane.libs"
    names = {re.sub(r"-[0-9a-f]{8}(\.so.*)$", r"\1", p.name): p.name for p in libs.iterdir()}
    return names


@pytest.fixture(scope="module")
def hidden(bundled, tmp_path_factory):
    """A command prefix that runs a command with the system's copies of the
    bundled libraries hidden (an empty file mounted over each, in a mount
    namespace of the command's own), or an empty one where that cannot be
    done (not root, no unshare)."""
    ldconfig = shutil.which("ldconfig") or "/sbin/ldconfig"
    if os.geteuid() != 0 or not shutil.which("unshare") or not os.path.exists(ldconfig):
        return []
    listing = subprocess.run([ldconfig, "-p"], capture_output=True, text=True).stdout
    copies = set()
    for line in listing.splitlines():
        name, _, target = line.strip().partition(" => ")
        if name.split(" (")[0] in bundled and os.path.exists(target):
            copies.add(os.path.realpath(target))
    empty = tmp_path_factory.mktemp("hide") / "empty"
    empty.write_bytes(b"")
    script = "".join(f"mount --bind '{empty}' '{copy}' && " for copy in sorted(copies))
    prefix = ["unshare", "-m", "sh", "-c", script + 'exec "$@"', "hide"]
    if subprocess.run([*prefix, "true"], capture_output=True).returncode != 0:
        return []
    return prefix


def run_example(command, paths, cwd, env):
    done = subprocess.run([*command, str(EXAMPLE), *map(str, paths)], capture_output=True, text=True,
                          env=env, cwd=cwd)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_the_example_reads_each_family_as_the_build_tree_does(installed, hidden, tmp_path):
    missing = [p for p in SAMPLES if not p.exists()]
    if missing:
        pytest.skip(f"public samples absent: {missing}")
    python, package = installed
    from_wheel = run_example([*hidden, python], SAMPLES, tmp_path, clean_environment())
    assert package.is_relative_to(Path(python).parents[1].resolve()), package
    for path in SAMPLES:
        assert f"{path.name}: " in from_wheel
    assert "not found" not in from_wheel
    # The same source read by the extension under test here (the build tree
    # or an installed package): the same lines.
    here = run_example([sys.executable], SAMPLES, tmp_path, {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert from_wheel == here


# Imports the extension, makes it allocate (the allocator is loaded on the
# first allocation) and prints the shared objects the process mapped
# meanwhile.
LOADED_PROBE = """
import json, sys
def mapped():
    with open("/proc/self/maps") as f:
        rows = [line.split(None, 5) for line in f]
    return {row[5].strip() for row in rows if len(row) == 6 and row[5].startswith("/")}
before = mapped()
from kelvane import _kelvane
_kelvane._KvnModule._parse_memory(open(sys.argv[1], "rb").read(), "case.m", "matpower")
print(json.dumps(sorted(p for p in mapped() - before if ".so" in p)))
"""


def test_the_extension_loads_the_bundled_libraries_only(installed, bundled, hidden, tmp_path):
    python, package = installed
    libs = package.parent / "kelvane.libs"
    # Each bundled library under a mangled name: name-<hash>.so[.N].
    assert all(system != name for system, name in bundled.items()), bundled
    assert any(system.startswith("libmimalloc.so") for system in bundled), bundled

    # The system's names of the bundled libraries, without their versions:
    # a system copy maps under its file's own name (libsnappy.so.1.1.9).
    stems = tuple(name[: name.index(".so") + 3] for name in bundled)
    case = REPO / "examples" / "data" / "case9.m"
    for prefix in {(), tuple(hidden)}:
        done = subprocess.run([*prefix, python, "-c", LOADED_PROBE, str(case)], capture_output=True,
                              text=True, env=clean_environment(), cwd=tmp_path)
        assert done.returncode == 0, done.stderr
        loaded = [Path(p) for p in json.loads(done.stdout)]
        from_wheel = {p.name for p in loaded if p.parent in (libs, package)}
        assert set(bundled.values()) <= from_wheel, (bundled, loaded)
        system_copies = [p for p in loaded if p.name.startswith(stems) and p.parent not in (libs, package)]
        assert not system_copies, system_copies

    # What the dynamic loader resolves: every bundled name to the bundled
    # copy, and no other dependency to a system copy of a bundled library.
    if shutil.which("ldd"):
        for library in [*package.glob("_kelvane*.so"), package / "libkelvane_mimalloc.so"]:
            lines = subprocess.run(["ldd", str(library)], capture_output=True, text=True,
                                   check=True).stdout.splitlines()
            for line in lines:
                name, _, target = line.strip().partition(" => ")
                if name in bundled.values():
                    assert Path(target.split(" (")[0]).resolve().parent == libs, (library.name, line)
                else:
                    assert not name.startswith(stems), (library.name, line)
