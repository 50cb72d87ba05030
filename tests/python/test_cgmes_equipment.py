"""CGMES equipment read from Python: a small hand-written set becomes full
tables, and the conformity sets give the values another reader computes."""

import re

import pytest

from kelvane import _kelvane as k
from test_cgmes_read import V2, V3, SETS

KM = k._KvnModule

HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:cim="http://iec.ch/TC57/CIM100#"
 xmlns:md="http://iec.ch/TC57/61970-552/ModelDescription/1#" xmlns:eu="http://iec.ch/TC57/CIM100-European#">
<md:FullModel rdf:about="urn:uuid:m1">
 <md:Model.profile>http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0</md:Model.profile>
 <md:Model.profile>http://iec.ch/TC57/ns/CIM/Topology-EU/3.0</md:Model.profile>
 <md:Model.profile>http://iec.ch/TC57/ns/CIM/SteadyStateHypothesis-EU/3.0</md:Model.profile>
</md:FullModel>
"""


def obj(cls, mrid, **props):
    body = "".join(
        f'<cim:{k.replace("__", ".")} rdf:resource="#{v[1:]}"/>' if str(v).startswith("#")
        else f"<cim:{k.replace('__', '.')}>{v}</cim:{k.replace('__', '.')}>"
        for k, v in props.items())
    return f'<cim:{cls} rdf:ID="{mrid}">{body}</cim:{cls}>\n'


def terminal(mrid, equipment, node, seq=1):
    return obj("Terminal", mrid, Terminal__ConductingEquipment="#" + equipment,
               Terminal__TopologicalNode="#" + node, ACDCTerminal__sequenceNumber=seq)


def small_set():
    s = HEAD
    s += obj("BaseVoltage", "bv400", BaseVoltage__nominalVoltage=400)
    s += obj("BaseVoltage", "bv110", BaseVoltage__nominalVoltage=110)
    s += obj("VoltageLevel", "V400", VoltageLevel__BaseVoltage="#bv400")
    s += obj("VoltageLevel", "V110", VoltageLevel__BaseVoltage="#bv110")
    for node, bv in (("A", "bv400"), ("B", "bv400"), ("C", "bv110")):
        s += obj("TopologicalNode", node, IdentifiedObject__name=node,
                 TopologicalNode__BaseVoltage="#" + bv,
                 TopologicalNode__ConnectivityNodeContainer="#V" + bv[2:])
    s += obj("ACLineSegment", "L1", ACLineSegment__r=1.6, ACLineSegment__x=16,
             ACLineSegment__bch=0.0001)
    s += terminal("L1a", "L1", "A") + terminal("L1b", "L1", "B", 2)
    s += obj("OperationalLimitSet", "ls", OperationalLimitSet__Equipment="#L1")
    s += obj("OperationalLimitType", "patl", **{"eu:OperationalLimitType.kind": "#x.patl"}) \
        .replace("cim:eu:", "eu:")
    s += obj("CurrentLimit", "cl", OperationalLimit__OperationalLimitSet="#ls",
             OperationalLimit__OperationalLimitType="#patl", CurrentLimit__value=1000)
    s += obj("PowerTransformer", "T")
    s += obj("PowerTransformerEnd", "E1", PowerTransformerEnd__PowerTransformer="#T",
             TransformerEnd__Terminal="#Ta", TransformerEnd__endNumber=1,
             PowerTransformerEnd__ratedU=400, PowerTransformerEnd__x=16)
    s += obj("PowerTransformerEnd", "E2", PowerTransformerEnd__PowerTransformer="#T",
             TransformerEnd__Terminal="#Tb", TransformerEnd__endNumber=2,
             PowerTransformerEnd__ratedU=115.5)
    s += terminal("Ta", "T", "B") + terminal("Tb", "T", "C", 2)
    s += obj("RatioTapChanger", "rtc", RatioTapChanger__TransformerEnd="#E1", TapChanger__lowStep=-10,
             TapChanger__highStep=10, TapChanger__neutralStep=0, TapChanger__step=2,
             RatioTapChanger__stepVoltageIncrement=1)
    s += obj("ThermalGeneratingUnit", "U", GeneratingUnit__maxOperatingP=200)
    s += obj("SynchronousMachine", "G", RotatingMachine__GeneratingUnit="#U", RotatingMachine__p=-100,
             RotatingMachine__q=-10, SynchronousMachine__referencePriority=1)
    s += terminal("Gt", "G", "A")
    s += obj("EnergyConsumer", "D", EnergyConsumer__p=80, EnergyConsumer__q=20)
    s += terminal("Dt", "D", "C")
    s += obj("LinearShuntCompensator", "SH", LinearShuntCompensator__bPerSection=0.0001,
             ShuntCompensator__sections=1, ShuntCompensator__maximumSections=2)
    s += terminal("SHt", "SH", "B")
    s += obj("Breaker", "BR", Switch__open="false")
    s += terminal("BRa", "BR", "A") + terminal("BRb", "BR", "B", 2)
    return (s + "</rdf:RDF>\n").encode()


def test_small_set_becomes_full_tables():
    module = KM._parse_memory(small_set(), "set.xml", "cgmes")
    n = module.as_balanced_network()
    # The closed breaker BR joins A and B into one bus, as pypowsybl's
    # calculation buses do: L1 runs from that bus to itself.
    assert [b["uid"] for b in n.buses] == ["A", "C"]
    line, tr = n.branches
    assert (line["uid"], tr["uid"]) == ("L1", "T")
    assert (line["from_id"], line["to_id"], tr["from_id"], tr["to_id"]) == (1, 1, 1, 2)
    assert line["r"] == pytest.approx(0.001) and line["x"] == pytest.approx(0.01)
    assert line["b"] == pytest.approx(0.16) and line["b_fr"] == pytest.approx(0.08)
    assert line["rate_a"] == pytest.approx(1000 * 400 * 3 ** 0.5 / 1000)
    # Rated 400/115.5 kV on 400/110 kV buses, two steps of 1 % on end 1.
    assert tr["tap"] == pytest.approx(1.02 / 1.05)
    # The series impedance, referred to end 2's rated 115.5 kV, on the 110 kV
    # base of the bus it lies beside.
    assert tr["x"] == pytest.approx(0.01 * (115.5 / 110) ** 2)
    (gen,) = n.generators
    assert (gen["pg"], gen["qg"], gen["pmax"], gen["energy_source"]) == (100, 10, 200, "thermal")
    (load,) = n.loads
    assert (load["p"], load["q"]) == (80, 20)
    (shunt,) = n.shunts
    assert shunt["b"] == pytest.approx(16) and shunt["section_count"] == 1
    assert not n.switches
    assert any(d.message.startswith("3 TopologicalNode(s) make 2 bus(es) through 1 closed")
               for d in module.diagnostics)
    # Every property of the set was read by some reader.
    assert not [d.message for d in module.diagnostics if "object(s) state" in d.message]


# What pypowsybl 1.16 gives for the same files, where both models mean the
# same thing: consumer and machine powers, and transformer impedances in ohm
# on the 110 kV or 10.5 kV side (our per unit times that side's base), with
# the r/x correction of the ratio tap step in force: BE-TR2_3 (e482b89a) has
# its tap changer on end 2 at step 14 (ratio 0.976), whose step scales the
# impedance by 0.976 ** 2 (pypowsybl's step r and x: -4.7424 %).
LOADS = {"cb459405": (200, 90), "1c6beed6": (200, 50), "b1480a00": (1, 0)}
GENERATORS = {"3a3b27be": (90, 100.256), "550ebe0d": (118, 18.720301)}
TRANSFORMERS = {"a708c3bc": (0.2047692075, 1.0979918125), "b94318f6": (0.2057, 2.78472),
                "e482b89a": (0.0009481455983629422 * (1 - 0.047424),
                             0.05291146110953372 * (1 - 0.047424))}
LINES_OHM = {"b58bf21a": (1.935, 34.2), "ffbabc27": (5.203, 71.0)}
# The CGMES 3.0 set gives the phase shifters a reactance that follows the
# angle (xMin/xMax): pypowsybl's x correction of the step in force, percent.
STEP_X_PERCENT = {"a708c3bc": 1.047159, "b94318f6": 0.416671}


def by_prefix(rows):
    return {r["uid"][:8]: r for r in rows}


@pytest.mark.skipif(not SETS.is_dir(), reason="no CGMES test data")
@pytest.mark.parametrize("folder", [V2, V3], ids=["cim16", "cim100"])
def test_conformity_sets_agree_with_another_reader(folder):
    n = KM._parse_path(str(folder)).as_balanced_network()
    kv = {b["id"]: b["base_kv"] for b in n.buses}
    loads, gens, branches = by_prefix(n.loads), by_prefix(n.generators), by_prefix(n.branches)
    for uid, (p, q) in LOADS.items():
        assert (loads[uid]["p"], loads[uid]["q"]) == pytest.approx((p, q)), uid
    for uid, (p, q) in GENERATORS.items():
        assert (gens[uid]["pg"], gens[uid]["qg"]) == pytest.approx((p, q), abs=1e-5), uid
    for uid, (r, x) in TRANSFORMERS.items():
        z = kv[branches[uid]["to_id"]] ** 2 / 100
        if folder == V3:
            x *= 1 + STEP_X_PERCENT.get(uid, 0) / 100
        assert (branches[uid]["r"] * z, branches[uid]["x"] * z) == pytest.approx((r, x), rel=1e-5)
    for uid, (r, x) in LINES_OHM.items():
        z = kv[branches[uid]["from_id"]] ** 2 / 100
        assert (branches[uid]["r"] * z, branches[uid]["x"] * z) == pytest.approx((r, x), rel=1e-6)
    assert len(n.transformers_3w) == 1
    if folder == V3:  # the series compensator, a line there
        z = kv[branches["df16b3dd"]["from_id"]] ** 2 / 100
        assert branches["df16b3dd"]["x"] * z == pytest.approx(-31.83099)


# The properties of the 3.0 conformity set that no reader consumed, one
# "<class> <property>" a line: the complement of what the readers read.
UNMAPPED_V3 = """
ACLineSegment ACLineSegment.b0ch
ACLineSegment ACLineSegment.g0ch
ACLineSegment ACLineSegment.r0
ACLineSegment ACLineSegment.shortCircuitEndTemperature
ACLineSegment ACLineSegment.x0
ACLineSegment Conductor.length
ACLineSegment Equipment.aggregate
ACLineSegment IdentifiedObject.description
ACLineSegment eu:IdentifiedObject.energyIdentCodeEic
ACLineSegment eu:IdentifiedObject.shortName
BaseVoltage IdentifiedObject.description
BaseVoltage eu:IdentifiedObject.shortName
Breaker Equipment.aggregate
Breaker Switch.locked
Breaker Switch.normalOpen
BusbarSection BusbarSection.ipMax
BusbarSection Equipment.inService
ConformLoad ConformLoad.LoadGroup
ConformLoad Equipment.aggregate
ConformLoad IdentifiedObject.description
ConformLoad eu:IdentifiedObject.shortName
ConnectivityNode IdentifiedObject.description
ConnectivityNode eu:IdentifiedObject.energyIdentCodeEic
ConnectivityNode eu:IdentifiedObject.shortName
EquivalentInjection EquivalentInjection.r
EquivalentInjection EquivalentInjection.r0
EquivalentInjection EquivalentInjection.r2
EquivalentInjection EquivalentInjection.regulationCapability
EquivalentInjection EquivalentInjection.x
EquivalentInjection EquivalentInjection.x0
EquivalentInjection EquivalentInjection.x2
EquivalentInjection IdentifiedObject.description
EquivalentInjection eu:IdentifiedObject.shortName
GeneratingUnit Equipment.inService
LinearShuntCompensator Equipment.aggregate
LinearShuntCompensator IdentifiedObject.description
LinearShuntCompensator LinearShuntCompensator.b0PerSection
LinearShuntCompensator LinearShuntCompensator.g0PerSection
LinearShuntCompensator ShuntCompensator.grounded
LinearShuntCompensator ShuntCompensator.nomU
LinearShuntCompensator ShuntCompensator.normalSections
LinearShuntCompensator eu:IdentifiedObject.shortName
NonlinearShuntCompensator Equipment.aggregate
NonlinearShuntCompensator IdentifiedObject.description
NonlinearShuntCompensator ShuntCompensator.grounded
NonlinearShuntCompensator ShuntCompensator.nomU
NonlinearShuntCompensator ShuntCompensator.normalSections
NonlinearShuntCompensator eu:IdentifiedObject.shortName
NonlinearShuntCompensatorPoint NonlinearShuntCompensatorPoint.b0
NonlinearShuntCompensatorPoint NonlinearShuntCompensatorPoint.g0
OperationalLimitSet IdentifiedObject.description
OperationalLimitType OperationalLimitType.direction
OperationalLimitType eu:IdentifiedObject.shortName
PhaseTapChangerAsymmetrical TapChanger.neutralU
PhaseTapChangerSymmetrical TapChanger.neutralU
PowerTransformer Equipment.aggregate
PowerTransformer IdentifiedObject.description
PowerTransformer PowerTransformer.isPartOfGeneratorUnit
PowerTransformer PowerTransformer.operationalValuesConsidered
PowerTransformer eu:IdentifiedObject.shortName
PowerTransformerEnd PowerTransformerEnd.b0
PowerTransformerEnd PowerTransformerEnd.connectionKind
PowerTransformerEnd PowerTransformerEnd.g0
PowerTransformerEnd PowerTransformerEnd.phaseAngleClock
PowerTransformerEnd PowerTransformerEnd.r0
PowerTransformerEnd PowerTransformerEnd.ratedS
PowerTransformerEnd PowerTransformerEnd.x0
PowerTransformerEnd TransformerEnd.BaseVoltage
PowerTransformerEnd TransformerEnd.grounded
PowerTransformerEnd TransformerEnd.rground
PowerTransformerEnd TransformerEnd.xground
RatioTapChanger TapChanger.neutralU
StaticVarCompensator StaticVarCompensator.slope
Substation Substation.Region
Substation eu:IdentifiedObject.shortName
SynchronousMachine Equipment.aggregate
SynchronousMachine IdentifiedObject.description
SynchronousMachine RotatingMachine.ratedPowerFactor
SynchronousMachine RotatingMachine.ratedU
SynchronousMachine SynchronousMachine.earthing
SynchronousMachine SynchronousMachine.earthingStarPointR
SynchronousMachine SynchronousMachine.earthingStarPointX
SynchronousMachine SynchronousMachine.ikk
SynchronousMachine SynchronousMachine.mu
SynchronousMachine SynchronousMachine.qPercent
SynchronousMachine SynchronousMachine.r
SynchronousMachine SynchronousMachine.r0
SynchronousMachine SynchronousMachine.r2
SynchronousMachine SynchronousMachine.satDirectSubtransX
SynchronousMachine SynchronousMachine.satDirectSyncX
SynchronousMachine SynchronousMachine.satDirectTransX
SynchronousMachine SynchronousMachine.shortCircuitRotorType
SynchronousMachine SynchronousMachine.voltageRegulationRange
SynchronousMachine SynchronousMachine.x0
SynchronousMachine SynchronousMachine.x2
SynchronousMachine eu:IdentifiedObject.shortName
TapChangerControl RegulatingControl.discrete
TapChangerControl RegulatingControl.enabled
TapChangerControl RegulatingControl.targetValueUnitMultiplier
Terminal Terminal.phases
"""


@pytest.mark.skipif(not SETS.is_dir(), reason="no CGMES test data")
def test_unmapped_fields_of_a_conformity_set():
    module = KM._parse_path(str(V3))
    found = []
    for d in module.diagnostics:
        m = re.match(r"\d+ (\S+) object\(s\) state \d+ `([^`]+)`", d.message)
        if m:
            assert d.code == "READ.CGMES.FIELD_UNMAPPED"
            found.append(f"{m.group(1)} {m.group(2)}")
    assert found == UNMAPPED_V3.split("\n")[1:-1]
