"""Vexil JSON against Python's own parse of the same text, in the same run.

No package on PyPI reads Vexil JSON, so the floor is `json.loads` (and
`orjson.loads` when installed) of the document: a 70,000-bus network written
by kelvane's Vexil writer. Reading goes through the whole read road
(`_parse_memory` with the format named), writing through `_emit_memory`.

Run with the extension importable, e.g.
    PYTHONPATH=build/test/python python3 bench/vexil_bench.py [buses]
"""

import gc
import json
import sys
import time

from kelvane import _kelvane as k

KM = k._KvnModule


def best(f, reps=5):
    t = float("inf")
    for _ in range(reps):
        gc.collect()
        t0 = time.perf_counter()
        f()
        t = min(t, time.perf_counter() - t0)
    return t


def matpower_case(buses):
    """A connected ring with chords, a load on most buses, a generator with a
    polynomial cost on every tenth."""
    bus, gen, cost, branch = [], [], [], []
    for i in range(1, buses + 1):
        kind = 3 if i == 1 else 1
        pd, qd = ((i % 97) * 1.25, (i % 31) * 0.5) if i % 5 else (0, 0)
        bus.append(f"{i} {kind} {pd} {qd} 0 0 {1 + i % 7} {1 + (i % 50) * 0.001} {-(i % 40) * 0.37} "
                   f"345 {1 + i % 13} 1.1 0.9;")
        if i % 10 == 1:
            gen.append(f"{i} {50.5 + i % 100} 0 300 -300 1.02 100 1 {250 + i % 100} 0;")
            cost.append(f"2 0 0 3 {0.01 + (i % 7) * 0.001} 20 100;")
        branch.append(f"{i} {i % buses + 1} {0.001 * (1 + i % 9)} {0.01 + (i % 17) * 0.001} "
                      f"{0.02 + (i % 11) * 0.001} 400 450 500 0 0 1 -360 360;")
        if i % 3 == 0:
            branch.append(f"{i} {(i + buses // 2 - 1) % buses + 1} 0.002 0.05 0.01 400 450 500 "
                          f"0.978 0 1 -360 360;")
    return ("function mpc = synthetic\nmpc.version = '2';\nmpc.baseMVA = 100;\n"
            "mpc.bus = [\n" + "\n".join(bus) + "\n];\nmpc.gen = [\n" + "\n".join(gen) +
            "\n];\nmpc.branch = [\n" + "\n".join(branch) + "\n];\nmpc.gencost = [\n" +
            "\n".join(cost) + "\n];\n")


def main():
    buses = int(sys.argv[1]) if len(sys.argv) > 1 else 70000
    try:
        import orjson
    except ImportError:
        orjson = None
        print("orjson not installed: its figures are skipped")
    source = KM._parse_memory(matpower_case(buses).encode(), "synthetic.m")
    text = source._emit_memory("vexil-json")["artifacts"][0]["data"]
    del source
    mb = len(text) / 1e6
    module = KM._parse_memory(text, "synthetic.json", "vexil-json")
    plain = module._copy().sever_source()

    t_read = best(lambda: KM._parse_memory(text, "synthetic.json", "vexil-json"))
    t_write = best(lambda: plain._emit_memory("vexil-json"))
    t_json = best(lambda: json.loads(text), reps=3)
    print(f"Vexil JSON, {buses} buses, {mb:.1f} MB")
    print(f"  kelvane read   {t_read * 1e3:9.1f} ms ({mb / t_read:6.0f} MB/s)")
    print(f"  kelvane write  {t_write * 1e3:9.1f} ms ({mb / t_write:6.0f} MB/s)")
    print(f"  json.loads     {t_json * 1e3:9.1f} ms ({mb / t_json:6.0f} MB/s)  "
          f"kelvane read {t_json / t_read:.1f}x faster")
    if orjson is not None:
        t_or = best(lambda: orjson.loads(text), reps=3)
        print(f"  orjson.loads   {t_or * 1e3:9.1f} ms ({mb / t_or:6.0f} MB/s)  "
              f"kelvane read {t_or / t_read:.1f}x faster")
    return 0


if __name__ == "__main__":
    sys.exit(main())
