"""Writes the seed corpus of the Kelvane IR harnesses (fuzz_ir_decode,
fuzz_ir_roads) into fuzz/corpus/ir: documents of the public node-breaker and
bus-breaker material, a small synthetic node-breaker network with a DC grid,
the same with every tagged shape rewritten (topology endpoints and reactive
limits tag first, content first, as [tag, content], with the one-entry tag
map), and one document holding every list of the detailed connectivity;
multiconductor documents of the public OpenDSS feeders and of a small
synthetic feeder whose loads hold every voltage model variant in every form
(tag first, content first, as [tag, fields...], data before type).

    PYTHONPATH=build/test/python python3 fuzz/make_ir_seeds.py
"""

import copy
import json
import os
import sys
import tempfile
from pathlib import Path

from kelvane import _kelvane as k

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "bench"))
import ir_detailed_bench as bench  # noqa: E402
import ir_dist_bench as dist_bench  # noqa: E402

OUT = HERE / "corpus" / "ir"
TESTDATA = Path(dist_bench.testdata())


def cid(kind, local):
    return {"component_type": kind, "local_id": local}


def tagged(doc, shape):
    """The document with every endpoint and reactive limits in one shape."""
    d = doc["value"]["data"]["detailed_connectivity"]

    def rewrite(v, content_key):
        tag, content = v["kind"], v[content_key]
        if shape == "content_first":
            return {content_key: content, "kind": tag}
        if shape == "array":
            return [tag, content]
        if shape == "tag_map":
            return {"note": 1, "kind": {tag: None}, content_key: content}
        return v

    for s in d["switches"]:
        s["endpoint1"] = rewrite(s["endpoint1"], "component")
        s["endpoint2"] = rewrite(s["endpoint2"], "component")
    for c in d["voltage_source_converters"]:
        if "reactive_limits" in c:
            c["reactive_limits"] = rewrite(c["reactive_limits"], "limits")
    for e in d["equipment_reactive_limits"]:
        e["limits"] = rewrite(e["limits"], "limits")
    return doc


def every_list(doc):
    """Adds an element to each list the synthetic network leaves empty."""
    d = doc["value"]["data"]["detailed_connectivity"]
    vl = d["voltage_levels"][0]["component"]
    n0, n1 = d["connectivity_nodes"][0]["component"], d["connectivity_nodes"][1]["component"]
    curve = {"kind": "capability_curve", "limits": {
        "curve_style": "straight_line_y_values", "properties": {"a": "b"},
        "points": [{"active_power_mw": 0.0, "minimum_reactive_power_mvar": -1.0,
                    "maximum_reactive_power_mvar": 1.0, "properties": {}}]}}
    def term(name):
        return {"component": cid("dc_terminal", name), "dc_node": d["dc_nodes"][0]["component"],
                "polarity": "middle", "current_a": "NaN"}
    d["omitted_fields"].append({"component": cid("load", "L"), "field": "reactive_power"})
    d["subnetworks"].append({"component": cid("subnetwork", "S"), "parent": cid("network", "N"),
                             "case_metadata": {"case_date": "2025-01-01T00:00:00Z"},
                             "components": [vl]})
    d["bus_breaker_buses"].append({"component": cid("bus_breaker_bus", "B"), "voltage_level": vl,
                                   "voltage_kv": "Infinity"})
    d["busbar_sections"].append({"component": cid("busbar_section", "BB"), "voltage_level": vl,
                                 "node": n0})
    d["junctions"].append({"component": cid("junction", "J")})
    d["component_metadata"].append({"component": cid("junction", "J"), "name": "J"})
    d["terminals"].append({"equipment": cid("junction", "J"), "terminal": 1, "voltage_level": vl,
                           "node": n1, "connected": True})
    d["internal_connections"].append({"voltage_level": vl, "node1": n0, "node2": n1})
    d["equipment_reactive_limits"].append({"equipment": cid("generator", "G"), "limits": curve})
    d["boundary_lines"].append({
        "component": cid("boundary_line", "BL"), "voltage_level": vl,
        "active_power_setpoint_mw": 1.0, "reactive_power_setpoint_mvar": 0.0,
        "resistance_ohm": 0.1, "reactance_ohm": 1.0, "conductance_siemens": 0.0,
        "susceptance_siemens": 0.0, "pairing_key": "XN",
        "generation": {"voltage_regulation_on": True, "reactive_limits": curve}})
    d["tie_lines"].append({"component": cid("tie_line", "TL"),
                           "boundary_line1": cid("boundary_line", "BL"),
                           "boundary_line2": cid("boundary_line", "BL2")})
    d["dc_topological_nodes"].append({"component": cid("dc_topological_node", "T")})
    d["dc_grounds"].append({"component": cid("dc_ground", "G"), "dc_terminal": term("G")})
    topo = {"dc_topological_node": cid("dc_topological_node", "T")}
    d["dc_busbars"].append({"component": cid("dc_busbar", "B"), "dc_terminal": topo})
    d["dc_series_devices"].append({"component": cid("dc_series_device", "S"),
                                   "dc_terminal1": term("S"), "dc_terminal2": topo})
    d["dc_switches"].append({"component": cid("dc_switch", "W"), "dc_terminal1": term("W1"),
                             "dc_terminal2": term("W2"), "kind": "breaker", "open": False})
    d["line_commutated_converters"].append({
        "component": cid("cs_converter", "C"), "dc_terminal1": term("C"), "dc_terminal2": topo,
        "control_mode": "active_power_at_pcc_and_dc_voltage_droop_pilot",
        "droop_curve": {"segments": [{"minimum_voltage_kv": 300.0, "maximum_voltage_kv": 340.0,
                                      "k": 0.1}]},
        "reactive_model": "fixed_power_factor", "operating_mode": "rectifier"})
    d["voltage_source_converters"][0]["reactive_limits"] = copy.deepcopy(curve)
    return doc


