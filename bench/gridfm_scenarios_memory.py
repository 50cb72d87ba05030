#!/usr/bin/env python3
"""Memory of a GridFM dataset read against its number of scenarios.

Writes (with pyarrow, Snappy) a dataset of N scenarios of one B-bus grid in
the shape a GridFM generator writes: every scenario scales the loads, so the
loads, bus voltages, generator dispatch and branch flows differ in every
scenario while the grid (buses, limits, impedances, costs, shunts) stays
(--variant outages also takes one branch out in each scenario; --variant
scaled changes only the loads and the dispatch, by one factor a scenario,
close to bench_gridfm's dataset: its columns compress to a few bytes a row). Each dataset is read in a fresh process; printed are the input size, the
peak resident memory the read adds, what the module holds once read (what
a second read adds while the first is held), and what taking and writing
(to MATPOWER) every scenario's network then adds, all the handles kept.

    PYTHONPATH=build/test/python python3 bench/gridfm_scenarios_memory.py \
        [--buses 2000] [--scenarios 25,50,100,200] [--dir DATASET]

With --dir, the dataset already at DATASET is measured instead (for example
the one bench_gridfm writes). With --digest, every output of every scenario
(the stored IR of the set, each scenario written to every format, its table
rows) is hashed instead, so two builds can be compared on the same datasets.
"""
import argparse
import hashlib
import subprocess
import sys
import tempfile
from pathlib import Path

CHILD = r"""
import sys
from kelvane import _kelvane as k
def kb(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = kb("VmRSS")
m = k._KvnModule._parse_path(sys.argv[1], format="gridfm")
peak = kb("VmHWM") - before
# What a module read holds: what a second read adds while the first is
# held (the first read's transient memory is there to be used again).
after = kb("VmRSS")
again = k._KvnModule._parse_path(sys.argv[1], format="gridfm")
held = kb("VmRSS") - after
del again
start = kb("VmRSS")
ids = [e[0] for e in m._scenario_entries()]
nets = [m._scenario_get(i).as_balanced_network() for i in ids]
mods = [k._KvnModule.from_balanced_network(n) for n in nets]
for x in mods:
    x._emit_memory("matpower")
used = kb("VmRSS") - start
print(peak * 1024, held * 1024, used * 1024, len(ids))
"""

DIGEST = r"""
import hashlib, json, sys
from kelvane import _kelvane as k
def h(b):
    return hashlib.sha256(b if isinstance(b, bytes) else str(b).encode()).hexdigest()[:16]
def arts(out):
    return h("".join(str(a.get("path") or a.get("name")) + h(a["data"]) for a in out["artifacts"])
             + json.dumps([str(d) for d in out.get("diagnostics", [])]))
m = k._KvnModule._parse_path(sys.argv[1], format="gridfm")
print("read", h(json.dumps([str(d) for d in m.diagnostics])))
print("ir", arts(m._serialize_memory()))
targets = sys.argv[2].split(",")
for sid, *_ in m._scenario_entries():
    net = m._scenario_get(sid).as_balanced_network()
    rows = [repr(getattr(net, t)) for t in ("buses", "loads", "shunts", "branches", "generators")]
    print(sid, "rows", h("|".join(rows)))
    one = k._KvnModule.from_balanced_network(net)
    for t in targets:
        try:
            print(sid, t, arts(one._copy()._emit_memory(t)))
        except Exception as e:
            print(sid, t, "ERR", type(e).__name__, h(str(e)))
"""

TARGETS = ("matpower,powermodels-json,egret-json,psse,psse-rawx,powerworld,pandapower-json,pslf,"
           "vexil-json,xiidm,jiidm,ucte,gridfm")


