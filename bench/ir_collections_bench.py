"""Stores and restores operating point collections as Kelvane IR documents
and compares with orjson on the same documents in the same run.

Two documents over one synthetic network (2,000 buses by default, the
MATPOWER case of ir_bench.py): a time series of 8,760 hourly operating
points and a scenario set of 1,000 operating points, each point stating
load and generator active powers. Each document is restored once to build
its module, then timed as ir_bench.py times a network (serialise,
deserialise, the data-first road, orjson.loads and orjson.dumps with
OPT_INDENT_2).

    PYTHONPATH=build/test/python python3 bench/ir_collections_bench.py \
        [--buses N] [--points P] [--scenarios S] [--reps R]
"""

import argparse
import json
import random

from kelvane import _kelvane as k

import ir_bench


def base_network(buses):
    module = k._KvnModule._parse_memory(ir_bench.case_text(buses), "bench.m").sever_source()
    doc = json.loads(module._serialize_memory()["artifacts"][0]["data"])
    return doc, doc["value"]["data"]


def quantities(net, rng, scale):
    loads = [l["uid"] for l in net["loads"]]
    gens = [g["uid"] for g in net["generators"]]
    return {
        "generator_active_power": {"identities": gens,
                                   "values": [round(rng.uniform(0, 300) * scale, 4) for _ in gens]},
        "load_active_power": {"identities": loads,
                              "values": [round(rng.uniform(1, 90) * scale, 4) for _ in loads]},
    }


def document(head, value):
    doc = dict(head)
    doc["value"] = value
    return json.dumps(doc).encode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--buses", type=int, default=2000)
    ap.add_argument("--points", type=int, default=8760)
    ap.add_argument("--scenarios", type=int, default=1000)
    ap.add_argument("--reps", type=int, default=3)
    args = ap.parse_args()
    rng = random.Random(11)
    head, net = base_network(args.buses)

    hours = [{"label": f"2030-01-01T00:00:00+{h:04d}h", "duration": {"secs": 3600 * h, "nanos": 0}}
             for h in range(args.points)]
    series = document(head, {
        "type": "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>",
        "data": {"network": net, "time_points": hours,
                 "values": [{"quantities": quantities(net, rng, 0.6 + 0.4 * (h % 24) / 23)}
                            for h in range(args.points)]}})
    print(f"== time series: {args.points} points over {args.buses} buses, "
          f"{len(net['loads'])} loads, {len(net['generators'])} generators")
    ir_bench.compare(k._KvnModule._deserialize_memory(series), args.reps)
    del series

    p = 1.0 / args.scenarios
    sets = document(head, {
        "type": "kelvane.ScenarioSet<kelvane.OperatingPoint<kelvane.BalancedNetwork>>",
        "data": {"network": net,
                 "scenarios": [{"id": f"s{i}", "probability": p,
                                "quantities": quantities(net, rng, rng.uniform(0.5, 1.0))}
                               for i in range(args.scenarios)]}})
    print(f"== scenario set: {args.scenarios} scenarios")
    ir_bench.compare(k._KvnModule._deserialize_memory(sets), args.reps)


if __name__ == "__main__":
    main()
