"""Writes the seed corpus of the Kelvane IR harnesses (fuzz_ir_decode,
fuzz_ir_roads) into fuzz/corpus/ir: documents of the public node-breaker and
bus-breaker material, operating points, time series and scenario sets of
every stored kind (the public PyPSA folders and EGRET series, and small
collections of the public MATPOWER cases and OpenDSS scripts), a small
synthetic node-breaker network with a DC grid, the same with every tagged
shape rewritten (topology endpoints and reactive limits tag first, content
first, as [tag, content], with the one-entry tag map), one document holding every list of the detailed connectivity, and one
document per calculation instance and solution kind (tag first and data
first); AC unit-commitment instances and solutions cut from the public GO
Challenge 3 problem, also with the device kind and the reactive capability in
their other forms;
multiconductor documents of the public OpenDSS feeders and of a small
synthetic feeder whose loads hold every voltage model variant in every form
(tag first, content first, as [tag, fields...], data before type).

    PYTHONPATH=build/test/python python3 fuzz/make_ir_seeds.py
"""

import copy
import json
import os
import re
import sys
import tempfile
from pathlib import Path

from kelvane import _kelvane as k

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "bench"))
import ir_detailed_bench as bench  # noqa: E402
import ir_dist_bench as dist_bench  # noqa: E402
import ir_scuc_bench as scuc_bench  # noqa: E402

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


# The column a shape finding names, by its label.
COLUMN_OF = {
    "bus voltage angles": "bus_voltage_angle", "bus active injections": "bus_active_injection",
    "bus voltage magnitudes": "bus_voltage_magnitude",
    "bus reactive injections": "bus_reactive_injection",
    "branch from-side flows": "branch_from_active_flow",
    "branch to-side flows": "branch_to_active_flow",
    "branch from-side active flows": "branch_from_active_flow",
    "branch from-side reactive flows": "branch_from_reactive_flow",
    "branch to-side active flows": "branch_to_active_flow",
    "branch to-side reactive flows": "branch_to_reactive_flow",
    "generator active dispatch": "generator_active_power",
    "generator reactive dispatch": "generator_reactive_power",
    "terminal voltage magnitudes": "terminal_voltage_magnitude",
    "terminal voltage angles": "terminal_voltage_angle",
    "source active injections": "source_active_injection",
    "per phase generator dispatch": "generator_active_power",
    "terminal squared voltage": "values/terminal_voltage_magnitude_squared",
    "line active power": "values/line_active_power",
    "line reactive power": "values/line_reactive_power",
    "generator active power": "values/generator_active_power",
    "generator reactive power": "values/generator_reactive_power",
    "source active power": "values/source_active_power",
    "source reactive power": "values/source_reactive_power",
    "bus voltage magnitude squared": "values/bus_voltage_magnitude_squared",
    "branch voltage product real part": "values/branch_voltage_product_real",
    "branch voltage product imaginary part": "values/branch_voltage_product_imaginary",
    "branch from terminal active power": "values/branch_from_active_power",
    "branch from terminal reactive power": "values/branch_from_reactive_power",
    "branch to terminal active power": "values/branch_to_active_power",
    "branch to terminal reactive power": "values/branch_to_reactive_power",
}
SHAPE = re.compile(r"SHAPE_MISMATCH: (.+?) carries \d+ values; .*?(\d+)(?: rows| terminals)?$")

BALANCED_KINDS = ("_to_dc_pf_instance", "_to_ac_pf_instance", "_to_dc_opf_instance",
                  "_to_ac_opf_instance")
