"""Writes a synthetic IIDM network as XIIDM and JIIDM (IIDM 1.12, which both
Kelvane and pypowsybl read): a chain of substations, half of the voltage
levels bus-breaker, half node-breaker, with loads, generators, shunts,
lines and two-winding transformers with tap changers and limits.

    python3 bench/iidm_synthetic.py BUSES OUT_STEM   # writes OUT_STEM.xiidm, OUT_STEM.jiidm
"""
import json
import sys

NS = "http://www.powsybl.org/schema/iidm/1_12"


def network(buses):
    subs = []
    lines = []
    # Each substation gives 15/7 calculation buses on average.
    n_sub = max(1, buses * 7 // 15)
    for s in range(n_sub):
        sub = {"id": f"S{s}", "voltageLevels": [], "twoWindingsTransformers": []}
        # Voltage level A: bus-breaker, 400 kV, two buses joined by a breaker.
        a = {"id": f"A{s}", "nominalV": 400.0, "topologyKind": "BUS_BREAKER",
             "busBreakerTopology": {"buses": [{"id": f"A{s}B1"}, {"id": f"A{s}B2"}],
                                    "switches": [{"id": f"A{s}SW", "kind": "BREAKER", "retained": False,
                                                  "open": s % 7 == 0, "bus1": f"A{s}B1", "bus2": f"A{s}B2"}]},
             "loads": [{"id": f"A{s}L", "p0": 10.0 + s % 13, "q0": 2.5, "bus": f"A{s}B1"}],
             "generators": [], "shunts": []}
        if s % 5 == 0:
            a["generators"].append({"id": f"A{s}G", "energySource": "THERMAL", "minP": 0.0, "maxP": 500.0,
                                    "voltageRegulatorOn": True, "targetP": 100.0, "targetV": 405.0,
                                    "targetQ": 0.0, "bus": f"A{s}B2", "connectableBus": f"A{s}B2",
                                    "minMaxReactiveLimits": {"minQ": -200.0, "maxQ": 200.0}})
        if s % 11 == 0:
            a["shunts"].append({"id": f"A{s}SH", "sectionCount": 1, "voltageRegulatorOn": False,
                                           "bus": f"A{s}B1", "connectableBus": f"A{s}B1",
                                           "shuntLinearModel": {"bPerSection": 1e-4, "maximumSectionCount": 2}})
        # Voltage level B: node-breaker, 225 kV: busbar 0, disconnector 0-1,
        # breaker 1-2 (load), disconnector 0-3, breaker 3-4 (transformer).
        b = {"id": f"B{s}", "nominalV": 225.0, "topologyKind": "NODE_BREAKER",
             "nodeBreakerTopology": {
                 "busbarSections": [{"id": f"B{s}BBS", "node": 0}],
                 "switches": [
                     {"id": f"B{s}D1", "kind": "DISCONNECTOR", "retained": False, "open": False, "node1": 0, "node2": 1}],
                 "internalConnections": [{"node1": 0, "node2": 2}]},
             "loads": [{"id": f"B{s}L", "p0": 5.0, "q0": 1.0, "node": 1}]}
        sub["voltageLevels"] = [a, b]
        transformer = {
            "id": f"T{s}", "r": 0.5, "x": 12.0, "g": 0.0, "b": 0.0, "ratedU1": 400.0, "ratedU2": 225.0,
            "voltageLevelId1": f"A{s}", "bus1": f"A{s}B2",
            "voltageLevelId2": f"B{s}", "node2": 2,
        }
        if s % 4 == 0:
            transformer["ratioTapChanger"] = {"regulating": False, "lowTapPosition": 0, "tapPosition": 1,
                                "loadTapChangingCapabilities": True,
                                "steps": [{"r": 0, "x": 0, "g": 0, "b": 0, "rho": 0.95}, {"r": 0, "x": 0, "g": 0, "b": 0, "rho": 1.0}, {"r": 0, "x": 0, "g": 0, "b": 0, "rho": 1.05}]}
        sub["twoWindingsTransformers"].append(transformer)
        subs.append(sub)
        if s > 0:
            lines.append({"id": f"L{s}", "r": 1.6, "x": 16.0, "g1": 0.0, "b1": 1e-4, "g2": 0.0, "b2": 1e-4,
                          "voltageLevelId1": f"A{s - 1}", "bus1": f"A{s - 1}B1",
                          "voltageLevelId2": f"A{s}", "bus2": f"A{s}B1",
                          **({} if s % 10 else {"currentLimits1": {"permanentLimit": 1000.0,
                                             "temporaryLimits": [{"name": "T600", "acceptableDuration": 600,
                                                                  "value": 1200.0}]}})})
    return {"version": "1.12", "id": "synthetic", "caseDate": "2024-01-01T00:00:00.000Z",
            "forecastDistance": 0, "sourceFormat": "synthetic",
            "minimumValidationLevel": "STEADY_STATE_HYPOTHESIS", "substations": subs, "lines": lines}


def attrs(obj):
    out = []
    for k, v in obj.items():
        if isinstance(v, (dict, list)):
            continue
        if isinstance(v, bool):
            v = "true" if v else "false"
        out.append(f' {k}="{v}"')
    return "".join(out)


SINGULAR = {"substations": "substation", "voltageLevels": "voltageLevel", "buses": "bus",
            "switches": "switch", "loads": "load", "generators": "generator",
            "shunts": "shunt", "busbarSections": "busbarSection",
            "twoWindingsTransformers": "twoWindingsTransformer", "steps": "step", "lines": "line",
            "temporaryLimits": "temporaryLimit", "internalConnections": "internalConnection"}


def write_xml(name, obj, out, depth):
    children = [(k, v) for k, v in obj.items() if isinstance(v, (dict, list))]
    pad = ""
    if not children:
        out.append(f"{pad}<iidm:{name}{attrs(obj)}/>\n")
        return
    out.append(f"{pad}<iidm:{name}{attrs(obj)}>\n")
    for k, v in children:
        if isinstance(v, dict):
            write_xml(k, v, out, depth + 1)
        else:
            for item in v:
                write_xml(SINGULAR[k], item, out, depth + 1)
    out.append(f"{pad}</iidm:{name}>\n")


def main():
    buses = int(sys.argv[1])
    stem = sys.argv[2]
    net = network(buses)
    with open(stem + ".jiidm", "w") as f:
        json.dump(net, f, separators=(",", ":"))
    root = dict(net)
    del root["version"]
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n']
    children = [(k, v) for k, v in root.items() if isinstance(v, (dict, list))]
    out.append(f'<iidm:network xmlns:iidm="{NS}"{attrs(root)}>\n')
    for k, v in children:
        for item in v:
            write_xml(SINGULAR[k], item, out, 1)
    out.append("</iidm:network>\n")
    with open(stem + ".xiidm", "w") as f:
        f.write("".join(out))


if __name__ == "__main__":
    main()
