#!/usr/bin/env python3
"""Memory of an EGRET time series whose points are all held and used: a
network of B buses with one load each, one load's `p_load` varying over P
points. Each point is taken from the series and written (which makes its
network), and every point is kept. Prints the peak resident memory the read
adds, and what using and holding all the points adds on top, per point.

    PYTHONPATH=build/test/python python3 bench/egret_points_memory.py [--buses 2000] [--points 2000]

Two profiles are measured: one repeating 17 values, and one whose every
point has a value of its own. Points writing the same values into a table
share one copy of it (and a point writing the first point's values shares
the first point's table). A point's body and the tables it changes are made
when it is used; between calls from Python, the bodies made longest ago are
given back beyond a bound of what made bodies hold (their points make them
again when next used), so what held points add beyond that bound is their
handles and the values they write, not copies of the tables they change.
"""
import argparse
import json
import subprocess
import sys
import tempfile

CHILD = r"""
import sys
from kelvane import _kelvane as k
def kb(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))
data = open(sys.argv[1], "rb").read()
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = kb("VmRSS")
m = k._KvnModule._parse_memory(data, "series.json")
read = kb("VmHWM") - before
n = m._time_series_len()
if sys.argv[2] == "held":
    points = [m._time_series_get(i) for i in range(n)]
    for p in points:
        p._emit_memory("matpower")
else:
    for i in range(n):
        m._time_series_get(i)._emit_memory("matpower")
print(read * 1024, (kb("VmRSS") - before) * 1024, n)
"""


def document(buses, points, distinct):
    bus = {str(i): {"matpower_bus_type": "ref" if i == 1 else "PQ", "base_kv": 230.0, "vm": 1.0,
                    "va": 0.0, "v_min": 0.9, "v_max": 1.1} for i in range(1, buses + 1)}
    load = {f"l{i}": {"bus": str(i), "p_load": 1.0, "q_load": 0.0, "in_service": True}
            for i in range(1, buses + 1)}
    load["l2"]["p_load"] = {"data_type": "time_series",
                            "values": [30.0 + (t * 1e-3 if distinct else t % 17)
                                       for t in range(points)]}
    return {"elements": {"bus": bus, "branch": {}, "load": load, "generator": {}, "shunt": {}},
            "system": {"baseMVA": 100.0, "reference_bus": "1", "reference_bus_angle": 0.0,
                       "time_keys": [f"T{t}" for t in range(points)]}}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--buses", type=int, default=2000)
    ap.add_argument("--points", type=int, default=2000)
    args = ap.parse_args()
    for distinct in (False, True):
        text = json.dumps(document(args.buses, args.points, distinct)).encode()
        with tempfile.NamedTemporaryFile(suffix=".json") as f:
            f.write(text)
            f.flush()
            runs = {mode: subprocess.run([sys.executable, "-c", CHILD, f.name, mode],
                                         capture_output=True, text=True, check=True)
                    for mode in ("held", "dropped")}
        read, held, n = (int(x) for x in runs["held"].stdout.split())
        dropped = int(runs["dropped"].stdout.split()[1])
        profile = "a value of its own at each point" if distinct else "17 repeating values"
        print(f"{args.buses:,} buses x {args.points:,} points, {profile}, "
              f"{len(text) / 1e6:.2f} MB input")
        print(f"  read peak   +{read / 1e6:8.1f} MB ({read / len(text):.1f}x input)")
        print(f"  all points used and held +{held / 1e6:8.1f} MB "
              f"({held / n / 1e3:.1f} KB a point)")
        print(f"  each point used, then dropped +{dropped / 1e6:8.1f} MB "
              f"({dropped / n / 1e3:.1f} KB a point)")


if __name__ == "__main__":
    main()
