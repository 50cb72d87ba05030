"""Read a case file and print what was read."""

import sys
from pathlib import Path

from kelvane import _kelvane


def main(path: str) -> None:
    print(f"kelvane {_kelvane.__version__}")
    module_class = getattr(_kelvane, "_KvnModule", None)
    if module_class is None:
        data = Path(path).read_bytes()
        print(f"{path}: {len(data)} bytes (no reader registered in this build)")
        return
    module = module_class._parse_path(path)
    print(f"{path}: {module._type_name()}")
    for diagnostic in module.diagnostics():
        print(f"  {diagnostic}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "examples/data/case9.m")