SOLUTIONS = {  # solution tag: (instance tag, members beyond the head)
    "kelvane.DcPfSolution": ("kelvane.DcPfInstance", {
        "bus_voltage_angle": [], "bus_active_injection": [], "branch_from_active_flow": [],
        "branch_to_active_flow": [], "three_winding_transformer_terminal_active_powers": []}),
    "kelvane.AcPfSolution": ("kelvane.AcPfInstance", {
        "bus_voltage_magnitude": [], "bus_voltage_angle": [], "bus_active_injection": [],
        "bus_reactive_injection": [], "branch_from_active_flow": [],
        "branch_from_reactive_flow": [], "branch_to_active_flow": [],
        "branch_to_reactive_flow": [], "three_winding_transformer_terminal_powers": []}),
    "kelvane.DcOpfSolution": ("kelvane.DcOpfInstance", {
        "bus_voltage_angle": [], "bus_active_injection": [], "branch_from_active_flow": [],
        "branch_to_active_flow": [], "generator_active_power": [],
        "three_winding_transformer_terminal_active_powers": [], "objective": 1.5}),
    "kelvane.AcOpfSolution": ("kelvane.AcOpfInstance", {
        "bus_voltage_magnitude": [], "bus_voltage_angle": [], "bus_active_injection": [],
        "bus_reactive_injection": [], "branch_from_active_flow": [],
        "branch_from_reactive_flow": [], "branch_to_active_flow": [],
        "branch_to_reactive_flow": [], "generator_active_power": [],
        "generator_reactive_power": [], "three_winding_transformer_terminal_powers": [],
        "objective": "NaN"}),
    "kelvane.SocwrOpfSolution": ("kelvane.AcOpfInstance", {
        "values": {k: [] for k in (
            "bus_voltage_magnitude_squared", "branch_voltage_product_real",
            "branch_voltage_product_imaginary", "generator_active_power",
            "generator_reactive_power", "branch_from_active_power", "branch_from_reactive_power",
            "branch_to_active_power", "branch_to_reactive_power",
            "three_winding_transformer_terminal_powers")},
        "duals": {}, "objective_lower_bound": -1.0}),
    "kelvane.McAcPfSolution": ("kelvane.McAcPfInstance", {
        "terminal_voltage_magnitude": [], "terminal_voltage_angle": [],
        "source_active_injection": []}),
    "kelvane.McAcOpfSolution": ("kelvane.McAcOpfInstance", {
        "terminal_voltage_magnitude": [], "terminal_voltage_angle": [],
        "source_active_injection": [], "generator_active_power": [], "objective": 0.0}),
    "kelvane.LinDist3FlowPfSolution": ("kelvane.LinDist3FlowPfInstance", {
        "values": {k: [] for k in (
            "terminal_voltage_magnitude_squared", "line_active_power", "line_reactive_power",
            "generator_active_power", "generator_reactive_power", "source_active_power",
            "source_reactive_power")},
        "limit_checks": []}),
    "kelvane.LinDist3FlowOpfSolution": ("kelvane.LinDist3FlowOpfInstance", {
        "values": {k: [] for k in (
            "terminal_voltage_magnitude_squared", "line_active_power", "line_reactive_power",
            "generator_active_power", "generator_reactive_power", "source_active_power",
            "source_reactive_power")},
        "objective": 2.0}),
}


def solution_document(instance_doc, tag, members):
    """A solution over the instance document's body, its columns grown to
    the lengths the restore asks for (one column per try). An instance that
    does not restore gives a solution that is read but not restored."""
    doc = copy.deepcopy(instance_doc)
    body = {"instance": doc["value"]["data"], "termination": {"kind": "not_reported"},
            "residuals": {"max_active_power_mismatch": 1e-9, "max_reactive_power_mismatch": None},
            "producer": "seed", **copy.deepcopy(members)}
    doc["value"] = {"type": tag, "data": body}
    for _ in range(40):
        try:
            k._KvnModule._deserialize_memory(json.dumps(doc).encode())
            break
        except k.KelvaneError as e:
            m = SHAPE.search(str(e).split(" at line ")[0])
            if not m or m.group(1) not in COLUMN_OF:
                break
            *path, key = COLUMN_OF[m.group(1)].split("/")
            target = body
            for p in path:
                target = target[p]
            target[key] = [0.5] * int(m.group(2))
    return doc


