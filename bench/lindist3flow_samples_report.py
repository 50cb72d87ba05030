"""Which OpenDSS samples build a LinDist3Flow instance, under which
preparation policy, and with which coded refusal the others stop.

The instance-building methods pass the default options ("reject": nothing is
prepared, so grounded neutrals stay); the other policies are reached by
restoring a multiconductor OPF instance stored with those options, which runs
the builder with them. Every instance that builds is checked to store the
same bytes again after restoring. A report, not a benchmark: no timings.

    PYTHONPATH=build/test/python python3 bench/lindist3flow_samples_report.py [--policies P ...]
"""

import argparse
import json
from pathlib import Path

from kelvane import _kelvane as k

import ir_dist_bench

KM = k._KvnModule
POLICIES = ("reject", "lower", "approximate", "permissive")


def samples(root):
    feeders = root / "opendss-feeders"
    out = sorted((root / "opendss").rglob("*.dss"))
    out += sorted(p for p in feeders.rglob("*.dss")
                  if "master" in p.name.lower() or p.name in ("IEEE13Nodeckt.dss", "ieee37.dss")
                  or p.name.startswith("ieee34Mod"))
    return out


def stored(module):
    return module._serialize_memory()["artifacts"][0]["data"]


def build(network, policy):
    if policy == "reject":
        return network._to_lindist3flow_opf_instance()
    doc = json.loads(stored(network._to_mc_ac_opf_instance()))
    doc["value"] = {"type": "kelvane.LinDist3FlowOpfInstance", "data": {
        "base": doc["value"]["data"],
        "options": {"reference_policy": "auto", "unsupported": policy,
                    "require_neutral_provenance": False}}}
    return KM._deserialize_memory(json.dumps(doc).encode())


def outcome(network, policy):
    try:
        instance = build(network, policy)
    except k.KelvaneError as e:
        text = str(e)
        if text.startswith("READ.MODULE.INVALID: "):
            text = text[len("READ.MODULE.INVALID: "):]
        return text.split(" at line ")[0]
    data = stored(instance)
    same = stored(KM._deserialize_memory(data)) == data
    return "builds" + ("" if same else " (stored bytes differ after restoring!)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--policies", nargs="*", default=list(POLICIES), choices=POLICIES)
    args = ap.parse_args()
    root = Path(ir_dist_bench.testdata())
    built = {p: 0 for p in args.policies}
    for path in samples(root):
        name = path.relative_to(root)
        try:
            network = KM._parse_path(str(path))
        except k.KelvaneError as e:
            print(f"{name}: not read ({e.code})")
            continue
        for policy in args.policies:
            result = outcome(network, policy)
            built[policy] += result.startswith("builds")
            print(f"{name} [{policy}]: {result}")
    print("built:", ", ".join(f"{p} {n}" for p, n in built.items()))


if __name__ == "__main__":
    main()
