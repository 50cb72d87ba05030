"""Node-breaker detail written as CGMES: nodes joined by internal connections
are one ConnectivityNode, and a bus in service that pypowsybl would count as
no bus (no busbar section with a feeder, nor a branch end with another
feeder) is given a BusbarSection, so that pypowsybl, which builds buses from
switches and busbar sections only, reads the equipment connected as the
source has it; our own reading gives the same network back."""

import re

import pytest

from kelvane import _kelvane as k
from node_breaker_fixtures import without_busbar

KM = k._KvnModule

GENERATOR = ('<iidm:generator id="{id}" energySource="OTHER" minP="0" maxP="100" '
             'voltageRegulatorOn="{reg}" targetP="10" targetQ="0" targetV="100" node="{node}">'
             '<iidm:minMaxReactiveLimits minQ="-100" maxQ="100"/></iidm:generator>')


def _network(feeders):
    """Level `W`: busbar section `BW` at node 0, generator `GW` at node 1
    joined to it by an internal connection. Level `V`: the feeders named
    ("gen" generator `G`, "load" load `D`, "line" line `L` to `W`) on nodes
    0, 1, ... chained by internal connections, and a busbar section `X` on
    one more node, which is then taken out of the stored form: a bus in
    service that holds no busbar section, as a CGMES reading gives one."""
    v_topology, v_equipment, line = [], [], ""
    for node, item in enumerate(feeders):
        if node:
            v_topology.append(f'<iidm:internalConnection node1="{node - 1}" node2="{node}"/>')
        if item == "gen":
            v_equipment.append(GENERATOR.format(id="G", reg="false", node=node))
        elif item == "load":
            v_equipment.append(f'<iidm:load id="D" loadType="UNDEFINED" p0="5" q0="1" '
                               f'node="{node}"/>')
        else:
            line = (f'<iidm:line id="L" r="1" x="10" g1="0" b1="0" g2="0" b2="0" '
                    f'node1="{node}" voltageLevelId1="V" node2="2" voltageLevelId2="W"/>')
    last = len(feeders)
    v_topology.append(f'<iidm:busbarSection id="X" node="{last}"/>'
                      f'<iidm:internalConnection node1="0" node2="{last}"/>')
    text = ('<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" id="groups" '
            'caseDate="2027-01-01T00:00:00.000Z" forecastDistance="0" sourceFormat="test" '
            'minimumValidationLevel="STEADY_STATE_HYPOTHESIS"><iidm:substation id="S">'
            '<iidm:voltageLevel id="W" nominalV="100" topologyKind="NODE_BREAKER">'
            '<iidm:nodeBreakerTopology><iidm:busbarSection id="BW" node="0"/>'
            '<iidm:internalConnection node1="0" node2="1"/>'
            '<iidm:internalConnection node1="0" node2="2"/></iidm:nodeBreakerTopology>' +
            GENERATOR.format(id="GW", reg="true", node=1) + '</iidm:voltageLevel>'
            '<iidm:voltageLevel id="V" nominalV="100" topologyKind="NODE_BREAKER">'
            '<iidm:nodeBreakerTopology>' + "".join(v_topology) + '</iidm:nodeBreakerTopology>' +
            "".join(v_equipment) + '</iidm:voltageLevel></iidm:substation>' + line +
            '</iidm:network>')
    return without_busbar(KM._parse_memory(text.encode(), "groups.xiidm"), "X", f"V/{last}")


def _connected(network):
    on = {r["uid"]: r["in_service"] for kind in ("generators", "loads", "branches")
          for r in getattr(network, kind)}
    return on


def _write(module, folder):
    out = module._copy().sever_source()._emit_memory("cgmes")
    folder.mkdir()
    texts = {}
    for a in out["artifacts"]:
        data = a["data"].encode() if isinstance(a["data"], str) else bytes(a["data"])
        name = a["name"].rsplit("/", 1)[-1]
        (folder / name).write_bytes(data)
        texts[name.rsplit("_", 1)[1]] = data.decode()
    return out, texts


CASES = [  # what level `V` holds, the busbar sections the writer adds there
    (("gen",), 1),
    (("gen", "load"), 1),
    (("load",), 1),
    (("line",), 1),
    (("gen", "line"), 0),
]


@pytest.mark.parametrize("feeders,added", CASES, ids=["+".join(c[0]) for c in CASES])
def test_node_groups_read_connected_as_the_source_has_them(feeders, added, tmp_path):
    module = _network(feeders)
    source = _connected(module.as_balanced_network())
    assert all(source.values())
    out, texts = _write(module, tmp_path / "case")
    eq = texts["EQ.xml"]
    # Internal connections join all of `W` and all of `V`: one node each,
    # which every terminal names.
    defined = re.findall(r'<cim:ConnectivityNode rdf:ID="_([^"]+)"', eq)
    assert len(defined) == 2
    assert set(re.findall(r'Terminal.ConnectivityNode rdf:resource="#_([^"]+)"', eq)) == \
        set(defined)
    notes = [d.message for d in out["diagnostics"] if "given a BusbarSection" in d.message]
    assert len(notes) == added
    if added:
        assert notes[0].startswith("1 bus(es) of node breaker voltage levels")
        assert notes[0].endswith(": `connectivity_node/V/0`")
    assert any("the nodes they join are written as one ConnectivityNode" in d.message
               for d in out["diagnostics"])
    back = KM._parse_path(str(tmp_path / "case"), format="cgmes").as_balanced_network()
    assert sorted(_connected(back).values()) == sorted(source.values())
    try:
        import pypowsybl.network as pn
    except ImportError:
        return
    theirs = pn.load(str(tmp_path / "case"))
    frames = [theirs.get_generators(), theirs.get_loads()]
    connected = [c for f in frames for c in f["connected"]]
    lines = theirs.get_lines()
    connected += list(lines["connected1"] & lines["connected2"])
    assert connected == [True] * len(source)
