"""Read a MATPOWER case, show what was read, write it as PowerModels JSON and
read that document back."""

import sys

from kelvane import _kelvane

KvnModule = _kelvane._KvnModule


def show_counts(label: str, module) -> None:
    network = module.as_balanced_network()
    print(f"{label}: {network!r}")
    print(f"  source format: {network.source_format}, base MVA {network.base_mva}")
    print(f"  buses {network.n_buses}, branches {network.n_branches} "
          f"(lines {network.n_lines}), generators {network.n_generators}, "
          f"loads {network.n_loads}, shunts {network.n_shunts}")
    print(f"  islands {network.n_islands}, radial {network.is_radial}, "
          f"reference buses {network.reference_bus_indices()}")


def show_diagnostics(module) -> None:
    diagnostics = module.diagnostics
    print(f"  diagnostics: {len(diagnostics)}")
    for diagnostic in diagnostics:
        print(f"    {diagnostic}")


def main(path: str) -> None:
    print(f"kelvane {_kelvane.__version__}")
    module = KvnModule._parse_path(path)
    print(f"{path}: {module._type_name}")
    show_counts("read", module)
    show_diagnostics(module)

    emitted = module._emit_memory("powermodels-json")
    print(f"emitted as PowerModels JSON: layout {emitted['layout']}, "
          f"fidelity {emitted['fidelity']}")
    for artifact in emitted["artifacts"]:
        print(f"  artifact {artifact['name']}: {len(artifact['data'])} bytes")
    for diagnostic in emitted["diagnostics"]:
        print(f"    {diagnostic}")

    document = emitted["artifacts"][0]["data"]
    again = KvnModule._parse_memory(document, "case.json", "powermodels-json")
    show_counts("read back", again)
    show_diagnostics(again)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "examples/data/case9.m")