def calculation_seeds(seeds):
    """One document per instance and solution kind, tag first and data first.
    The LinDist3Flow instances are composed over the multiconductor optimal
    power flow instance with a preparation policy that reduces the feeder's
    grounded neutrals (the methods' default options prepare nothing), so they
    are restored through the builders."""
    docs = {}
    for case, kinds in (("matpower/case5.m", BALANCED_KINDS),
                        ("opendss/case3_balanced.dss", ("_to_mc_ac_pf_instance",
                                                        "_to_mc_ac_opf_instance"))):
        module = k._KvnModule._parse_path(str(TESTDATA / case))
        for kind in kinds:
            data = getattr(module, kind)()._serialize_memory()["artifacts"][0]["data"]
            doc = json.loads(data)
            docs[doc["value"]["type"]] = doc
    opf = docs["kelvane.McAcOpfInstance"]
    options = {"reference_policy": "auto", "unsupported": "permissive",
               "require_neutral_provenance": False}
    formulation = {"base": opf["value"]["data"], "options": options}
    docs["kelvane.LinDist3FlowOpfInstance"] = {
        **opf, "value": {"type": "kelvane.LinDist3FlowOpfInstance", "data": formulation}}
    fixed = copy.deepcopy(formulation)
    fixed["base"]["objective"] = {"terms": []}
    fixed["base"]["constraints"].update(conductor_limits={"select": "none"},
                                        generator_capability={"select": "all"})
    docs["kelvane.LinDist3FlowPfInstance"] = {
        **opf, "value": {"type": "kelvane.LinDist3FlowPfInstance",
                         "data": {"formulation": fixed}}}
    for tag, (instance_tag, members) in SOLUTIONS.items():
        docs[tag] = solution_document(docs[instance_tag], tag, members)
    for tag, doc in docs.items():
        name = tag.removeprefix("kelvane.")
        seeds[f"calculation_{name}.json"] = json.dumps(doc, indent=1).encode()
        seeds[f"calculation_{name}_data_first.json"] = json.dumps(
            data_first(copy.deepcopy(doc))).encode()


def scuc_seeds(seeds):
    """The public GO Challenge 3 problem cut to two intervals and a few
    devices, shunts and branches; its solution; and the instance with the
    tagged values in their other forms (the kind as a one-key object, the
    capability tag last, as an array, and as an index on the data-first
    road)."""
    doc = scuc_bench.instance_document(1, 2, 2)
    inputs = doc["value"]["data"]["inputs"]
    inputs["devices"] = inputs["devices"][:3] + inputs["devices"][-3:]
    for key in ("shunts", "branch_switching_costs", "transformer_controls"):
        inputs[key] = inputs[key][:3]
    sol, _ = scuc_bench.solution_document(doc)
    shapes = copy.deepcopy(doc)
    devices = shapes["value"]["data"]["inputs"]["devices"]
    devices[0]["kind"] = {devices[0]["kind"]: None}
    devices[1]["reactive_capability"] = {"slope": 0.5, "kind": "linear",
                                         "reactive_power_at_zero_active_power": "NaN"}
    devices[2]["reactive_capability"] = ["bounded", -1.0, "-Infinity", -0.5, 0.5]
    devices[3]["periods"][0]["energy_cost_blocks"] = [[20, 1.5]]
    indexed = data_first(copy.deepcopy(shapes))
    indexed["value"]["data"]["inputs"]["devices"][4]["reactive_capability"] = {
        "kind": 1, "reactive_power_at_zero_active_power": 0.0, "slope": "Infinity"}
    solved = json.loads(sol)
    for name, d in (("AcScucInstance", doc), ("AcScucSolution", solved)):
        seeds[f"calculation_{name}.json"] = json.dumps(d, indent=1).encode()
        seeds[f"calculation_{name}_data_first.json"] = json.dumps(
            data_first(copy.deepcopy(d))).encode()
    seeds["calculation_AcScucInstance_shapes.json"] = json.dumps(shapes, indent=1).encode()
    seeds["calculation_AcScucInstance_shapes_data_first.json"] = json.dumps(indexed).encode()


def document(module):
    try:
        return module._serialize_memory()["artifacts"][0]["data"]
    except k.KelvaneError:
        return None


