"""Stores and restores a synthetic node-breaker network as a Kelvane IR
document and compares with orjson on the same document in the same run.

The network (10,000 substations by default) is all detailed connectivity:
per substation one node-breaker voltage level with 10 connectivity nodes,
2 calculated buses, 15 terminals, 12 switches and 4 operational limit groups,
a two-winding tap changer on every second substation, and a DC grid of 200
voltage source converters with their DC nodes, lines and converter units.
It is written as a document here and read once to make the module, then:
  serialise    _serialize_memory() of the module
  deserialise  _deserialize_memory() of the document (validation included)
  data-first   _deserialize_memory() of the document with "data" before "type"
  orjson       loads of the document, dumps(OPT_INDENT_2) of that dict

    PYTHONPATH=build/test/python python3 bench/ir_detailed_bench.py [--substations N] [--reps R]
        [--save PATH]
"""

import argparse
import json

from ir_bench import compare
from kelvane import _kelvane as k

def cid(kind, local):
    return {"component_type": kind, "local_id": local}


def detail(n_sub, n_conv=200):
    d = {key: [] for key in (
        "omitted_fields", "component_metadata", "subnetworks", "substations", "voltage_levels",
        "bus_breaker_buses", "calculated_buses", "connectivity_nodes", "busbar_sections",
        "junctions", "terminals", "switches", "internal_connections", "operational_limit_groups",
        "tap_changers", "equipment_reactive_limits", "boundary_lines", "tie_lines",
        "dc_converter_units", "dc_topological_nodes", "dc_nodes", "dc_grounds", "dc_busbars",
        "dc_lines", "dc_series_devices", "dc_switches", "voltage_source_converters",
        "line_commutated_converters")}
    kinds = ("breaker", "disconnector", "load_break_switch")
    for s in range(n_sub):
        sub = cid("substation", f"SUB_{s}")
        vl = cid("voltage_level", f"SUB_{s}_VL")
        d["substations"].append({"component": sub, "country": "FR", "geographical_tags": []})
        d["component_metadata"].append({"component": sub, "name": f"Substation {s}",
                                        "aliases": [], "external_identifiers": [],
                                        "properties": {}, "fictitious": False})
        buses = [2 * s + 1, 2 * s + 2]
        d["voltage_levels"].append({"component": vl, "substation": sub, "nominal_kv": 225.0,
                                    "low_voltage_limit_kv": 200.0, "high_voltage_limit_kv": 245.0,
                                    "topology_kind": "node_breaker", "buses": buses})
        nodes = [cid("connectivity_node", f"SUB_{s}_VL_N{i}") for i in range(10)]
        for i, node in enumerate(nodes):
            d["connectivity_nodes"].append({"component": node, "voltage_level": vl,
                                            "node_number": i, "calculated_bus": buses[i // 5]})
        for j, b in enumerate(buses):
            d["calculated_buses"].append({"voltage_level": vl, "calculated_bus": b,
                                          "nodes": nodes[5 * j:5 * j + 5],
                                          "voltage_kv": 225.0 + 0.01 * (s % 97),
                                          "angle_degrees": -0.5 * (s % 13)})
        for i in range(12):
            a, b = (i % 10), (i + 1) % 10
            if a // 5 != b // 5:
                b = a - 1 if a % 5 else a + 1
            d["switches"].append({"component": cid("switch", f"SUB_{s}_SW{i}"), "voltage_level": vl,
                                  "kind": kinds[i % 3],
                                  "endpoint1": {"kind": "node", "component": nodes[a]},
                                  "endpoint2": {"kind": "node", "component": nodes[b]},
                                  "open": i == 11, "retained": i % 4 == 0})
        for i in range(15):
            eq = cid("line" if i < 10 else "load", f"SUB_{s}_EQ{i // 2}")
            d["terminals"].append({"equipment": eq, "terminal": 1 + i % 2, "voltage_level": vl,
                                   "node": nodes[i % 10], "connected": True,
                                   "active_power_mw": 10.0 + i, "reactive_power_mvar": -2.5})
        for i in range(4):
            d["operational_limit_groups"].append({
                "equipment": cid("line", f"SUB_{s}_EQ{i}"), "terminal": 1, "id": f"DEFAULT_{i}",
                "properties": {}, "selected": i == 0,
                "current_limits": {"permanent_limit": 1000.0 + s % 100, "temporary_limits": [
                    {"name": "TATL 600", "value": 1200.0, "acceptable_duration_seconds": 600,
                     "fictitious": False},
                    {"name": "TATL 60", "value": 1500.0, "acceptable_duration_seconds": 60,
                     "fictitious": False}]}})
        if s % 2 == 0:
            d["tap_changers"].append({
                "component": cid("tap_changer", f"SUB_{s}_RTC"),
                "transformer": cid("transformer", f"SUB_{s}_T"), "winding": 1, "kind": "ratio",
                "tap_position": 0, "low_tap_position": -2, "neutral_tap_position": 0,
                "load_tap_changing_capabilities": True, "regulating": False,
                "steps": [{"position": p, "rho": 1.0 + 0.0125 * p, "alpha_degrees": 0.0,
                           "resistance_deviation_percent": 0.0,
                           "reactance_deviation_percent": 0.0,
                           "conductance_deviation_percent": 0.0,
                           "susceptance_deviation_percent": 0.0} for p in range(-2, 3)]})
    for c in range(n_conv):
        unit = cid("dc_converter_unit", f"DCU_{c // 2}")
        if c % 2 == 0:
            d["dc_converter_units"].append({"component": unit, "operation_mode": "bipolar"})
        pos, neg = cid("dc_node", f"DCN_{c}_P"), cid("dc_node", f"DCN_{c}_N")
        for node in (pos, neg):
            d["dc_nodes"].append({"component": node, "nominal_voltage_kv": 320.0,
                                  "dc_converter_unit": unit})
        d["voltage_source_converters"].append({
            "component": cid("vs_converter", f"VSC_{c}"), "dc_converter_unit": unit,
            "dc_terminal1": {"component": cid("dc_terminal", f"VSC_{c}_T1"), "sequence_number": 1,
                             "dc_node": pos, "polarity": "positive", "connected": True},
            "dc_terminal2": {"component": cid("dc_terminal", f"VSC_{c}_T2"), "sequence_number": 2,
                             "dc_node": neg, "polarity": "negative", "connected": True},
            "base_apparent_power_mva": 1000.0, "control_mode": "active_power_at_pcc",
            "target_active_power_mw": 500.0 - c, "idle_loss_mw": 1.0,
            "reactive_limits": {"kind": "min_max", "limits": {
                "minimum_reactive_power_mvar": -300.0, "maximum_reactive_power_mvar": 300.0,
                "properties": {}}}})
        if c % 2 == 1:
            d["dc_lines"].append({"component": cid("dc_line", f"DCL_{c}"),
                                  "dc_terminal1": {"dc_node": cid("dc_node", f"DCN_{c - 1}_P")},
                                  "dc_terminal2": {"dc_node": pos}, "resistance_ohm": 2.5})
    return d


def document(n_sub, n_conv=200):
    buses = [{"id": i, "kind": "REF" if i == 1 else "PQ", "vm": 1.0, "va": 0.0, "base_kv": 225.0,
              "vmax": 1.1, "vmin": 0.9, "area": 1, "zone": 1, "name": None, "extras": {}}
             for i in range(1, 2 * n_sub + 1)]
    data = {"name": "node-breaker", "base_mva": 100.0, "base_frequency": 50.0,
            "case_metadata": {}, "detailed_connectivity": detail(n_sub, n_conv), "buses": buses, "loads": [],
            "shunts": [], "static_var_compensators": [], "branches": [], "switches": [],
            "generators": [], "storage": [], "hvdc": [], "transformers_3w": [], "areas": [],
            "solver": None, "source_format": "xiidm"}
    return {"schema": "kvn-ir", "version": 2,
            "producer": {"name": "kelvane", "version": k.__version__},
            "value": {"type": "kelvane.BalancedNetwork", "data": data}}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--substations", type=int, default=10000)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--save", help="also write the synthetic network's document here")
    args = ap.parse_args()

    source = json.dumps(document(args.substations), indent=2).encode()
    module = k._KvnModule._deserialize_memory(source)
    if args.save:
        module._serialize_path(args.save)
    compare(module, args.reps)


if __name__ == "__main__":
    main()
