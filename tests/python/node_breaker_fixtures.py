"""Node-breaker fixtures shared by the write tests: a parsed XIIDM network
with one busbar section and the node it stands at taken out of its stored
form, which leaves a bus in service that no busbar section holds, as a
CGMES reading gives one."""

import json

from kelvane import _kelvane as k

KM = k._KvnModule


def without_busbar(module, busbar, node):
    """`module` with busbar section `busbar` and connectivity node `node`
    (its local id, such as "V/3") removed, with the internal connections,
    terminals and calculated-bus members that name them."""
    stored = json.loads(module._serialize_memory()["artifacts"][0]["data"])
    detail = stored["value"]["data"]["detailed_connectivity"]
    x = {"component_type": "busbar_section", "local_id": busbar}
    at = {"component_type": "connectivity_node", "local_id": node}
    detail["busbar_sections"] = [b for b in detail["busbar_sections"] if b["component"] != x]
    detail["terminals"] = [t for t in detail["terminals"] if t["equipment"] != x]
    detail["internal_connections"] = [c for c in detail["internal_connections"]
                                      if at not in (c["node1"], c["node2"])]
    for c in detail["calculated_buses"]:
        c["nodes"] = [n for n in c["nodes"] if n != at]
    detail["connectivity_nodes"] = [n for n in detail["connectivity_nodes"]
                                    if n["component"] != at]
    stored["source_map"], stored["sources"] = [], []
    return KM._deserialize_memory(json.dumps(stored).encode())
