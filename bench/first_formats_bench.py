#!/usr/bin/env python3
"""MATPOWER and PowerModels JSON from Python, end to end, beside json/orjson.

Builds a network of about 10,000 buses by tiling the largest public MATPOWER
case at hand (bus numbers shifted per copy, copies joined by one branch),
writes its PowerModels JSON with kelvane, then times in one run, one thread:

- reading MATPOWER text into a validated network (`_parse_memory`);
- reading the PowerModels JSON document into a validated network, beside
  `json.loads` and `orjson.loads` of the same bytes (which build dicts only);
- writing both formats from a severed module (the canonical writers), result
  bytes included, beside `json.dumps` and `orjson.dumps` of the loaded dicts.

    PYTHONPATH=build/test/python python3 bench/first_formats_bench.py [--copies N]

Times are the best of several CPU-second runs of this thread.
"""
import argparse
import json
import os
import re
import sys
import time
from pathlib import Path

import kelvane._kelvane as k

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def find_testdata():
    for p in (os.environ.get("KELVANE_TESTDATA"), ROOT.parent / "shared" / "testdata",
              ROOT.parent.parent / "shared" / "testdata"):
        if p and Path(p).is_dir():
            return Path(p)
    sys.exit("no test data directory found (set KELVANE_TESTDATA)")


def best_cpu(fn, reps=7, min_total=1.5):
    fn()
    best, total, n = float("inf"), 0.0, 0
    while n < reps or total < min_total:
        t0 = time.thread_time()
        fn()
        dt = time.thread_time() - t0
        best, total, n = min(best, dt), total + dt, n + 1
        if n >= 50:
            break
    return best


# Columns that hold bus numbers, per matrix.
BUS_COLUMNS = {"bus": (0,), "gen": (0,), "branch": (0, 1)}


def tile(text, copies):
    """The case repeated `copies` times, bus numbers shifted by 100000 per copy."""
    blocks = {}
    for name in ("bus", "gen", "branch", "gencost"):
        m = re.search(r"mpc\.%s\s*=\s*\[(.*?)\];" % name, text, re.S)
        rows = []
        for line in m.group(1).splitlines():
            line = line.split("%")[0].strip().rstrip(";").strip()
            if line:
                rows.append(line.split())
        blocks[name] = rows
    base = re.search(r"mpc\.baseMVA\s*=\s*([0-9.]+)", text).group(1)
    out = ["function mpc = tiled", "mpc.version = '2';", f"mpc.baseMVA = {base};"]
    first_bus = blocks["bus"][0][0]
    for name in ("bus", "gen", "branch", "gencost"):
        out.append(f"mpc.{name} = [")
        for c in range(copies):
            for row in blocks[name]:
                row = list(row)
                for col in BUS_COLUMNS.get(name, ()):
                    row[col] = str(int(row[col]) + 100000 * c)
                out.append("\t" + "\t".join(row) + ";")
        if name == "branch":
            tie = blocks["branch"][0]
            for c in range(1, copies):
                row = list(tie)
                row[0] = first_bus
                row[1] = str(int(first_bus) + 100000 * c)
                out.append("\t" + "\t".join(row) + ";")
        out.append("];")
    return "\n".join(out) + "\n"


def emitted_bytes(module, fmt):
    """The bytes of the one artifact a writer returns."""
    data = module._emit_memory(fmt)["artifacts"][0]["data"]
    return data.encode() if isinstance(data, str) else bytes(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--case", default="case2869pegase.m")
    ap.add_argument("--copies", type=int, default=4)
    args = ap.parse_args()
    try:
        import orjson
    except ImportError:
        orjson = None
        print("orjson is not installed; skipped")

    src = (find_testdata() / "matpower" / args.case).read_text()
    m_text = tile(src, args.copies).encode()
    KM = k._KvnModule
    module = KM._parse_memory(m_text, "tiled.m")
    severed = module._copy().sever_source()
    pm_text = emitted_bytes(severed, "powermodels-json")
    buses = len(json.loads(pm_text)["bus"])
    print(f"network: {buses} buses; MATPOWER {len(m_text) / 1e6:.1f} MB, "
          f"PowerModels JSON {len(pm_text) / 1e6:.1f} MB")

    rows = []

    def row(what, nbytes, seconds, note=""):
        rows.append((what, nbytes / 1e6 / seconds, seconds, note))

    t = best_cpu(lambda: KM._parse_memory(m_text, "tiled.m"))
    row("read MATPOWER", len(m_text), t)
    t_pm = best_cpu(lambda: KM._parse_memory(pm_text, "tiled.json"))
    t_json = best_cpu(lambda: json.loads(pm_text))
    t_or = best_cpu(lambda: orjson.loads(pm_text)) if orjson else None
    note = f"{t_json / t_pm:.2f}x json.loads"
    if t_or:
        note += f", {t_or / t_pm:.2f}x orjson.loads"
    row("read PowerModels JSON", len(pm_text), t_pm, note)
    row("  json.loads", len(pm_text), t_json)
    if t_or:
        row("  orjson.loads", len(pm_text), t_or)

    for fmt, label in (("matpower", "write MATPOWER"), ("powermodels-json", "write PowerModels JSON")):
        out = emitted_bytes(severed, fmt)
        t = best_cpu(lambda: emitted_bytes(severed, fmt))
        row(label, len(out), t)
    obj = json.loads(pm_text)
    dumped = json.dumps(obj, separators=(",", ":"))
    row("  json.dumps", len(dumped), best_cpu(lambda: json.dumps(obj, separators=(",", ":"))))
    if orjson:
        row("  orjson.dumps", len(orjson.dumps(obj)), best_cpu(lambda: orjson.dumps(obj)))

    print(f"{'road':28} {'MB/s':>9} {'CPU s':>9}")
    for what, mbps, sec, note in rows:
        print(f"{what:28} {mbps:9.1f} {sec:9.4f}  {note}")


if __name__ == "__main__":
    main()
