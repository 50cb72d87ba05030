"""IIDM at the equipment validation level: set points, load powers, section
counts and HVDC set points may be absent. The reader takes them as 0 with a
finding naming each one, in the equipment namespace and in the ordinary one
when the root states minimumValidationLevel="EQUIPMENT" (pypowsybl reads both
at that level); the write reloads in pypowsybl at the equipment level."""

import math

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule

EQUIPMENT_NS = "http://www.powsybl.org/schema/iidm/equipment/1_17"
ORDINARY_NS = "http://www.powsybl.org/schema/iidm/1_17"

# A generator without targetP/targetV/targetQ, a load without p0/q0, a shunt
# without sectionCount, an HVDC line without activePowerSetpoint and a VSC
# station without set points.
CASE = """\
<iidm:network xmlns:iidm="{ns}" id="eq" caseDate="2018-01-01T11:00:00.000+01:00" forecastDistance="0" sourceFormat="test" minimumValidationLevel="{level}">
<iidm:substation id="P1" country="FR">
<iidm:voltageLevel id="VL1" nominalV="380.0" topologyKind="BUS_BREAKER">
<iidm:busBreakerTopology><iidm:bus id="B1"/></iidm:busBreakerTopology>
<iidm:generator id="G1" energySource="OTHER" minP="0" maxP="100" voltageRegulatorOn="true" bus="B1" connectableBus="B1">
<iidm:minMaxReactiveLimits minQ="-99" maxQ="99"/>
</iidm:generator>
<iidm:load id="L1" loadType="UNDEFINED" bus="B1" connectableBus="B1"/>
<iidm:shuntCompensator id="SH1" voltageRegulatorOn="false" bus="B1" connectableBus="B1">
<iidm:shuntLinearModel bPerSection="1E-4" maximumSectionCount="1"/>
</iidm:shuntCompensator>
<iidm:vscConverterStation id="VSC1" voltageRegulatorOn="false" lossFactor="1.1" reactivePowerSetpoint="0" bus="B1" connectableBus="B1">
<iidm:minMaxReactiveLimits minQ="-99" maxQ="99"/>
</iidm:vscConverterStation>
</iidm:voltageLevel>
<iidm:voltageLevel id="VL2" nominalV="380.0" topologyKind="BUS_BREAKER">
<iidm:busBreakerTopology><iidm:bus id="B2"/></iidm:busBreakerTopology>
<iidm:vscConverterStation id="VSC2" voltageRegulatorOn="false" lossFactor="1.1" bus="B2" connectableBus="B2">
<iidm:minMaxReactiveLimits minQ="-99" maxQ="99"/>
</iidm:vscConverterStation>
<iidm:generator id="G2" energySource="OTHER" minP="0" maxP="100" voltageRegulatorOn="true" targetP="10" targetV="380" bus="B2" connectableBus="B2"/>
</iidm:voltageLevel>
</iidm:substation>
<iidm:line id="LN" r="1" x="10" g1="0" b1="0" g2="0" b2="0" bus1="B1" connectableBus1="B1" voltageLevelId1="VL1" bus2="B2" connectableBus2="B2" voltageLevelId2="VL2"/>
<iidm:hvdcLine id="HV" r="1.0" nominalV="400.0" convertersMode="SIDE_1_RECTIFIER_SIDE_2_INVERTER" maxP="300.0" converterStation1="VSC1" converterStation2="VSC2"/>
</iidm:network>
"""

OMITTED = {"`generator` `G1` has no `targetP`", "`load` `L1` has no `p0`",
           "`load` `L1` has no `q0`", "shunt `SH1` has no `sectionCount`",
           "HVDC line `HV` has no `activePowerSetpoint`"}

NAMESPACES = [pytest.param(EQUIPMENT_NS, id="equipment-namespace"),
              pytest.param(ORDINARY_NS, id="ordinary-namespace")]


def case(ns, level="EQUIPMENT"):
    return CASE.format(ns=ns, level=level)


def named_omissions(module):
    return {m for d in module.diagnostics if d.code == "READ.XIIDM.VALUE_DEFAULTED"
            for m in OMITTED if m in d.message}


@pytest.mark.parametrize("ns", NAMESPACES)
def test_absent_state_values_read_with_a_finding_each(ns):
    assert named_omissions(KM._parse_memory(case(ns).encode(), "case.xiidm")) == OMITTED


def test_absent_state_values_are_refused_at_the_steady_state_level():
    text = case(ORDINARY_NS, "STEADY_STATE_HYPOTHESIS")
    with pytest.raises(Exception, match="missing required numeric attribute"):
        KM._parse_memory(text.encode(), "case.xiidm")


@pytest.mark.parametrize("ns", NAMESPACES)
def test_write_reloads_in_pypowsybl_at_the_equipment_level(ns, tmp_path):
    pn = pytest.importorskip("pypowsybl.network")
    source = tmp_path / "source.xiidm"
    source.write_text(case(ns))
    reference = pn.load(str(source))
    module = KM._parse_path(str(source))
    data = module._copy().sever_source()._emit_memory("xiidm")["artifacts"][0]["data"]
    written = tmp_path / "written.xiidm"
    written.write_text(data if isinstance(data, str) else data.decode())
    back = pn.load(str(written))
    assert str(back.get_validation_level()) == str(reference.get_validation_level())
    assert "EQUIPMENT" in str(back.get_validation_level())
    for table, columns in [("get_generators", ["target_p", "target_v"]), ("get_loads", ["p0", "q0"]),
                           ("get_vsc_converter_stations", ["target_v", "target_q"]),
                           ("get_hvdc_lines", ["target_p"])]:
        want, got = getattr(reference, table)(), getattr(back, table)()
        for i in want.index:
            for c in columns:
                a, b = want.at[i, c], got.at[i, c]
                assert (math.isnan(a) and math.isnan(b)) or a == pytest.approx(b), (table, i, c)


@pytest.mark.parametrize("ns", NAMESPACES)
def test_an_hvdc_line_without_converters_mode_reads_and_its_writes_name_it(ns):
    # pypowsybl reads such a line at the equipment level; it was refused
    # ("missing required attribute `convertersMode`").
    text = case(ns).replace(' convertersMode="SIDE_1_RECTIFIER_SIDE_2_INVERTER"', "")
    module = KM._parse_memory(text.encode(), "case.xiidm")
    assert any("`HV` has no `convertersMode`" in d.message for d in module.diagnostics
               if d.code == "READ.XIIDM.VALUE_DEFAULTED")
    assert module.as_balanced_network().hvdc[0].get("converters_mode") is None
    for token in ("xiidm", "cgmes", "psse"):
        notes = module._copy().sever_source()._emit_memory(token)["diagnostics"]
        assert any("converters_mode" in d.message for d in notes), token
    # The XIIDM note names what it fills alone, and the level that needs it
    # (it said the mode was required, and the stated resistance and nominal
    # voltage filled).
    notes = module._copy().sever_source()._emit_memory("xiidm")["diagnostics"]
    assert [d.message.split(": written with ")[1] for d in notes if "`HV` states no" in d.message] \
        == ["the converters mode of its set point direction"]
    assert any("(above the equipment level)" in d.message for d in notes)
