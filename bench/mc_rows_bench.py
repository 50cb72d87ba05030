"""Multiconductor table rows against pandas, in one run.

- `lines`, `buses` and `loads` of a radial feeder of 10,000 lines (four
  wires, one load per bus);
- pandas `DataFrame.to_dict("records")` of a frame holding the same line
  columns (scalars and lists), the nearest pandas equivalent of the call;
- `voltage_sources` (one row) on the same feeder: every row method writes
  only its own table.

    PYTHONPATH=build/test/python python3 bench/mc_rows_bench.py [--lines N] [--reps N]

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


def best(fn, reps):
    times = []
    for _ in range(reps):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lines", type=int, default=10_000)
    ap.add_argument("--reps", type=int, default=5)
    a = ap.parse_args()
    hook = getattr(k, "_testing", None)
    if hook is None:
        raise SystemExit("the extension was built without its test hooks")
    net = hook("multiconductor_feeder", a.lines).as_multiconductor_network()
    assert net.n_lines() == a.lines
    for method in ("lines", "buses", "loads"):
        t = best(getattr(net, method), a.reps)
        n = len(getattr(net, method)())
        print(f"{method:<16} {n} rows: {t * 1e3:8.2f} ms ({t / n * 1e9:6.0f} ns/row)")
    t_src = best(net.voltage_sources, a.reps * 20)
    print(f"voltage_sources  1 row:   {t_src * 1e6:8.2f} us")
    if pandas is None:
        print("pandas not installed: comparison skipped")
        return
    rows = net.lines()
    frame = pandas.DataFrame({c: [r[c] for r in rows] for c in rows[0]})
    t_rows = best(net.lines, a.reps)
    t_pd = best(lambda: frame.to_dict("records"), a.reps)
    print(f"pandas to_dict   {len(rows)} rows: {t_pd * 1e3:8.2f} ms  -> kelvane lines "
          f"{t_pd / t_rows:4.1f}x faster")


if __name__ == "__main__":
    main()
