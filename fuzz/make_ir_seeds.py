"""Writes the seed corpus of the Kelvane IR harnesses (fuzz_ir_decode,
fuzz_ir_roads) into fuzz/corpus/ir: documents of the public node-breaker and
bus-breaker material, operating points, time series and scenario sets of
every stored kind (the public PyPSA folders and EGRET series, and small
collections of the public MATPOWER cases and OpenDSS scripts), a small synthetic node-breaker network with a DC grid,
the same with every tagged shape rewritten (topology endpoints and reactive
limits tag first, content first, as [tag, content], with the one-entry tag
map), and one document holding every list of the detailed connectivity.

    PYTHONPATH=build/test/python python3 fuzz/make_ir_seeds.py
"""

import copy
import json
import sys
from pathlib import Path

from kelvane import _kelvane as k

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "bench"))
import ir_detailed_bench as bench  # noqa: E402

OUT = HERE / "corpus" / "ir"
TESTDATA = HERE.parents[2] / "shared" / "testdata"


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


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    seeds = collection_seeds()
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
