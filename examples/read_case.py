"""Read cases of each family, show what was read, and convert one of them,
with the notes of what its target could not carry.

    python examples/read_case.py                 # the samples below
    python examples/read_case.py CASE [CASE...]  # files or CGMES folders

Without arguments it reads the bundled MATPOWER case and, from the public
samples in ../shared/testdata/ (beside the checkout) when they are there, a
PSS/E RAW case, a CGMES profile set and an OpenDSS feeder; then it writes
the PSS/E case as MATPOWER and reads that text back.
"""

import pathlib
import sys

from kelvane import _kelvane

KvnModule = _kelvane._KvnModule

HERE = pathlib.Path(__file__).resolve().parent
SHARED = HERE.parent.parent / "shared" / "testdata"
SAMPLES = [
    HERE / "data" / "case9.m",                        # MATPOWER
    SHARED / "psse-raw" / "case14.raw",               # PSS/E RAW
    SHARED / "cgmes" / "v2.4.15-microgrid-be",        # CGMES 2.4.15 profile set (a folder)
    SHARED / "opendss" / "ieee13_feeder.dss",         # OpenDSS feeder
]
CONVERT = (SHARED / "psse-raw" / "case14.raw", "matpower")


def show_network(module) -> None:
    if module._type_name == "kelvane.MulticonductorNetwork":
        print(f"  {module.as_multiconductor_network()!r}")
        return
    network = module.as_balanced_network()
    print(f"  {network!r}")
    print(f"  source format: {network.source_format}, base MVA {network.base_mva}")
    print(f"  buses {network.n_buses}, branches {network.n_branches} "
          f"(lines {network.n_lines}), generators {network.n_generators}, "
          f"loads {network.n_loads}, shunts {network.n_shunts}")
    print(f"  islands {network.n_islands}, reference buses {network.reference_bus_indices()}")


def show_diagnostics(diagnostics, limit: int = 5) -> None:
    print(f"  diagnostics: {len(diagnostics)}")
    for diagnostic in list(diagnostics)[:limit]:
        print(f"    {diagnostic}")
    if len(diagnostics) > limit:
        print(f"    ... and {len(diagnostics) - limit} more")


def read(path: pathlib.Path):
    module = KvnModule._parse_path(str(path))
    print(f"{path.name}: {module._type_name}")
    show_network(module)
    show_diagnostics(module.diagnostics)
    return module


def convert(path: pathlib.Path, target: str) -> None:
    module = KvnModule._parse_path(str(path))
    emitted = module._emit_memory(target)
    print(f"{path.name} written as {target}: layout {emitted['layout']}, "
          f"fidelity {emitted['fidelity']}")
    for artifact in emitted["artifacts"]:
        print(f"  artifact {artifact['name']}: {len(artifact['data'])} bytes")
    print("  what the target could not carry:")
    show_diagnostics(emitted["diagnostics"], limit=10)
    artifact = emitted["artifacts"][0]
    again = KvnModule._parse_memory(artifact["data"], artifact["name"], target)
    print("  read back:")
    show_network(again)


def main(paths) -> None:
    print(f"kelvane {_kelvane.__version__}")
    for path in paths or SAMPLES:
        if not path.exists():
            print(f"{path}: not found, skipped")
            continue
        read(path)
    if not paths and CONVERT[0].exists():
        convert(*CONVERT)


if __name__ == "__main__":
    main([pathlib.Path(p) for p in sys.argv[1:]])
