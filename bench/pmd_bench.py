"""PowerModelsDistribution ENGINEERING JSON reading and writing from Python.

No PyPI package reads ENGINEERING documents into a network model, so the
floor is parsing them to plain dicts. Generates a 100,000-bus four-wire
feeder (about 100 MB of indented JSON), reads it with kelvane
(`_parse_memory`) and writes it back (`_emit_memory("pmd-json")` on a module
whose source is severed, so nothing is replayed), against `json.loads`,
`orjson.loads` (when installed) and `json.dumps(doc, indent=2,
sort_keys=True)` on the same data in the same run.
"""

import json
import sys
import time

import kelvane._kelvane as k


def feeder(n=100_000):
    lc = [[0.2 if i == j else 0.05 for i in range(4)] for j in range(4)]
    zero = [[0.0] * 4 for _ in range(4)]
    doc = {
        "data_model": "ENGINEERING", "name": "synthetic",
        "settings": {"base_frequency": 60.0, "sbase_default": 100000.0,
                     "power_scale_factor": 1000.0, "voltage_scale_factor": 1000.0,
                     "vbases_default": {"b0": 0.23}},
        "conductor_ids": [1, 2, 3, 4], "files": [],
        "linecode": {"lc": {"rs": lc, "xs": lc, "g_fr": zero, "g_to": zero, "b_fr": zero,
                            "b_to": zero, "cm_ub": [400.0] * 4}},
        "bus": {}, "line": {}, "load": {},
        "voltage_source": {"src": {"bus": "b0", "connections": [1, 2, 3, 4],
                                   "configuration": "WYE", "vm": [0.23, 0.23, 0.23, 0.0],
                                   "va": [0.0, -120.0, 120.0, 0.0], "rs": lc, "xs": lc,
                                   "status": "ENABLED", "source_id": "vsource.src"}},
    }
    for i in range(n + 1):
        doc["bus"][f"b{i}"] = {"terminals": [1, 2, 3, 4], "grounded": [4], "rg": [0.0],
                               "xg": [0.0], "status": "ENABLED",
                               "vm_lb": [0.207, 0.207, 0.207, 0.0],
                               "vm_ub": [0.253, 0.253, 0.253, None]}
        if i == 0:
            continue
        doc["line"][f"l{i}"] = {"f_bus": f"b{i - 1}", "t_bus": f"b{i}", "linecode": "lc",
                                "f_connections": [1, 2, 3, 4], "t_connections": [1, 2, 3, 4],
                                "length": 100.0 + i % 7, "status": "ENABLED",
                                "source_id": f"line.l{i}"}
        doc["load"][f"d{i}"] = {"bus": f"b{i}", "connections": [1 + i % 3, 4],
                                "configuration": "WYE", "pd_nom": [2.5 + i % 5 * 0.1],
                                "qd_nom": [0.5], "vm_nom": 0.23, "model": "POWER",
                                "dispatchable": "NO", "status": "ENABLED",
                                "source_id": f"load.d{i}"}
    return doc


def timed(f):
    t0 = time.perf_counter()
    r = f()
    return time.perf_counter() - t0, r


def main():
    doc = feeder()
    text = json.dumps(doc, indent=2).encode()
    mb = len(text) / 1e6
    print(f"document: {mb:.1f} MB")
    t_json, _ = timed(lambda: json.loads(text))
    print(f"json.loads: {t_json:.3f} s ({mb / t_json:.0f} MB/s)")
    try:
        import orjson
        t_or, _ = timed(lambda: orjson.loads(text))
        print(f"orjson.loads: {t_or:.3f} s ({mb / t_or:.0f} MB/s)")
    except ImportError:
        t_or = None
        print("orjson not installed; comparison skipped")
    t_read, m = timed(lambda: k._KvnModule._parse_memory(text, "case.json"))
    print(f"kelvane read: {t_read:.3f} s ({mb / t_read:.0f} MB/s); "
          f"{t_json / t_read:.2f}x json.loads" +
          (f", {t_read / t_or:.2f}x orjson time" if t_or else ""))
    severed = m.sever_source()
    t_dump, _ = timed(lambda: json.dumps(doc, indent=2, sort_keys=True))
    t_write, out = timed(lambda: severed._emit_memory("pmd-json"))
    size = sum(len(a["data"]) for a in out["artifacts"]) / 1e6
    print(f"json.dumps(indent=2, sort_keys=True): {t_dump:.3f} s")
    print(f"kelvane write: {t_write:.3f} s ({size:.1f} MB); {t_dump / t_write:.2f}x json.dumps")


if __name__ == "__main__":
    sys.exit(main())