def write_dataset(root, buses, scenarios, variant="loads"):
    import numpy as np
    import pyarrow as pa
    import pyarrow.parquet as pq

    rng = np.random.default_rng(7)
    b = np.arange(buses)
    gens = b[b % 10 == 0]
    frm = np.concatenate([b[:-1], b[: buses // 3] * 3 % buses])
    to = np.concatenate([b[1:], (b[: buses // 3] * 3 + 7) % buses])
    keep = frm != to
    frm, to = frm[keep], to[keep]
    pd0 = np.where(b % 4 == 3, 0.0, 10.0 + rng.random(buses) * 40.0)
    qd0 = pd0 * 0.2
    gs = np.where(b % 50 == 5, 0.01, 0.0)
    raw = Path(root) / "raw"
    raw.mkdir(parents=True, exist_ok=True)
    bus, gen, br = [], [], []
    vm0, va0 = 1.0 + 0.02 * rng.standard_normal(buses), rng.standard_normal(buses)
    for s in range(scenarios):
        if variant == "scaled":
            # Only the loads change, all by one factor: columns that compress well.
            pd, qd, vm, va = pd0 * (1 + 0.001 * s), qd0 * (1 + 0.001 * s), vm0, va0
        else:
            scale = 0.8 + 0.4 * rng.random(buses)
            pd, qd = pd0 * scale, qd0 * scale
            vm = 1.0 + 0.02 * rng.standard_normal(buses)
            va = rng.standard_normal(buses)
        status = np.ones(len(frm), np.int64)
        if variant == "outages" and s:
            status[s % len(frm)] = 0
        def col(x, dtype=np.float64):
            return np.asarray(x, dtype)
        n = np.full(buses, s, np.int64)
        bus.append({"scenario": n, "load_scenario_idx": n, "bus": col(b, np.int64), "Pd": pd, "Qd": qd,
                    "Pg": np.zeros(buses), "Qg": np.zeros(buses), "Vm": vm, "Va": va,
                    "PQ": col(b % 10 != 0, np.int64), "PV": col((b % 10 == 0) & (b > 0), np.int64),
                    "REF": col(b == 0, np.int64), "vn_kv": np.full(buses, 230.0),
                    "min_vm_pu": np.full(buses, 0.9), "max_vm_pu": np.full(buses, 1.1),
                    "GS": gs, "BS": gs * 2})
        ng = len(gens)
        p = (50.0 + gens * 0.01) * (1 + 0.001 * s) if variant == "scaled" else 50.0 + 100.0 * rng.random(ng)
        gen.append({"scenario": np.full(ng, s, np.int64), "bus": col(gens, np.int64), "p_mw": p,
                    "q_mvar": p * 0.1, "min_p_mw": np.zeros(ng), "max_p_mw": np.full(ng, 300.0),
                    "min_q_mvar": np.full(ng, -100.0), "max_q_mvar": np.full(ng, 100.0),
                    "cp0_eur": np.full(ng, 100.0), "cp1_eur_per_mw": 20.0 + gens * 0.01,
                    "cp2_eur_per_mw2": np.full(ng, 0.01), "in_service": np.ones(ng, np.int64)})
        nb = len(frm)
        pf = frm * 0.01 if variant == "scaled" else rng.standard_normal(nb) * 50.0
        br.append({"scenario": np.full(nb, s, np.int64), "from_bus": col(frm, np.int64),
                   "to_bus": col(to, np.int64), "pf": pf, "qf": pf * 0.1, "pt": -pf * 0.99,
                   "qt": -pf * 0.09, "r": 0.001 + (frm % 7) * 0.001, "x": 0.01 + (to % 5) * 0.01,
                   "b": np.full(nb, 0.02), "tap": np.where(frm % 9 == 0, 1.02, 1.0),
                   "shift": np.zeros(nb), "ang_min": np.full(nb, -30.0),
                   "ang_max": np.full(nb, 30.0), "rate_a": np.full(nb, 250.0),
                   "br_status": status})
    for name, parts in (("bus_data", bus), ("gen_data", gen), ("branch_data", br)):
        cols = {k: np.concatenate([p[k] for p in parts]) for k in parts[0]}
        pq.write_table(pa.table(cols), raw / f"{name}.parquet", compression="snappy")
    (raw / "gridfm_meta.json").write_text('{"case_name": "bench", "base_mva": 100.0}')


def size_of(root):
    return sum(p.stat().st_size for p in Path(root).rglob("*.parquet"))


def measure(root):
    out = subprocess.run([sys.executable, "-c", CHILD, str(root)], capture_output=True,
                         text=True, check=True).stdout.split()
    peak, held, used, n = (int(x) for x in out)
    size = size_of(root)
    print(f"{n:5d} scenarios, {size / 1e6:7.2f} MB input: read peak +{peak / 1e6:8.1f} MB "
          f"({peak / size:5.1f}x), held +{held / 1e6:8.1f} MB, then all used and kept "
          f"+{used / 1e6:8.1f} MB", flush=True)


def digest(root):
    out = subprocess.run([sys.executable, "-c", DIGEST, str(root), TARGETS], capture_output=True,
                         text=True, check=True).stdout
    print(f"{root}: {hashlib.sha256(out.encode()).hexdigest()[:24]} "
          f"({len(out.splitlines())} outputs)")
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--buses", type=int, default=2000)
    ap.add_argument("--scenarios", default="25,50,100,200")
    ap.add_argument("--variant", default="loads", choices=("loads", "outages", "scaled"))
    ap.add_argument("--dir")
    ap.add_argument("--digest", action="store_true")
    a = ap.parse_args()
    run = digest if a.digest else measure
    if a.dir:
        run(a.dir)
        return
    print(f"{a.buses:,} buses, profile: {a.variant}")
    for n in (int(x) for x in a.scenarios.split(",")):
        with tempfile.TemporaryDirectory() as tmp:
            write_dataset(tmp, a.buses, n, a.variant)
            run(tmp)


if __name__ == "__main__":
    main()
