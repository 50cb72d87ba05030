"""Values a target gives back otherwise, named by the write: a bus of a
node-breaker level that nothing connects to (XIIDM states a node only through
what names it), a bus of no solved voltage, which pypowsybl saves at 0 kV and
a CGMES reading takes for none, and a storage unit's unbounded reactive
limits, which XIIDM states as the largest double."""

import json

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule

NODE_BREAKER = b"""<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_10" id="nb"
    caseDate="2024-01-01T00:00:00.000Z" forecastDistance="0" sourceFormat="test"
    minimumValidationLevel="STEADY_STATE_HYPOTHESIS">
  <iidm:substation id="S1">
    <iidm:voltageLevel id="VL1" nominalV="100" topologyKind="NODE_BREAKER">
      <iidm:nodeBreakerTopology>
        <iidm:busbarSection id="BBS1" node="0"/>
        <iidm:switch id="BR1" kind="BREAKER" retained="false" open="false" node1="0" node2="1"/>
        <iidm:switch id="BR2" kind="BREAKER" retained="false" open="false" node1="0" node2="2"/>
      </iidm:nodeBreakerTopology>
      <iidm:generator id="G1" energySource="OTHER" minP="0" maxP="100"
          voltageRegulatorOn="true" targetP="10" targetV="100" targetQ="0" node="1">
        <iidm:minMaxReactiveLimits minQ="-50" maxQ="50"/>
      </iidm:generator>
      <iidm:load id="L1" loadType="UNDEFINED" p0="10" q0="0" node="2"/>
    </iidm:voltageLevel>
    <iidm:voltageLevel id="VL2" nominalV="100" topologyKind="NODE_BREAKER">
      <iidm:nodeBreakerTopology/>
      <iidm:load id="L2" loadType="UNDEFINED" p0="5" q0="0" node="0"/>
    </iidm:voltageLevel>
  </iidm:substation>
</iidm:network>
"""

LONE = "nothing connects to it in its node-breaker voltage level"


def _without_load(module, uid):
    """`module` with one load gone and its bus kept: the bus of its node
    has nothing at it."""
    doc = json.loads(module._serialize_memory()["artifacts"][0]["data"])
    data = doc["value"]["data"]
    data["loads"] = [r for r in data["loads"] if r["uid"] != uid]
    detail = data["detailed_connectivity"]
    detail["terminals"] = [t for t in detail["terminals"] if t["equipment"]["local_id"] != uid]
    detail["component_metadata"] = [m for m in detail["component_metadata"]
                                    if m["component"]["local_id"] != uid]
    return KM._deserialize_memory(json.dumps(doc).encode())


def _in_service(module, uid):
    """`module` with one load in service at its node: a reading takes a load
    alone on a node-breaker bus with no busbar section for disconnected."""
    doc = json.loads(module._serialize_memory()["artifacts"][0]["data"])
    data = doc["value"]["data"]
    for r in data["loads"]:
        r["in_service"] |= r["uid"] == uid
    for t in data["detailed_connectivity"]["terminals"]:
        t["connected"] |= t["equipment"]["local_id"] == uid
    return KM._deserialize_memory(json.dumps(doc).encode())


@pytest.mark.parametrize("fmt", ["xiidm", "jiidm"])
def test_node_breaker_bus_with_nothing_at_it_is_named(fmt):
    source = KM._parse_memory(NODE_BREAKER, "case.xiidm")
    for module, lone in ((_in_service(source, "L2"), False), (_without_load(source, "L2"), True)):
        out = module._copy().sever_source()._emit_memory(fmt)
        notes = [d for d in out["diagnostics"] if LONE in d.message]
        back = KM._parse_memory(out["artifacts"][0]["data"], f"case.{fmt}")
        buses = len(back.as_balanced_network().buses)
        if lone:
            assert buses == 1
            assert [d.code for d in notes] == [f"EMIT.{fmt.upper()}.RECORD_DROPPED"]
            assert "1 bus(es)" in notes[0].message and "VL2/0" in notes[0].message
        else:
            assert buses == 2 and not notes


CASE = """function mpc = zero_voltage
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
  1 3 0 0 0 0 1 1.02 0 110 1 1.1 0.9;
  2 1 10 2 0 0 1 1.00 -2.5 110 1 1.1 0.9;
  3 4 0 0 0 0 1 0 0 110 1 1.1 0.9;
];
mpc.gen = [
  1 10 0 50 -50 1.02 100 1 100 0 0 0 0 0 0 0 0 0 0 0 0;
];
mpc.branch = [
  1 2 0.01 0.1 0 0 0 0 0 0 1 -360 360;
];
"""


