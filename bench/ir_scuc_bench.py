"""Stores and restores an AC unit-commitment solution of GO Challenge 3 size
(its instance, and the per-interval network and device outputs) as a Kelvane
IR document, and compares with orjson on the same document in the same run.

The case is the public GO Challenge 3 problem of the test data, stored as an
instance and grown in the stored form: its network and inputs copied side by
side (29 copies of the 73-bus case: 2,117 buses and 5,945 devices), the
horizon stretched to 48 intervals by repeating the intervals, and 2,000
single-branch contingencies. The solution fills every output table with
random values. Both are restored once through the constructors; the solution
module is then timed like ir_bench.py times a network.

    PYTHONPATH=build/test/python python3 bench/ir_scuc_bench.py [--copies N] [--intervals T]
        [--contingencies C] [--reps R] [--instance]
"""

import argparse
import json
import os
import random
from pathlib import Path

from kelvane import _kelvane as k

import ir_bench

KM = k._KvnModule


def public_problem():
    root = Path(os.environ.get("KELVANE_TESTDATA",
                               Path(__file__).resolve().parents[1] / ".." / "shared" / "testdata"))
    files = sorted((root / "goc3-json").glob("*.json"))
    if not files:
        raise SystemExit("no public GO Challenge 3 problem under KELVANE_TESTDATA/goc3-json")
    return files[0]


def renamed(cid, suffix):
    return {"component_type": cid["component_type"], "local_id": cid["local_id"] + suffix}


def stretched(series, t):
    return [series[i % len(series)] for i in range(t)] if series else []


def instance_document(copies, intervals, contingencies):
    module = KM._parse_path(str(public_problem()), "goc3-json")
    doc = json.loads(module._serialize_memory()["artifacts"][0]["data"])
    net, inputs = doc["value"]["data"]["network"], doc["value"]["data"]["inputs"]
    offset = max(b["id"] for b in net["buses"]) + 1
    bus_refs = {"buses": ("id",), "branches": ("from", "to"), "generators": ("bus",),
                "loads": ("bus",), "shunts": ("bus",), "hvdc": ("from", "to")}
    grown = {table: [] for table in bus_refs}
    for c in range(copies):
        suffix = f"_c{c}" if c else ""
        for table, refs in bus_refs.items():
            for rec in net[table]:
                rec = dict(rec)
                for key in refs:
                    rec[key] += c * offset
                if rec.get("uid") is not None:
                    rec["uid"] += suffix
                grown[table].append(rec)
    net.update(grown)

    def copied(records, fields=()):
        out = []
        for c in range(copies):
            suffix = f"_c{c}" if c else ""
            for rec in records:
                rec = dict(rec, id=renamed(rec["id"], suffix))
                for f in fields:
                    rec[f] = [renamed(x, suffix) for x in rec[f]]
                out.append(rec)
        return out

    for device in inputs["devices"]:
        device["periods"] = stretched(device["periods"], intervals)
    for key in ("devices", "shunts", "branch_switching_costs", "transformer_controls"):
        inputs[key] = copied(inputs[key])
    for zone in inputs["active_reserve_zones"] + inputs["reactive_reserve_zones"]:
        zone["buses"] = [renamed(b, f"_c{c}" if c else "") for c in range(copies)
                         for b in zone["buses"]]
        for key in ("ramping_up_requirement", "ramping_down_requirement",
                    "reactive_up_requirement", "reactive_down_requirement"):
            if key in zone:
                zone[key] = stretched(zone[key], intervals)
    inputs["interval_durations"] = stretched(inputs["interval_durations"], intervals)
    lines = [b["id"] for b in inputs["branch_switching_costs"]
             if b["id"]["component_type"] == "branch"]
    inputs["contingencies"] = [
        {"id": {"component_type": "contingency", "local_id": f"ctg_{i}"},
         "components": [lines[i % len(lines)]]} for i in range(contingencies)]
    return doc


def solution_document(instance_doc, seed=7):
    rng = random.Random(seed)
    body = instance_doc["value"]["data"]
    inputs = body["inputs"]
    t = len(inputs["interval_durations"])
    kinds = [b["id"]["component_type"] for b in inputs["branch_switching_costs"]]
    counts = {"bus": len(body["network"]["buses"]), "shunt": len(inputs["shunts"]),
              "line": kinds.count("branch"), "transformer": kinds.count("transformer"),
              "dc": len(body["network"]["hvdc"]), "device": len(inputs["devices"])}

    def floats(n):
        return [[rng.uniform(-1.0, 1.0) for _ in range(n)] for _ in range(t)]

    def statuses(n):
        return [[rng.random() < 0.8 for _ in range(n)] for _ in range(t)]

    network_outputs = {
        "bus_vm": floats(counts["bus"]), "bus_va": floats(counts["bus"]),
        "shunt_step": [[rng.randint(0, 3) for _ in range(counts["shunt"])] for _ in range(t)],
        "ac_line_on_status": statuses(counts["line"]),
        "transformer_tm": floats(counts["transformer"]),
        "transformer_ta": floats(counts["transformer"]),
        "transformer_on_status": statuses(counts["transformer"]),
        "dc_line_pdc_fr": floats(counts["dc"]), "dc_line_qdc_fr": floats(counts["dc"]),
        "dc_line_qdc_to": floats(counts["dc"]),
    }
    device_outputs = {key: statuses(counts["device"])
                      for key in ("on_status", "startup_status", "shutdown_status")}
    for key in ("p_on", "q", "p_reg_res_up", "p_reg_res_down", "p_syn_res", "p_nsyn_res",
                "p_ramp_res_up_online", "p_ramp_res_up_offline", "p_ramp_res_down_online",
                "p_ramp_res_down_offline", "q_res_up", "q_res_down"):
        device_outputs[key] = floats(counts["device"])
    doc = dict(instance_doc)
    doc["value"] = {"type": "kelvane.AcScucSolution", "data": {
        "instance": body, "termination": {"kind": "converged"},
        "residuals": {"max_active_power_mismatch": 1e-6, "max_reactive_power_mismatch": None},
        "producer": "bench", "network_outputs": network_outputs,
        "device_outputs": device_outputs, "objective": 1.25e7}}
    return json.dumps(doc).encode(), counts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--copies", type=int, default=29)
    ap.add_argument("--intervals", type=int, default=48)
    ap.add_argument("--contingencies", type=int, default=2000)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--instance", action="store_true", help="time the instance alone as well")
    args = ap.parse_args()

    instance_doc = instance_document(args.copies, args.intervals, args.contingencies)
    instance = KM._deserialize_memory(json.dumps(instance_doc).encode())
    assert instance._type_name == "kelvane.AcScucInstance"
    data, counts = solution_document(instance_doc)
    solution = KM._deserialize_memory(data)
    assert solution._type_name == "kelvane.AcScucSolution"
    print(f"case: {counts['bus']} buses, {counts['device']} devices, "
          f"{len(instance_doc['value']['data']['inputs']['interval_durations'])} intervals, "
          f"{len(instance_doc['value']['data']['inputs']['contingencies'])} contingencies")
    del instance_doc, data
    if args.instance:
        print("-- instance")
        ir_bench.compare(instance, args.reps)
        print("-- solution")
    ir_bench.compare(solution, args.reps)


if __name__ == "__main__":
    main()
