"""A node-breaker bus in service that holds no busbar section with a feeder,
nor a branch end with another feeder, is no bus to an IIDM reading: its
equipment reads disconnected. Sources that hold such buses (a CGMES
connectivity node with a generator and a load) are written to XIIDM and
JIIDM with a fictitious busbar section on each, so that Kelvane and
pypowsybl read their equipment back in service; a bus out of service stays
as it is."""

import pytest

from kelvane import _kelvane as k
from node_breaker_fixtures import without_busbar

KM = k._KvnModule

HEAD = ('<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" id="lone" '
        'caseDate="2027-01-01T00:00:00.000Z" forecastDistance="0" sourceFormat="test" '
        'minimumValidationLevel="STEADY_STATE_HYPOTHESIS"><iidm:substation id="S">')


def _generator(uid, node, regulating=False):
    return (f'<iidm:generator id="{uid}" energySource="OTHER" minP="0" maxP="100" '
            f'voltageRegulatorOn="{"true" if regulating else "false"}" targetP="10" '
            f'targetQ="0" targetV="100" node="{node}">'
            '<iidm:minMaxReactiveLimits minQ="-100" maxQ="100"/></iidm:generator>')


def _document(items):
    """Level `W` holds busbar section `BW` and generator `GW`; level `V`
    holds what `items` names, a node each joined in a chain ("bbs" busbar
    section `X`, "gen" generator `G`, "load" load `D`, "line" a line to
    `W`), or with "out" generator `G` alone behind an open breaker."""
    v_topology, v_equipment, w_nodes, lines = [], [], [], []
    if "out" in items:
        v_topology.append('<iidm:busbarSection id="X" node="0"/>'
                          '<iidm:switch id="K" kind="BREAKER" retained="false" open="true" '
                          'node1="0" node2="1"/>')
        v_equipment.append(_generator("G", 1))
    else:
        for node, item in enumerate(items):
            if node:
                v_topology.append(f'<iidm:internalConnection node1="{node - 1}" node2="{node}"/>')
            if item == "bbs":
                v_topology.append(f'<iidm:busbarSection id="X" node="{node}"/>')
            elif item == "gen":
                v_equipment.append(_generator("G", node))
            elif item == "load":
                v_equipment.append(f'<iidm:load id="D" loadType="UNDEFINED" p0="5" q0="1" '
                                   f'node="{node}"/>')
            elif item == "line":
                w = 2 + len(lines)
                w_nodes.append(f'<iidm:internalConnection node1="0" node2="{w}"/>')
                lines.append(f'<iidm:line id="L{len(lines) + 1}" r="1" x="10" g1="0" b1="0" '
                             f'g2="0" b2="0" node1="{node}" voltageLevelId1="V" node2="{w}" '
                             'voltageLevelId2="W"/>')
    # Without a busbar section of its own, `V`'s nodes hold one while read
    # (so the source reads in service); it is taken out of the stored form.
    if "bbs" not in items and "out" not in items:
        v_topology.append(f'<iidm:busbarSection id="X" node="{len(items)}"/>'
                          f'<iidm:internalConnection node1="0" node2="{len(items)}"/>')
    return (HEAD + '<iidm:voltageLevel id="W" nominalV="100" topologyKind="NODE_BREAKER">'
            '<iidm:nodeBreakerTopology><iidm:busbarSection id="BW" node="0"/>'
            '<iidm:internalConnection node1="0" node2="1"/>' + "".join(w_nodes) +
            '</iidm:nodeBreakerTopology>' + _generator("GW", 1, True) + '</iidm:voltageLevel>'
            '<iidm:voltageLevel id="V" nominalV="100" topologyKind="NODE_BREAKER">'
            '<iidm:nodeBreakerTopology>' + "".join(v_topology) + '</iidm:nodeBreakerTopology>' +
            "".join(v_equipment) + '</iidm:voltageLevel></iidm:substation>' + "".join(lines) +
            '</iidm:network>')


def _source(items):
    """The network of `_document(items)`, its busbar section `X` removed from
    the stored form unless "bbs" or "out" keeps it: a bus in service that no
    busbar section holds, as a CGMES reading gives one."""
    module = KM._parse_memory(_document(items).encode(), "lone.xiidm")
    if "bbs" in items or "out" in items:
        return module
    return without_busbar(module, "X", f"V/{len(items)}")


def _in_service(network):
    on = {}
    for kind in ("generators", "loads", "branches"):
        for r in getattr(network, kind):
            on[r["uid"]] = r["in_service"]
    return on


CASES = [  # what level `V` holds, whether the writer gives it a busbar section
    (("bbs", "gen"), False),
    (("gen",), True),
    (("gen", "load"), True),
    (("gen", "line"), False),
    (("load",), True),
    (("line",), True),
    (("out",), False),
]


@pytest.mark.parametrize("items,given", CASES, ids=["+".join(c[0]) for c in CASES])
def test_lone_buses_read_back_in_service(items, given, tmp_path):
    module = _source(items)
    source = _in_service(module.as_balanced_network())
    assert source == {uid: not (uid == "G" and "out" in items) for uid in source}
    for fmt in ("xiidm", "jiidm"):
        out = module._copy().sever_source()._emit_memory(fmt)
        data = out["artifacts"][0]["data"]
        data = data.encode() if isinstance(data, str) else bytes(data)
        notes = [d.message for d in out["diagnostics"]
                 if "busbar section of its own" in d.message]
        assert notes == (["1 bus(es) of node breaker voltage levels hold equipment in service "
                          "but no busbar section with a feeder nor a branch end with another "
                          "feeder, which an IIDM reading takes as no bus, its equipment "
                          "disconnected; each was given a fictitious busbar section of its own "
                          "(`<node>_busbar`) at a new node joined to the bus by an internal "
                          "connection, which a reading gives back as one more busbar section "
                          "each (their `count`): `V/0_busbar`"] if given else []), (fmt, notes)
        assert _in_service(KM._parse_memory(data, f"case.{fmt}").as_balanced_network()) == source
        target = tmp_path / f"case.{fmt}"
        target.write_bytes(data)
        try:
            import pypowsybl.network as pn
        except ImportError:
            continue
        theirs = pn.load(str(target))
        connected = {}
        for frame in (theirs.get_generators(), theirs.get_loads()):
            connected.update(frame["connected"].to_dict())
        lines = theirs.get_lines()
        connected.update((lines["connected1"] & lines["connected2"]).to_dict())
        assert connected == source, fmt
