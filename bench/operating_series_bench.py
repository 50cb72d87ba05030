"""Operating point series against pypsa holding the same series.

Builds 8,760 snapshots over 5,000 loads and 5,000 generators in pypsa
(`set_snapshots`, `loads_t.p_set`, `generators_t.p_set`, one snapshot read
back) and runs `bench_calculations` for Kelvane's dense and base-with-changes
series of the same shape in the same run. pypsa is skipped when it is not
installed.

    python3 bench/operating_series_bench.py [path/to/bench_calculations]
"""

import os
import re
import subprocess
import sys
import time

POINTS, LOADS, GENERATORS = 8760, 5000, 5000


def kelvane_figures(binary):
    out = subprocess.run([binary, "--points", str(POINTS), "--elements", str(LOADS + GENERATORS)],
                         check=True, capture_output=True, text=True).stdout
    print(out, end="")
    build = {}
    for m in re.finditer(r"series (\S+)\s+\d+ points x \d+ elements: build\s+([\d.]+) ms", out):
        build[m.group(1)] = float(m.group(2)) / 1e3
    return build


def pypsa_seconds():
    try:
        import numpy as np
        import pandas as pd
        import pypsa
    except ImportError:
        return None
    n = pypsa.Network()
    n.add("Bus", "b0")
    n.add("Load", [f"l{i}" for i in range(LOADS)], bus="b0")
    n.add("Generator", [f"g{i}" for i in range(GENERATORS)], bus="b0")
    lv = (np.arange(POINTS * LOADS, dtype=float) % 97).reshape(POINTS, LOADS)
    gv = (np.arange(POINTS * GENERATORS, dtype=float) % 89).reshape(POINTS, GENERATORS)
    start = time.perf_counter()
    n.set_snapshots(pd.RangeIndex(POINTS))
    n.loads_t.p_set = pd.DataFrame(lv, index=n.snapshots, columns=n.loads.index)
    n.generators_t.p_set = pd.DataFrame(gv, index=n.snapshots, columns=n.generators.index)
    row = n.loads_t.p_set.loc[POINTS // 2]
    assert len(row) == LOADS
    return time.perf_counter() - start


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "build", "bench", "bench", "bench_calculations")
    binary = sys.argv[1] if len(sys.argv) > 1 else default
    figures = kelvane_figures(binary)
    seconds = pypsa_seconds()
    if seconds is None:
        print("pypsa not installed; skipped")
        return
    print(f"pypsa set_snapshots + p_set + one snapshot: {seconds * 1e3:.1f} ms")
    for label, s in figures.items():
        print(f"  kelvane {label}: {seconds / max(s, 1e-9):.1f} times faster")


if __name__ == "__main__":
    main()
