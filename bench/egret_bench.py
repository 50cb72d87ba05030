"""EGRET JSON against gridx-egret (`ModelData.read`, `ModelData.write`) in the
same run: a 13,000-bus snapshot and an 8,760-point time series of a 70-bus
system. gridx-egret is skipped when it is not installed. `json.load` of the
same file is timed too: it is most of what `ModelData.read` costs. Times are
the best process CPU time of several runs.

Run with the extension importable, e.g.
    PYTHONPATH=build/test/python python3 bench/egret_bench.py
"""

import gc
import json
import os
import sys
import tempfile
import time

from kelvane import _kelvane as k

KM = k._KvnModule


def best(f, reps=5):
    """Best process CPU time of `reps` runs (the machine may be shared)."""
    t = float("inf")
    for _ in range(reps):
        t0 = time.process_time()
        f()
        t = min(t, time.process_time() - t0)
    return t


def json_load(path):
    with open(path, "rb") as f:
        return json.load(f)


def snapshot(buses):
    bus, load, branch, gen = {}, {}, {}, {}
    for i in range(1, buses + 1):
        bus[str(i)] = {"matpower_bustype": "ref" if i == 1 else "PQ", "vm": 1.0 + (i % 50) * 1e-3,
                       "va": -(i % 40) * 0.37, "base_kv": 345.0, "v_min": 0.9, "v_max": 1.1,
                       "area": "1", "zone": "1"}
        load[f"load_{i}"] = {"bus": str(i), "p_load": (i % 97) * 1.25, "q_load": (i % 31) * 0.5,
                             "in_service": True}
        branch[str(i)] = {"from_bus": str(i), "to_bus": str(i % buses + 1),
                          "resistance": 0.001 * (i % 9 + 1), "reactance": 0.0105 * (i % 9 + 1),
                          "charging_susceptance": 0.176, "rating_long_term": 250.0,
                          "in_service": True, "branch_type": "line", "angle_diff_min": -360.0,
                          "angle_diff_max": 360.0}
        if i % 10 == 1:
            gen[str(len(gen) + 1)] = {
                "bus": str(i), "generator_type": "thermal", "in_service": True, "pg": 50.5,
                "qg": 0.0, "vg": 1.02, "mbase": 100.0, "p_min": 0.0, "p_max": 300.0,
                "q_min": -300.0, "q_max": 300.0,
                "p_cost": {"data_type": "cost_curve", "cost_curve_type": "polynomial",
                           "values": {"0": 100.0, "1": 20.0, "2": 0.01}}}
    return {"system": {"baseMVA": 100.0, "reference_bus": "1", "reference_bus_angle": 0.0},
            "elements": {"bus": bus, "load": load, "shunt": {}, "branch": branch,
                         "generator": gen, "dc_branch": {}}}


def series(points):
    doc = snapshot(70)
    doc["system"]["time_keys"] = [f"t{p}" for p in range(points)]
    for i, l in enumerate(doc["elements"]["load"].values()):
        l["p_load"] = {"data_type": "time_series",
                       "values": [10.0 + i + (p % 24) * 0.5 for p in range(points)]}
    for g in doc["elements"]["generator"].values():
        g["pg"] = {"data_type": "time_series", "values": [50.0 + (p % 24) for p in range(points)]}
    return doc


def main():
    try:
        from egret.data.model_data import ModelData
    except ImportError:
        ModelData = None
        print("gridx-egret not installed: its figures are skipped")
    with tempfile.TemporaryDirectory() as tmp:
        for label, make in (("snapshot 13,000 buses", lambda: snapshot(13000)),
                            ("time series 70 buses x 8,760 points", lambda: series(8760))):
            doc = make()
            path = os.path.join(tmp, "case.json")
            text = json.dumps(doc).encode()
            # The document's Python objects would make every collection slow.
            del doc
            gc.collect()
            with open(path, "wb") as f:
                f.write(text)
            mb = len(text) / 1e6
            module = KM._parse_memory(text, "case.json")
            t_read = best(lambda: KM._parse_memory(text, "case.json"))
            t_declared = best(lambda: KM._parse_memory(text, "case.json", "egret-json"))
            # What ModelData.read costs at least: Python's own JSON reader.
            t_json = best(lambda: json_load(path), reps=3)
            print(f"{label}, {mb:.1f} MB")
            print(f"  kelvane read  {t_read * 1e3:9.1f} ms ({mb / t_read:.0f} MB/s), by content")
            print(f"  kelvane read  {t_declared * 1e3:9.1f} ms ({mb / t_declared:.0f} MB/s), "
                  "declared egret-json")
            print(f"  json.load     {t_json * 1e3:9.1f} ms ({mb / t_json:.0f} MB/s)")
            if "TimeSeries" not in repr(module):
                plain = module._copy().sever_source()
                t_write = best(lambda: plain._emit_memory("egret-json"))
                print(f"  kelvane write {t_write * 1e3:9.1f} ms")
            if ModelData is not None:
                md = ModelData.read(path)
                g_read = best(lambda: ModelData.read(path), reps=3)
                out = os.path.join(tmp, "out.json")
                g_write = best(lambda: md.write(out), reps=1)
                print(f"  gridx-egret read  {g_read * 1e3:9.1f} ms  "
                      f"(kelvane {g_read / t_read:.1f}x by content, "
                      f"{g_read / t_declared:.1f}x declared)")
                if "TimeSeries" not in repr(module):
                    print(f"  gridx-egret write {g_write * 1e3:9.1f} ms  "
                          f"(kelvane {g_write / t_write:.0f}x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