def collection_seeds():
    """Documents of every collection kind and of operating points, small."""
    km = k._KvnModule
    out = {}
    for p in sorted((TESTDATA / "pypsa-csv").glob("*")) + sorted((TESTDATA / "egret-json").glob("*.json")):
        try:
            series = km._parse_path(str(p))
        except k.KelvaneError:
            continue
        if not series._type_name.startswith("kelvane.TimeSeries"):
            continue
        if (data := document(series)) is not None and len(data) < 400_000:
            out[f"series_{p.stem}.json"] = data
        first = series._time_series_get(0)
        out[f"entry_{p.stem}.json"] = document(first)
        n = min(3, series._time_series_len())
        entries = [series._time_series_get(i) for i in range(n)]
        out[f"scenarios_{p.stem}.json"] = document(
            km._from_scenario_set(entries, [f"s{i}" for i in range(n)],
                                  {f"s{i}": 1 / n for i in range(n)}))
        short = km._from_time_series(entries, [(f"t{i}", 900.5 * i) for i in range(n)])
        out[f"nested_{p.stem}.json"] = document(km._from_scenario_set([short, short], ["a", "A"]))
    nets = []
    for p in sorted((TESTDATA / "matpower").glob("case*.m"))[:2] + sorted((TESTDATA / "opendss").glob("*.dss"))[:2]:
        try:
            nets.append(km._parse_path(str(p)))
        except k.KelvaneError:
            pass
    for kind in ("kelvane.BalancedNetwork", "kelvane.MulticonductorNetwork"):
        same = [n for n in nets if n._type_name == kind]
        if not same:
            continue
        tag = kind.split(".")[1]
        series = km._from_time_series(same, [(f"t{i}", None) for i in range(len(same))])
        out[f"series_{tag}.json"] = document(series)
        out[f"scenarios_{tag}.json"] = document(km._from_scenario_set(same, ["x", "y"][:len(same)]))
        out[f"nested_{tag}.json"] = document(km._from_scenario_set([series], ["only"]))
    for n in nets:
        out.update(point_seeds(n))
    return {name: data for name, data in out.items() if data is not None}


def point_seeds(net_module):
    """Operating point documents over a network, written by hand: a point,
    a series of two points and a scenario set of two points."""
    doc = json.loads(document(net_module))
    net = doc["value"]["data"]
    if net_module._type_name == "kelvane.BalancedNetwork":
        kind = "kelvane.BalancedNetwork"
        q = {"bus_voltage_angle": {"identities": [str(b["id"]) for b in net["buses"]],
                                   "values": ["NaN"] + [0.5] * (len(net["buses"]) - 1)},
             "load_active_power": {"identities": [l["uid"] for l in net["loads"]],
                                   "values": [1.5] * len(net["loads"])},
             "branch_in_service": {"identities": [b["uid"] for b in net["branches"]],
                                   "values": [1, 0] * (len(net["branches"]) // 2) +
                                             [1] * (len(net["branches"]) % 2)}}
    else:
        kind = "kelvane.MulticonductorNetwork"
        ids = [f"{b['id']}/{t}" for b in net["buses"] for t in b["terminals"]]
        q = {"terminal_voltage_magnitude": {"identities": ids, "values": [1.0] * len(ids)},
             "switch_closed": {"identities": [s["name"] for s in net["switches"]],
                               "values": [1] * len(net["switches"])}}
    point = f"kelvane.OperatingPoint<{kind}>"
    values = {
        point: {"network": net, "quantities": q},
        f"kelvane.TimeSeries<{point}>": {
            "network": net, "time_points": [{"label": "a", "duration": {"secs": 60, "nanos": 5}},
                                            {"label": "b"}],
            "values": [{"quantities": q}, {"quantities": {}}]},
        f"kelvane.ScenarioSet<{point}>": {
            "network": net, "scenarios": [{"id": "x", "probability": 0.25, "quantities": q},
                                          {"id": "X", "probability": 0.75, "quantities": {}}]},
    }
    out = {}
    for tag, data in values.items():
        doc["value"] = {"type": tag, "data": data}
        name = tag.split("<")[0].split(".")[1] + "_point_" + kind.split(".")[1]
        out[f"{name}.json"] = json.dumps(doc, indent=1).encode()
    return out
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
    seeds = collection_seeds()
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
    calculation_seeds(seeds)
    scuc_seeds(seeds)
    for name, data in seeds.items():
        (OUT / name).write_bytes(data)
    print(f"{len(seeds)} seeds in {OUT}")


if __name__ == "__main__":
    main()
