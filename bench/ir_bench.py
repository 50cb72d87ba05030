"""Stores and restores a large module as a Kelvane IR document and compares
with orjson on the same document in the same run.

Builds a synthetic MATPOWER case (100,000 buses, 150,000 branches, 60,000
loads, 20,000 generators by default), reads it, then times:
  serialise    _serialize_memory() of the module
  deserialise  _deserialize_memory() of the document (checks included)
  data-first   _deserialize_memory() of the document re-dumped with each
               value envelope's "data" before its "type"
  orjson       loads of the document, dumps(OPT_INDENT_2) of that dict
in rounds that run every step once (so each ratio compares steps run under
the same machine load), and prints the document size, median times and
throughputs, each round's ratios and the peak resident memory growth of the
first run of each step.

    PYTHONPATH=build/test/python python3 bench/ir_bench.py [--buses N] [--reps R]
"""

import argparse
import random
import resource
import time

from kelvane import _kelvane as k

try:
    import orjson
except ImportError:  # pragma: no cover
    orjson = None


def case_text(buses, seed=7):
    rng = random.Random(seed)
    branches, loads, gens = buses * 3 // 2, buses * 3 // 5, buses // 5
    out = ["function mpc = bench\nmpc.version = '2';\nmpc.baseMVA = 100;\nmpc.bus = ["]
    for i in range(1, buses + 1):
        kind = 3 if i == 1 else (2 if i <= gens else 1)
        pd, qd = (rng.uniform(1, 90), rng.uniform(-10, 30)) if i <= loads else (0, 0)
        out.append(f"{i} {kind} {pd:.6f} {qd:.6f} 0 0 {1 + i % 7} {rng.uniform(0.95, 1.05):.6f} "
                   f"{rng.uniform(-30, 30):.6f} 230 {1 + i % 11} 1.1 0.9;")
    out.append("];\nmpc.gen = [")
    for i in range(1, gens + 1):
        out.append(f"{i} {rng.uniform(0, 300):.4f} 0 300 -300 1.02 100 1 {rng.uniform(300, 900):.2f}"
                   f" 0 0 0 0 0 0 0 0 0 0 0 0;")
    out.append("];\nmpc.branch = [")
    for i in range(branches):
        f = 1 + i % buses
        t = 1 + (i * 7919 + 1) % buses
        if t == f:
            t = 1 + f % buses
        out.append(f"{f} {t} {rng.uniform(0.001, 0.05):.6f} {rng.uniform(0.01, 0.3):.6f} "
                   f"{rng.uniform(0, 0.2):.6f} 250 250 250 0 0 1 -360 360;")
    out.append("];\nmpc.gencost = [")
    for i in range(gens):
        out.append(f"2 0 0 3 {rng.uniform(0, 0.1):.6f} {rng.uniform(5, 40):.4f} 0;")
    out.append("];\n")
    return "\n".join(out).encode()


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def data_first(doc):
    """The document with the envelope's "data" before its "type"."""
    value = doc["value"]
    doc["value"] = {"data": value["data"], "type": value["type"]}
    return doc


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--buses", type=int, default=100000)
    ap.add_argument("--reps", type=int, default=5)
    args = ap.parse_args()

    module = k._KvnModule._parse_memory(case_text(args.buses), "bench.m").sever_source()
    compare(module, args.reps)


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    return xs[n // 2] if n % 2 else 0.5 * (xs[n // 2 - 1] + xs[n // 2])


def once(fn):
    t0 = time.perf_counter()
    result = fn()
    return time.perf_counter() - t0, result


def compare(module, reps):
    """Times the module's storing and restoring against orjson and prints
    the figures: medians over `reps` rounds, each round timing every step
    once, so the ratios compare steps run under the same machine load."""
    base = peak_mb()
    _, out = once(lambda: module._serialize_memory())
    data = out["artifacts"][0]["data"]
    mb = len(data) / 1e6
    ser_peak = peak_mb() - base
    base = peak_mb()
    once(lambda: k._KvnModule._deserialize_memory(data))
    de_peak = peak_mb() - base
    print(f"document: {mb:.1f} MB")
    if orjson is None:
        t_ser = median([once(lambda: module._serialize_memory())[0] for _ in range(reps)])
        t_de = median([once(lambda: k._KvnModule._deserialize_memory(data))[0]
                       for _ in range(reps)])
        print(f"serialise:   {t_ser:.3f} s  {mb / t_ser:7.0f} MB/s")
        print(f"deserialise: {t_de:.3f} s  {mb / t_de:7.0f} MB/s")
        print("orjson not installed: comparison and data-first road skipped")
        return
    swapped = orjson.dumps(data_first(orjson.loads(data)), option=orjson.OPT_INDENT_2)
    base = peak_mb()
    once(lambda: k._KvnModule._deserialize_memory(swapped))
    df_peak = peak_mb() - base
    tree = orjson.loads(data)
    rounds = []
    for _ in range(reps):
        t_ser, _ = once(lambda: module._serialize_memory())
        t_dump, _ = once(lambda: orjson.dumps(tree, option=orjson.OPT_INDENT_2))
        t_de, _ = once(lambda: k._KvnModule._deserialize_memory(data))
        t_load, _ = once(lambda: orjson.loads(data))
        t_df, _ = once(lambda: k._KvnModule._deserialize_memory(swapped))
        rounds.append((t_ser, t_dump, t_de, t_load, t_df))
    col = [median([r[i] for r in rounds]) for i in range(5)]
    t_ser, t_dump, t_de, t_load, t_df = col
    ser_x = [r[1] / r[0] for r in rounds]
    de_x = [r[3] / r[2] for r in rounds]
    print(f"serialise:   {t_ser:.3f} s  {mb / t_ser:7.0f} MB/s  peak growth {ser_peak:.0f} MB")
    print(f"deserialise: {t_de:.3f} s  {mb / t_de:7.0f} MB/s  peak growth {de_peak:.0f} MB")
    print(f"data-first:  {t_df:.3f} s  {len(swapped) / 1e6 / t_df:7.0f} MB/s  "
          f"peak growth {df_peak:.0f} MB")
    print(f"orjson.loads:               {t_load:.3f} s")
    print(f"orjson.dumps(OPT_INDENT_2): {t_dump:.3f} s")
    print(f"serialise vs dump:   {median(ser_x):.2f}x, rounds "
          f"{' '.join(f'{x:.2f}' for x in ser_x)} (goal 1.5x, 600 MB/s)")
    print(f"deserialise vs load: {median(de_x):.2f}x, rounds "
          f"{' '.join(f'{x:.2f}' for x in de_x)} (goal 4x, 400 MB/s)")
    print(f"data-first vs tag-first: {t_df / t_de:.2f}x (goal within 2x)")
    print(f"peak growth / document: serialise {ser_peak / mb:.2f}, deserialise {de_peak / mb:.2f}, "
          f"data-first {df_peak / mb:.2f} (goal at most 3)")


if __name__ == "__main__":
    main()
