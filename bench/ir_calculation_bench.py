"""Stores and restores an AC optimal power flow solution over a large network
(its instance and all twenty columns) as a Kelvane IR document, and compares
with orjson on the same document in the same run.

The network is the synthetic MATPOWER case of ir_bench.py (100,000 buses by
default). The solution is composed over the stored instance with every
column filled, including the four optional dual columns, and restored once
through the solution constructors; that module is then timed like
ir_bench.py times a network.

    PYTHONPATH=build/test/python python3 bench/ir_calculation_bench.py [--buses N] [--reps R]
"""

import argparse
import json
import random

from kelvane import _kelvane as k

import ir_bench


def solution_document(instance_doc, seed=11):
    rng = random.Random(seed)
    net = instance_doc["value"]["data"]["network"]
    nb, nl, ng = len(net["buses"]), len(net["branches"]), len(net["generators"])

    def col(n, lo=-1.0, hi=1.0):
        return [rng.uniform(lo, hi) for _ in range(n)]

    body = {
        "instance": instance_doc["value"]["data"],
        "termination": {"kind": "converged"},
        "residuals": {"max_active_power_mismatch": 1e-8, "max_reactive_power_mismatch": 2e-8},
        "producer": "bench",
        "bus_voltage_magnitude": col(nb, 0.95, 1.05), "bus_voltage_angle": col(nb),
        "bus_active_injection": col(nb), "bus_reactive_injection": col(nb),
        "branch_from_active_flow": col(nl), "branch_from_reactive_flow": col(nl),
        "branch_to_active_flow": col(nl), "branch_to_reactive_flow": col(nl),
        "generator_active_power": col(ng, 0, 3), "generator_reactive_power": col(ng),
        "three_winding_transformer_terminal_powers": [],
        "objective": 123456.789,
        "bus_active_power_marginal": col(nb, 0, 50), "bus_reactive_power_marginal": col(nb, 0, 5),
        "branch_from_limit_multiplier": col(nl, 0, 1), "branch_to_limit_multiplier": col(nl, 0, 1),
    }
    doc = dict(instance_doc)
    doc["value"] = {"type": "kelvane.AcOpfSolution", "data": body}
    return json.dumps(doc).encode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--buses", type=int, default=100000)
    ap.add_argument("--reps", type=int, default=3)
    args = ap.parse_args()

    case = k._KvnModule._parse_memory(ir_bench.case_text(args.buses), "bench.m").sever_source()
    instance = case._to_ac_opf_instance()
    instance_doc = json.loads(instance._serialize_memory()["artifacts"][0]["data"])
    solution = k._KvnModule._deserialize_memory(solution_document(instance_doc))
    assert solution._type_name == "kelvane.AcOpfSolution"
    ir_bench.compare(solution, args.reps)


if __name__ == "__main__":
    main()
