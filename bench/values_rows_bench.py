"""Value classes and table rows against plain Python and pandas, in one run.

- `hash` and `==` of `ComponentId` against a tuple of two `str` (goal:
  within 2 times);
- the `storage` rows of a network of 100,000 storage units against pandas
  `DataFrame.to_dict("records")` of the same table (goal: at least 3 times
  faster);
- `transformers_3w` on networks of very different bus counts: its cost
  follows its own table, not the network's size.

    PYTHONPATH=build/test/python python3 bench/values_rows_bench.py [--units N] [--reps N]

pandas is optional (pip install pandas); without it the pandas line is
skipped.
"""

import argparse
import time

from kelvane import _kelvane as k

try:
    import pandas
except ImportError:
    pandas = None

STORAGE_COLUMNS = ["bus", "ps", "qs", "energy", "energy_rating", "charge_rating",
                   "discharge_rating", "charge_efficiency", "discharge_efficiency",
                   "thermal_rating", "qmin", "qmax", "r", "x", "p_loss", "q_loss", "in_service"]


def best(fn, reps):
    times = []
    for _ in range(reps):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def case_text(n_buses, n_storage):
    lines = ["function mpc = bench", "mpc.version = '2';", "mpc.baseMVA = 100;", "mpc.bus = ["]
    lines += [f"  {i} {3 if i == 1 else 1} 0 0 0 0 1 1.0 0 230 1 1.1 0.9;"
              for i in range(1, n_buses + 1)]
    lines += ["];", "mpc.gen = [", "  1 10 0 300 -300 1.0 100 1 250 10 0 0 0 0 0 0 0 0 0 0 0;",
              "];", "mpc.branch = ["]
    lines += [f"  {i} {i + 1} 0.01 0.1 0 250 250 250 0 0 1 -360 360;" for i in range(1, n_buses)]
    lines += ["];"]
    if n_storage:
        lines += ["mpc.storage = ["]
        lines += [f"  {1 + i % n_buses} {i * 0.5} 0 20 100 50 70 0.8 0.9 100 -50 70 0.1 0 0 0 1;"
                  for i in range(n_storage)]
        lines += ["];"]
    return ("\n".join(lines) + "\n").encode()


def network(n_buses, n_storage):
    return k._KvnModule._parse_memory(case_text(n_buses, n_storage), "bench.m").as_balanced_network()


def bench_ids(reps):
    ids = [k.ComponentId("generator", f"g{i}") for i in range(100_000)]
    same = [k.ComponentId("generator", f"g{i}") for i in range(100_000)]
    tuples = [("generator", f"g{i}") for i in range(100_000)]
    tsame = [("generator", f"g{i}") for i in range(100_000)]
    h_id = best(lambda: [hash(x) for x in ids], reps)
    h_t = best(lambda: [hash(x) for x in tuples], reps)
    e_id = best(lambda: [a == b for a, b in zip(ids, same)], reps)
    e_t = best(lambda: [a == b for a, b in zip(tuples, tsame)], reps)
    per = 1e9 / len(ids)
    print(f"hash  ComponentId {h_id * per:6.1f} ns  tuple {h_t * per:6.1f} ns  ratio {h_id / h_t:4.2f}")
    print(f"==    ComponentId {e_id * per:6.1f} ns  tuple {e_t * per:6.1f} ns  ratio {e_id / e_t:4.2f}")


def bench_storage(units, reps):
    n = network(100, units)
    assert n.n_storage == units
    t_rows = best(lambda: n.storage, reps)
    print(f"storage rows      {units} units: {t_rows * 1e3:8.1f} ms ({t_rows / units * 1e9:6.0f} ns/row)")
    if pandas is None:
        print("pandas not installed: comparison skipped")
        return
    rows = n.storage
    frame = pandas.DataFrame({c: [r[c] for r in rows] for c in STORAGE_COLUMNS + ["uid"]})
    t_pd = best(lambda: frame.to_dict("records"), reps)
    print(f"pandas to_dict    {units} units: {t_pd * 1e3:8.1f} ms  -> kelvane {t_pd / t_rows:4.1f}x faster")


def bench_transformers_3w(reps):
    for buses in (10, 100_000):
        n = network(buses, 0)
        t = best(lambda: n.transformers_3w, reps * 20)
        print(f"transformers_3w   {buses:>6} buses: {t * 1e6:8.2f} us")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--units", type=int, default=100_000)
    ap.add_argument("--reps", type=int, default=5)
    a = ap.parse_args()
    bench_ids(a.reps)
    bench_storage(a.units, a.reps)
    bench_transformers_3w(a.reps)


if __name__ == "__main__":
    main()
