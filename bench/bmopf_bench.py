"""BMOPF JSON reading from Python against plain JSON parsing of the same bytes.

No PyPI package reads BMOPF documents into a network model, so the floor is
parsing them to dicts: the same bytes go through json.loads and, when it is
installed, orjson.loads in the same run. The document is a generated
four-wire radial feeder (100,000 buses by default) whose lines state their
4 by 4 series impedance as indexed members (R_series_1_1 ... X_series_4_4),
about 100 MB.

    PYTHONPATH=build/test/python python3 bench/bmopf_bench.py [--buses N] [--reps R]
"""

import argparse
import json
import time

import kelvane._kelvane as k


def feeder(n):
    terminals = ["1", "2", "3", "4"]
    bus = {}
    line = {}
    load = {}
    for i in range(n):
        bus[f"b{i}"] = {"terminal_names": terminals, "perfectly_grounded_terminals": ["4"],
                        "vpn_min": [0.9 * 230] * 3, "vpn_max": [1.1 * 230] * 3}
        if i == 0:
            continue
        entry = {"bus_from": f"b{i - 1}", "bus_to": f"b{i}", "terminal_map_from": terminals,
                 "terminal_map_to": terminals, "length": 1.0, "i_max": [400.0] * 4}
        for r in range(1, 5):
            for c in range(1, 5):
                entry[f"R_series_{r}_{c}"] = 0.1234567 + r * 0.01 + c * 0.001
                entry[f"X_series_{r}_{c}"] = 0.2345678 + r * 0.01 + c * 0.001
        line[f"l{i}"] = entry
        load[f"d{i}"] = {"bus": f"b{i}", "terminal_map": ["1", "4"], "configuration": "WYE",
                         "p_nom": [1000.0 + i % 7], "q_nom": [300.0], "v_nom": [230.0]}
    doc = {"meta": {"$schema": "https://example.org/bmopf/0.2.0/schema.json",
                    "schema_version": "0.2.0", "frequency": 50},
           "bus": bus, "line": line, "load": load,
           "voltage_source": {"src": {"bus": "b0", "terminal_map": terminals,
                                      "v_magnitude": [230.0] * 4, "v_angle": [0, -2.0944, 2.0944, 0]}}}
    return json.dumps(doc, separators=(",", ":")).encode()


def best(fn, reps):
    t = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter()
        fn()
        t = min(t, time.perf_counter() - t0)
    return t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--buses", type=int, default=100_000)
    ap.add_argument("--reps", type=int, default=3)
    args = ap.parse_args()
    data = feeder(args.buses)
    mb = len(data) / 1e6
    print(f"document: {args.buses} buses, {mb:.1f} MB")
    m = k._KvnModule._parse_memory(data, "case.json")
    errors = [d.message for d in m.diagnostics if d.severity == "error"]
    print(f"kelvane: {len(m.diagnostics)} findings, {len(errors)} errors")
    tk = best(lambda: k._KvnModule._parse_memory(data, "case.json"), args.reps)
    print(f"kelvane _parse_memory: {tk:.3f} s ({mb / tk:.0f} MB/s)")
    tj = best(lambda: json.loads(data), args.reps)
    print(f"json.loads: {tj:.3f} s ({mb / tj:.0f} MB/s); kelvane is {tj / tk:.2f}x faster")
    try:
        import orjson
    except ImportError:
        print("orjson not installed; comparison skipped")
        return
    to = best(lambda: orjson.loads(data), args.reps)
    print(f"orjson.loads: {to:.3f} s ({mb / to:.0f} MB/s); kelvane takes {tk / to:.2f}x its time")


if __name__ == "__main__":
    main()
