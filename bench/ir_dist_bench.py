"""Stores and restores multiconductor networks as Kelvane IR documents and
compares with orjson on the same document in the same run.

Two networks:
  the IEEE 8500-node feeder (opendss-feeders/ of the public test files, when present)
  a synthetic three-phase feeder of 100,000 buses: 100,000 lines over 20 line
  codes with 3 by 3 matrices, 60,000 loads (constant power, impedance and
  ZIP models), 1,000 transformers feeding their own secondary buses
each read from its OpenDSS script, then (see ir_bench.compare):
  serialise    _serialize_memory() of the module
  deserialise  _deserialize_memory() of the document
  data-first   _deserialize_memory() of the document with "data" before "type"
  orjson       loads of the document, dumps(OPT_INDENT_2) of that dict
The compact writer's throughput is bench_ir_dist's (C++).

    PYTHONPATH=build/test/python python3 bench/ir_dist_bench.py [--buses N] [--reps R] [--save PATH]
"""

import argparse
import os
import random
import tempfile

from ir_bench import compare
from kelvane import _kelvane as k



def testdata():
    """KELVANE_TESTDATA, else the nearest shared/testdata beside the checkout
    or one of its parents."""
    if os.environ.get("KELVANE_TESTDATA"):
        return os.environ["KELVANE_TESTDATA"]
    at = os.path.dirname(os.path.abspath(__file__))
    while True:
        candidate = os.path.join(at, "shared", "testdata")
        if os.path.isdir(candidate) or os.path.dirname(at) == at:
            return candidate
        at = os.path.dirname(at)


FEEDER = os.path.join(testdata(), "opendss-feeders", "IEEETestCases", "8500-Node", "Master.dss")


def matrix(values):
    rows, at = [], 0
    for n in range(1, 4):
        rows.append(" ".join(f"{v:.6f}" for v in values[at:at + n]))
        at += n
    return "(" + " | ".join(rows) + ")"


def synthetic_script(buses, seed=11):
    """The OpenDSS text of the synthetic feeder (`buses` lines)."""
    rng = random.Random(seed)
    loads, transformers = buses * 3 // 5, buses // 100
    out = ["Clear", "New Circuit.synthetic basekv=12.47 pu=1.02 bus1=b0 phases=3"]
    for c in range(20):
        r = [rng.uniform(0.05, 0.4) if i in (0, 2, 5) else rng.uniform(0.01, 0.1) for i in range(6)]
        x = [rng.uniform(0.3, 0.9) if i in (0, 2, 5) else rng.uniform(0.1, 0.4) for i in range(6)]
        cm = [rng.uniform(2.0, 4.0) if i in (0, 2, 5) else -rng.uniform(0.2, 1.0) for i in range(6)]
        out.append(f"New Linecode.lc{c} nphases=3 units=km normamps={200 + 10 * c} "
                   f"rmatrix={matrix(r)} xmatrix={matrix(x)} cmatrix={matrix(cm)}")
    for i in range(1, buses + 1):
        parent = i - 1 if i % 50 else rng.randrange(max(1, i - 1000), i)
        out.append(f"New Line.l{i} bus1=b{parent}.1.2.3 bus2=b{i}.1.2.3 phases=3 "
                   f"linecode=lc{i % 20} length={rng.uniform(0.01, 0.5):.4f} units=km")
    models = (1, 2, 8)
    for j in range(loads):
        bus = 1 + (j * 7 + 3) % buses
        phase = 1 + j % 3
        model = models[j % 3]
        zip_ = " zipv=(0.3 0.3 0.4 0.3 0.3 0.4 0.8)" if model == 8 else ""
        out.append(f"New Load.d{j} bus1=b{bus}.{phase} phases=1 kv=7.2 kw={rng.uniform(1, 50):.3f} "
                   f"kvar={rng.uniform(0, 15):.3f} model={model}{zip_}")
    for t in range(transformers):
        bus = 1 + (t * 97) % buses
        out.append(f"New Transformer.t{t} phases=3 windings=2 buses=(b{bus}.1.2.3, s{t}.1.2.3) "
                   f"conns=(wye, wye) kvs=(12.47, 0.48) kvas=(500, 500) xhl=5.75 %loadloss=1.2")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--buses", type=int, default=100000)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--save", help="also write the synthetic network's document here")
    args = ap.parse_args()

    if os.path.exists(FEEDER):
        print("== IEEE 8500-node feeder")
        compare(k._KvnModule._parse_path(FEEDER).sever_source(), args.reps)
    else:
        print("IEEE 8500-node feeder not present; skipped")
    print(f"== synthetic feeder of {args.buses} buses")
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "master.dss")
        with open(path, "w") as f:
            f.write(synthetic_script(args.buses))
        module = k._KvnModule._parse_path(path).sever_source()
    if args.save:
        module._serialize_path(args.save)
    compare(module, args.reps)


if __name__ == "__main__":
    main()