def data_first(doc):
    v = doc["value"]
    doc["value"] = {"data": v["data"], "type": v["type"]}
    return doc


def stored(path, fmt=None):
    try:
        module = k._KvnModule._parse_path(str(path), **({"format": fmt} if fmt else {}))
        data = module._serialize_memory()["artifacts"][0]["data"]
    except k.KelvaneError:
        return None
    return data if b'"detailed_connectivity"' in data and len(data) < 400_000 else None


MODELS = [
    {"model": "constant_power", "v_nom": [7200.0]},
    {"model": "constant_current", "v_nom": [7200.0, "NaN"]},
    {"model": "constant_impedance", "v_nom": []},
    {"model": "zip", "v_nom": [7200.0], "alpha_z": [0.3], "alpha_i": [0.3], "alpha_p": [0.4],
     "beta_z": [0.3], "beta_i": [0.3], "beta_p": [0.4]},
    {"model": "exponential", "v_nom": [7200.0], "gamma_p": [1.5], "gamma_q": ["Infinity"]},
]


def model_shape(model, shape):
    fields = {k: v for k, v in model.items() if k != "model"}
    if shape == "content_first":
        return {**fields, "model": model["model"]}
    if shape == "array":
        return [model["model"], *fields.values()]
    return model


def multiconductor_seeds(seeds):
    feeders = TESTDATA / "opendss-feeders" / "IEEETestCases"
    for name in ("13Bus", "34Bus", "37Bus"):
        for p in sorted((feeders / name).glob("*.dss")):
            try:
                module = k._KvnModule._parse_path(str(p))
                data = module._serialize_memory()["artifacts"][0]["data"]
            except k.KelvaneError:
                continue
            if len(data) < 400_000:
                seeds[f"dss_{name}_{p.stem}.json"] = data
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "master.dss")
        with open(path, "w") as f:
            f.write(dist_bench.synthetic_script(40))
        doc = json.loads(k._KvnModule._parse_path(path)._serialize_memory()["artifacts"][0]["data"])
    loads = doc["value"]["data"]["loads"]
    for shape in ("tag_first", "content_first", "array"):
        d = copy.deepcopy(doc)
        for i, load in enumerate(d["value"]["data"]["loads"][:len(loads)]):
            load["voltage_model"] = model_shape(MODELS[i % len(MODELS)], shape)
        seeds[f"feeder_models_{shape}.json"] = json.dumps(d, indent=1).encode()
        seeds[f"feeder_models_{shape}_data_first.json"] = json.dumps(data_first(d)).encode()


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    seeds = {}
    multiconductor_seeds(seeds)
    for p in sorted((TESTDATA / "iidm").rglob("*.*ml")) + sorted((TESTDATA / "iidm").rglob("*.jiidm")):
        if (data := stored(p)) is not None:
            seeds[f"iidm_{p.stem}.json"] = data
    for p in sorted((TESTDATA / "cgmes-more").glob("*hvdc*")):
        if (data := stored(p, "cgmes")) is not None:
            seeds[f"cgmes_{p.name}.json"] = data
    base = bench.document(1, 2)
    for shape in ("tag_first", "content_first", "array", "tag_map"):
        seeds[f"synthetic_{shape}.json"] = json.dumps(tagged(copy.deepcopy(base), shape),
                                                      indent=1).encode()
    full = every_list(copy.deepcopy(base))
    seeds["every_list.json"] = json.dumps(full, indent=1).encode()
    seeds["every_list_data_first.json"] = json.dumps(data_first(copy.deepcopy(full))).encode()
    seeds["every_list_content_first.json"] = json.dumps(
        tagged(every_list(copy.deepcopy(base)), "content_first")).encode()
    for name, data in seeds.items():
        (OUT / name).write_bytes(data)
    print(f"{len(seeds)} seeds in {OUT}")


if __name__ == "__main__":
    main()
