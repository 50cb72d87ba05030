"""BMOPF JSON writing from Python against json.dumps of the same document.

No PyPI package writes BMOPF from a network model, so the floor is
serialising the document already held as Python dicts with
json.dumps(doc, indent=2, sort_keys=True) in the same run. The network is a
generated four-wire radial feeder (100,000 buses by default) read from BMOPF
text; the module is severed from its source so the writer runs instead of a
replay. Goals: at least 3 times json.dumps and 200 MB/s of output. Times are
the process's CPU time, best of the runs, so other work on a shared machine
does not skew them.

    PYTHONPATH=build/test/python python3 bench/bmopf_write_bench.py [--buses N] [--reps R]
"""

import argparse
import json
import sys
import time

import kelvane._kelvane as k


def feeder(n):
    terminals = ["1", "2", "3", "4"]
    bus, line, load, linecode = {}, {}, {}, {}
    code = {}
    for r in range(1, 5):
        for c in range(1, 5):
            code[f"R_series_{r}_{c}"] = 0.1234567 + r * 0.01 + c * 0.001
            code[f"X_series_{r}_{c}"] = 0.2345678 + r * 0.01 + c * 0.001
    linecode["lc4"] = code
    for i in range(n):
        bus[f"b{i}"] = {"terminal_names": terminals, "perfectly_grounded_terminals": ["4"],
                        "vpn_min": [0.9 * 230] * 3, "vpn_max": [1.1 * 230] * 3}
        if i == 0:
            continue
        line[f"l{i}"] = {"bus_from": f"b{i - 1}", "bus_to": f"b{i}", "linecode": "lc4",
                         "terminal_map_from": terminals, "terminal_map_to": terminals,
                         "length": 1.0 + i % 5, "i_max": [400.0] * 4}
        load[f"d{i}"] = {"bus": f"b{i}", "terminal_map": ["1", "4"], "configuration": "WYE",
                         "model": "CONSTANT_POWER",
                         "p_nom": [1000.0 + i % 7], "q_nom": [300.0], "v_nom": [230.0]}
    return {"meta": {"$schema": "https://example.org/bmopf/0.2.0/schema.json",
                     "schema_version": "0.2.0", "frequency": 50.0},
            "terminal_conventions": {"phase": ["1", "2", "3"], "neutral": ["4"]},
            "bus": bus, "linecode": linecode, "line": line, "load": load,
            "voltage_source": {"src": {"bus": "b0", "terminal_map": terminals,
                                       "v_magnitude": [230.0] * 4,
                                       "v_angle": [0.0, -2.0944, 2.0944, 0.0]}}}


def best(fn, reps):
    t, out = float("inf"), None
    for _ in range(reps):
        t0 = time.process_time()
        out = fn()
        t = min(t, time.process_time() - t0)
    return t, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--buses", type=int, default=100_000)
    ap.add_argument("--reps", type=int, default=3)
    args = ap.parse_args()
    doc = feeder(args.buses)
    m = k._KvnModule._parse_memory(json.dumps(doc).encode(), "case.json").sever_source()
    t_dump, text = best(lambda: json.dumps(doc, indent=2, sort_keys=True), args.reps)
    t_write, out = best(lambda: m._emit_memory("bmopf-json"), args.reps)
    size = sum(len(a["data"]) for a in out["artifacts"]) / 1e6
    print(f"document: {args.buses} buses; json.dumps {len(text) / 1e6:.1f} MB, kelvane {size:.1f} MB")
    print(f"json.dumps(indent=2, sort_keys=True): {t_dump:.3f} s")
    print(f"kelvane _emit_memory: {t_write:.3f} s ({size / t_write:.0f} MB/s); "
          f"{t_dump / t_write:.2f}x json.dumps")


if __name__ == "__main__":
    sys.exit(main())
