#!/usr/bin/env python3
"""PSS/E RAWX reading speed: Kelvane beside pypowsybl, in one run (see psse_bench.py)."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from psse_bench import main  # noqa: E402

if __name__ == "__main__":
    main("bench_rawx", ".rawx")