def test_cgmes_names_a_bus_of_no_solved_voltage():
    module = KM._parse_memory(CASE.encode(), "zero_voltage.m")
    out = module._copy().sever_source()._emit_memory("cgmes")
    notes = [d for d in out["diagnostics"] if "0 kV or below" in d.message]
    assert len(notes) == 1 and notes[0].code == "EMIT.CGMES.VALUE_SUBSTITUTED"
    assert "1 bus(es): `vm, va`" in notes[0].message and "bus 3" in notes[0].message


@pytest.mark.parametrize("fmt", ["xiidm", "jiidm"])
def test_unbounded_storage_reactive_limits_are_named(fmt):
    pp = pytest.importorskip("pandapower")
    pn = pytest.importorskip("pandapower.networks")
    net = pn.create_cigre_network_mv(with_der="all")  # two batteries, no reactive limits
    module = KM._parse_memory(pp.to_json(net).encode(), "cigre.json")
    assert all(float(s["qmax"]) == float("inf") for s in module.as_balanced_network().storage)
    out = module._copy().sever_source()._emit_memory(fmt)
    notes = [d.message for d in out["diagnostics"] if "unbounded reactive limit" in d.message]
    assert len(notes) == 1 and "storage unit qmin and qmax" in notes[0], notes
    back = KM._parse_memory(out["artifacts"][0]["data"], f"case.{fmt}")
    assert all(s["qmax"] == 1.7976931348623157e308 for s in back.as_balanced_network().storage)


# A bus's fictitious injection and an extension the read does not map
# (PowSyBl's eurostag-fict-inj.xml and a compensator's standby automaton):
# the read names them, and each write that drops them (any but an echo of
# the source) says so among its own notes.
UNMAPPED = b"""<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" xmlns:as="http://www.powsybl.org/schema/iidm/ext/standby_automaton/1_0" id="fict" caseDate="2024-01-01T00:00:00.000Z" forecastDistance="0" sourceFormat="test" minimumValidationLevel="STEADY_STATE_HYPOTHESIS">
  <iidm:substation id="S1">
    <iidm:voltageLevel id="VL1" nominalV="400" topologyKind="BUS_BREAKER">
      <iidm:busBreakerTopology><iidm:bus id="B1" fictitiousP0="0.068" fictitiousQ0="1.5"/></iidm:busBreakerTopology>
      <iidm:generator id="G1" energySource="OTHER" minP="0" maxP="100" voltageRegulatorOn="true" targetP="10" targetV="400" targetQ="0" bus="B1" connectableBus="B1">
        <iidm:minMaxReactiveLimits minQ="-50" maxQ="50"/>
      </iidm:generator>
      <iidm:staticVarCompensator id="SVC" bMin="-0.01" bMax="0.01" voltageSetpoint="400" regulationMode="VOLTAGE" regulating="true" bus="B1" connectableBus="B1"/>
      <iidm:load id="L1" loadType="UNDEFINED" p0="10" q0="0" bus="B1" connectableBus="B1"/>
    </iidm:voltageLevel>
  </iidm:substation>
  <iidm:extension id="SVC">
    <as:standbyAutomaton standby="true" b0="0.0001" lowVoltageSetpoint="390" highVoltageSetpoint="410" lowVoltageThreshold="385" highVoltageThreshold="415"/>
  </iidm:extension>
</iidm:network>
"""


@pytest.mark.parametrize("fmt", ["xiidm", "jiidm", "matpower"])
def test_what_a_read_names_as_omitted_is_named_by_the_write(fmt):
    source = KM._parse_memory(UNMAPPED, "case.xiidm")
    out = source._copy().sever_source()._emit_memory(fmt)
    dropped = [d.message for d in out["diagnostics"] if d.message.startswith("dropped by this write")]
    assert [("fictitiousP0" in m, "fictitiousQ0" in m, "standbyAutomaton" in m) for m in dropped] == [
        (True, False, False), (False, True, False), (False, False, True)]
    assert all(d.code == f"EMIT.{fmt.upper()}.RECORD_DROPPED" for d in out["diagnostics"]
               if d.message.startswith("dropped by this write"))
    if fmt == "xiidm":  # an echo of the source keeps them
        echo = source._emit_memory("xiidm")
        assert not [d for d in echo["diagnostics"] if d.message.startswith("dropped by this write")]
