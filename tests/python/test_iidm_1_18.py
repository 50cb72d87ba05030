"""IIDM 1.18, pypowsybl's default save: local targets and the
`voltageRegulation` child read as the same network as their IIDM 1.17 form,
XIIDM and JIIDM alike."""

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule

# One unit of each regulating kind in each state (local, remote, off; voltage
# and reactive power), a ratio tap changer not regulating in reactive-power
# mode, one without regulation and a three-winding leg regulating voltage.
IIDM_1_17 = """\
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" id="v" caseDate="2018-01-01T11:00:00.000+01:00" forecastDistance="0" sourceFormat="test" minimumValidationLevel="STEADY_STATE_HYPOTHESIS">
<iidm:substation id="P1" country="FR">
<iidm:voltageLevel id="VLGEN" nominalV="24.0" topologyKind="BUS_BREAKER">
<iidm:busBreakerTopology>
<iidm:bus id="NGEN"/>
</iidm:busBreakerTopology>
<iidm:generator id="GOFF" energySource="OTHER" minP="0" maxP="100" voltageRegulatorOn="false" targetP="10" targetV="24.5" targetQ="3.0" bus="NGEN" connectableBus="NGEN">
<iidm:minMaxReactiveLimits minQ="-99" maxQ="99"/>
</iidm:generator>
<iidm:generator id="GOFFNOV" energySource="OTHER" minP="0" maxP="100" voltageRegulatorOn="false" targetP="10" targetQ="3.0" bus="NGEN" connectableBus="NGEN">
<iidm:minMaxReactiveLimits minQ="-99" maxQ="99"/>
</iidm:generator>
<iidm:generator id="GREM" energySource="OTHER" minP="0" maxP="100" voltageRegulatorOn="true" targetP="10" targetV="390" targetQ="3.0" bus="NGEN" connectableBus="NGEN">
<iidm:regulatingTerminal id="LHV" side="ONE"/>
<iidm:minMaxReactiveLimits minQ="-99" maxQ="99"/>
</iidm:generator>
<iidm:generator id="GREMOFF" energySource="OTHER" minP="0" maxP="100" voltageRegulatorOn="false" targetP="10" targetV="390" targetQ="3.0" bus="NGEN" connectableBus="NGEN">
<iidm:regulatingTerminal id="LHV" side="ONE"/>
<iidm:minMaxReactiveLimits minQ="-99" maxQ="99"/>
</iidm:generator>
<iidm:battery id="BAT" targetP="1" targetQ="2" minP="-5" maxP="5" bus="NGEN" connectableBus="NGEN">
<iidm:minMaxReactiveLimits minQ="-99" maxQ="99"/>
</iidm:battery>
</iidm:voltageLevel>
<iidm:voltageLevel id="VLHV1" nominalV="380.0" topologyKind="BUS_BREAKER">
<iidm:busBreakerTopology>
<iidm:bus id="NHV1" v="380.0"/>
</iidm:busBreakerTopology>
<iidm:shuntCompensator id="SHON" sectionCount="1" voltageRegulatorOn="true" targetV="390" targetDeadband="2.0" bus="NHV1" connectableBus="NHV1">
<iidm:shuntLinearModel bPerSection="1E-4" maximumSectionCount="1"/>
<iidm:regulatingTerminal id="LHV" side="TWO"/>
</iidm:shuntCompensator>
<iidm:shuntCompensator id="SHOFF" sectionCount="1" voltageRegulatorOn="false" bus="NHV1" connectableBus="NHV1">
<iidm:shuntLinearModel bPerSection="1E-4" maximumSectionCount="1"/>
</iidm:shuntCompensator>
<iidm:staticVarCompensator id="SVCV" bMin="-0.05" bMax="0.05" voltageSetpoint="400" reactivePowerSetpoint="5" regulationMode="VOLTAGE" regulating="true" bus="NHV1" connectableBus="NHV1"/>
<iidm:staticVarCompensator id="SVCQ" bMin="-0.05" bMax="0.05" voltageSetpoint="400" reactivePowerSetpoint="5" regulationMode="REACTIVE_POWER" regulating="true" bus="NHV1" connectableBus="NHV1"/>
<iidm:staticVarCompensator id="SVCOFF" bMin="-0.05" bMax="0.05" voltageSetpoint="400" reactivePowerSetpoint="5" regulationMode="VOLTAGE" regulating="false" bus="NHV1" connectableBus="NHV1"/>
<iidm:staticVarCompensator id="SVCREM" bMin="-0.05" bMax="0.05" voltageSetpoint="400" regulationMode="VOLTAGE" regulating="true" bus="NHV1" connectableBus="NHV1">
<iidm:regulatingTerminal id="LHV" side="TWO"/>
</iidm:staticVarCompensator>
<iidm:vscConverterStation id="VSCON" voltageRegulatorOn="true" lossFactor="1.1" voltageSetpoint="400.0" reactivePowerSetpoint="50.0" bus="NHV1" connectableBus="NHV1">
<iidm:minMaxReactiveLimits minQ="-99" maxQ="99"/>
</iidm:vscConverterStation>
<iidm:vscConverterStation id="VSCOFF" voltageRegulatorOn="false" lossFactor="1.1" voltageSetpoint="400.0" reactivePowerSetpoint="50.0" bus="NHV1" connectableBus="NHV1">
<iidm:minMaxReactiveLimits minQ="-99" maxQ="99"/>
<iidm:regulatingTerminal id="LHV" side="TWO"/>
</iidm:vscConverterStation>
</iidm:voltageLevel>
<iidm:twoWindingsTransformer id="T2" r="0.26" x="11.1" ratedU1="24.0" ratedU2="400.0" voltageLevelId1="VLGEN" bus1="NGEN" connectableBus1="NGEN" voltageLevelId2="VLHV1" bus2="NHV1" connectableBus2="NHV1">
<iidm:ratioTapChanger regulating="false" tapPosition="1" targetDeadband="1.0" loadTapChangingCapabilities="true" regulationMode="REACTIVE_POWER" regulationValue="15.0">
<iidm:terminalRef id="T2" side="ONE"/>
<iidm:step rho="0.9"/>
<iidm:step rho="1.0"/>
</iidm:ratioTapChanger>
<iidm:phaseTapChanger lowTapPosition="0" tapPosition="0" regulationMode="ACTIVE_POWER_CONTROL" regulating="false" regulationValue="3.0" targetDeadband="0.0" loadTapChangingCapabilities="true">
<iidm:terminalRef id="T2" side="ONE"/>
<iidm:step alpha="1.0" rho="1.0"/>
</iidm:phaseTapChanger>
</iidm:twoWindingsTransformer>
<iidm:twoWindingsTransformer id="T3" r="0.26" x="11.1" ratedU1="24.0" ratedU2="400.0" voltageLevelId1="VLGEN" bus1="NGEN" connectableBus1="NGEN" voltageLevelId2="VLHV1" bus2="NHV1" connectableBus2="NHV1">
<iidm:ratioTapChanger tapPosition="1" loadTapChangingCapabilities="false">
<iidm:step rho="0.9"/>
<iidm:step rho="1.0"/>
</iidm:ratioTapChanger>
</iidm:twoWindingsTransformer>
<iidm:threeWindingsTransformer id="W3" r1="0.1" x1="1" g1="0" b1="0" ratedU1="24" r2="0.1" x2="1" g2="0" b2="0" ratedU2="380" r3="0.1" x3="1" g3="0" b3="0" ratedU3="380" ratedU0="380" voltageLevelId1="VLGEN" bus1="NGEN" connectableBus1="NGEN" voltageLevelId2="VLHV1" bus2="NHV1" connectableBus2="NHV1" voltageLevelId3="VLHV1" bus3="NHV1" connectableBus3="NHV1">
<iidm:ratioTapChanger2 regulating="true" tapPosition="0" targetDeadband="0.5" loadTapChangingCapabilities="true" regulationMode="VOLTAGE" regulationValue="385.0">
<iidm:terminalRef id="W3" side="TWO"/>
<iidm:step rho="1.0"/>
</iidm:ratioTapChanger2>
</iidm:threeWindingsTransformer>
</iidm:substation>
<iidm:substation id="P2" country="BE">
<iidm:voltageLevel id="VLHV2" nominalV="380.0" topologyKind="BUS_BREAKER">
<iidm:busBreakerTopology>
<iidm:bus id="NHV2" v="380.0"/>
</iidm:busBreakerTopology>
<iidm:load id="LOAD" loadType="UNDEFINED" p0="6.0" q0="2.0" bus="NHV2" connectableBus="NHV2"/>
<iidm:vscConverterStation id="VSC2" voltageRegulatorOn="false" lossFactor="1.1" reactivePowerSetpoint="0.0" bus="NHV2" connectableBus="NHV2">
<iidm:minMaxReactiveLimits minQ="-99" maxQ="99"/>
</iidm:vscConverterStation>
</iidm:voltageLevel>
</iidm:substation>
<iidm:line id="LHV" r="3.0" x="33.0" b1="1.93E-4" b2="1.93E-4" voltageLevelId1="VLHV1" bus1="NHV1" connectableBus1="NHV1" voltageLevelId2="VLHV2" bus2="NHV2" connectableBus2="NHV2"/>
<iidm:hvdcLine id="HV" r="1" nominalV="400" convertersMode="SIDE_1_RECTIFIER_SIDE_2_INVERTER" activePowerSetpoint="10" maxP="100" converterStation1="VSCON" converterStation2="VSC2"/>
</iidm:network>
"""

# The same network as pypowsybl 1.17.1 saves it by default.
IIDM_1_18 = """\
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_18" id="v" caseDate="2018-01-01T11:00:00.000+01:00" forecastDistance="0" sourceFormat="test" minimumValidationLevel="STEADY_STATE_HYPOTHESIS">
<iidm:substation id="P1" country="FR">
<iidm:voltageLevel id="VLGEN" nominalV="24.0" topologyKind="BUS_BREAKER">
<iidm:busBreakerTopology>
<iidm:bus id="NGEN"/>
</iidm:busBreakerTopology>
<iidm:generator id="GOFF" energySource="OTHER" minP="0.0" maxP="100.0" targetP="10.0" localTargetV="24.5" localTargetQ="3.0" bus="NGEN" connectableBus="NGEN">
<iidm:minMaxReactiveLimits minQ="-99.0" maxQ="99.0"/>
</iidm:generator>
<iidm:generator id="GOFFNOV" energySource="OTHER" minP="0.0" maxP="100.0" targetP="10.0" localTargetQ="3.0" bus="NGEN" connectableBus="NGEN">
<iidm:minMaxReactiveLimits minQ="-99.0" maxQ="99.0"/>
</iidm:generator>
<iidm:generator id="GREM" energySource="OTHER" minP="0.0" maxP="100.0" targetP="10.0" localTargetQ="3.0" bus="NGEN" connectableBus="NGEN">
<iidm:minMaxReactiveLimits minQ="-99.0" maxQ="99.0"/>
<iidm:voltageRegulation targetValue="390.0" mode="VOLTAGE" regulating="true">
<iidm:terminalRef id="LHV" side="ONE"/>
</iidm:voltageRegulation>
</iidm:generator>
<iidm:generator id="GREMOFF" energySource="OTHER" minP="0.0" maxP="100.0" targetP="10.0" localTargetQ="3.0" bus="NGEN" connectableBus="NGEN">
<iidm:minMaxReactiveLimits minQ="-99.0" maxQ="99.0"/>
<iidm:voltageRegulation targetValue="390.0" mode="VOLTAGE" regulating="false">
<iidm:terminalRef id="LHV" side="ONE"/>
</iidm:voltageRegulation>
</iidm:generator>
<iidm:battery id="BAT" targetP="1.0" localTargetQ="2.0" minP="-5.0" maxP="5.0" bus="NGEN" connectableBus="NGEN">
<iidm:minMaxReactiveLimits minQ="-99.0" maxQ="99.0"/>
</iidm:battery>
</iidm:voltageLevel>
<iidm:voltageLevel id="VLHV1" nominalV="380.0" topologyKind="BUS_BREAKER">
<iidm:busBreakerTopology>
<iidm:bus id="NHV1" v="380.0"/>
</iidm:busBreakerTopology>
<iidm:shuntCompensator id="SHON" sectionCount="1" bus="NHV1" connectableBus="NHV1">
<iidm:shuntLinearModel bPerSection="1.0E-4" maximumSectionCount="1"/>
<iidm:voltageRegulation targetValue="390.0" targetDeadband="2.0" mode="VOLTAGE" regulating="true">
<iidm:terminalRef id="LHV" side="TWO"/>
</iidm:voltageRegulation>
</iidm:shuntCompensator>
<iidm:shuntCompensator id="SHOFF" sectionCount="1" bus="NHV1" connectableBus="NHV1">
<iidm:shuntLinearModel bPerSection="1.0E-4" maximumSectionCount="1"/>
<iidm:voltageRegulation mode="VOLTAGE" regulating="false"/>
</iidm:shuntCompensator>
<iidm:staticVarCompensator id="SVCV" bMin="-0.05" bMax="0.05" localTargetQ="5.0" localTargetV="400.0" bus="NHV1" connectableBus="NHV1">
<iidm:voltageRegulation mode="VOLTAGE" regulating="true"/>
</iidm:staticVarCompensator>
<iidm:staticVarCompensator id="SVCQ" bMin="-0.05" bMax="0.05" localTargetQ="5.0" localTargetV="400.0" bus="NHV1" connectableBus="NHV1">
<iidm:voltageRegulation mode="REACTIVE_POWER" regulating="true"/>
</iidm:staticVarCompensator>
<iidm:staticVarCompensator id="SVCOFF" bMin="-0.05" bMax="0.05" localTargetQ="5.0" localTargetV="400.0" bus="NHV1" connectableBus="NHV1">
<iidm:voltageRegulation mode="VOLTAGE" regulating="false"/>
</iidm:staticVarCompensator>
<iidm:staticVarCompensator id="SVCREM" bMin="-0.05" bMax="0.05" bus="NHV1" connectableBus="NHV1">
<iidm:voltageRegulation targetValue="400.0" mode="VOLTAGE" regulating="true">
<iidm:terminalRef id="LHV" side="TWO"/>
</iidm:voltageRegulation>
</iidm:staticVarCompensator>
<iidm:vscConverterStation id="VSCON" lossFactor="1.1" localTargetV="400.0" localTargetQ="50.0" bus="NHV1" connectableBus="NHV1">
<iidm:minMaxReactiveLimits minQ="-99.0" maxQ="99.0"/>
<iidm:voltageRegulation mode="VOLTAGE" regulating="true"/>
</iidm:vscConverterStation>
<iidm:vscConverterStation id="VSCOFF" lossFactor="1.1" localTargetV="400.0" localTargetQ="50.0" bus="NHV1" connectableBus="NHV1">
<iidm:minMaxReactiveLimits minQ="-99.0" maxQ="99.0"/>
<iidm:voltageRegulation mode="VOLTAGE" regulating="false">
<iidm:terminalRef id="LHV" side="TWO"/>
</iidm:voltageRegulation>
</iidm:vscConverterStation>
</iidm:voltageLevel>
<iidm:twoWindingsTransformer id="T2" r="0.26" x="11.1" ratedU1="24.0" ratedU2="400.0" voltageLevelId1="VLGEN" bus1="NGEN" connectableBus1="NGEN" voltageLevelId2="VLHV1" bus2="NHV1" connectableBus2="NHV1">
<iidm:ratioTapChanger tapPosition="1" loadTapChangingCapabilities="true">
<iidm:step rho="0.9"/>
<iidm:step rho="1.0"/>
<iidm:voltageRegulation targetValue="15.0" targetDeadband="1.0" mode="REACTIVE_POWER" regulating="false">
<iidm:terminalRef id="T2" side="ONE"/>
</iidm:voltageRegulation>
</iidm:ratioTapChanger>
<iidm:phaseTapChanger regulating="false" tapPosition="0" targetDeadband="0.0" loadTapChangingCapabilities="true" regulationMode="ACTIVE_POWER_CONTROL" regulationValue="3.0">
<iidm:terminalRef id="T2" side="ONE"/>
<iidm:step rho="1.0" alpha="1.0"/>
</iidm:phaseTapChanger>
</iidm:twoWindingsTransformer>
<iidm:twoWindingsTransformer id="T3" r="0.26" x="11.1" ratedU1="24.0" ratedU2="400.0" voltageLevelId1="VLGEN" bus1="NGEN" connectableBus1="NGEN" voltageLevelId2="VLHV1" bus2="NHV1" connectableBus2="NHV1">
<iidm:ratioTapChanger tapPosition="1" loadTapChangingCapabilities="false">
<iidm:step rho="0.9"/>
<iidm:step rho="1.0"/>
</iidm:ratioTapChanger>
</iidm:twoWindingsTransformer>
<iidm:threeWindingsTransformer id="W3" r1="0.1" x1="1.0" ratedU1="24.0" r2="0.1" x2="1.0" ratedU2="380.0" r3="0.1" x3="1.0" ratedU3="380.0" ratedU0="380.0" voltageLevelId1="VLGEN" bus1="NGEN" connectableBus1="NGEN" voltageLevelId2="VLHV1" bus2="NHV1" connectableBus2="NHV1" voltageLevelId3="VLHV1" bus3="NHV1" connectableBus3="NHV1">
<iidm:ratioTapChanger2 tapPosition="0" loadTapChangingCapabilities="true">
<iidm:step rho="1.0"/>
<iidm:voltageRegulation targetValue="385.0" targetDeadband="0.5" mode="VOLTAGE" regulating="true">
<iidm:terminalRef id="W3" side="TWO"/>
</iidm:voltageRegulation>
</iidm:ratioTapChanger2>
</iidm:threeWindingsTransformer>
</iidm:substation>
<iidm:substation id="P2" country="BE">
<iidm:voltageLevel id="VLHV2" nominalV="380.0" topologyKind="BUS_BREAKER">
<iidm:busBreakerTopology>
<iidm:bus id="NHV2" v="380.0"/>
</iidm:busBreakerTopology>
<iidm:load id="LOAD" loadType="UNDEFINED" p0="6.0" q0="2.0" bus="NHV2" connectableBus="NHV2"/>
<iidm:vscConverterStation id="VSC2" lossFactor="1.1" localTargetQ="0.0" bus="NHV2" connectableBus="NHV2">
<iidm:minMaxReactiveLimits minQ="-99.0" maxQ="99.0"/>
</iidm:vscConverterStation>
</iidm:voltageLevel>
</iidm:substation>
<iidm:line id="LHV" r="3.0" x="33.0" b1="1.93E-4" b2="1.93E-4" voltageLevelId1="VLHV1" bus1="NHV1" connectableBus1="NHV1" voltageLevelId2="VLHV2" bus2="NHV2" connectableBus2="NHV2"/>
<iidm:hvdcLine id="HV" r="1.0" nominalV="400.0" convertersMode="SIDE_1_RECTIFIER_SIDE_2_INVERTER" activePowerSetpoint="10.0" maxP="100.0" converterStation1="VSCON" converterStation2="VSC2"/>
</iidm:network>
"""


def written(module):
    data = module._copy().sever_source()._emit_memory("xiidm")["artifacts"][0]["data"]
    return data if isinstance(data, str) else data.decode()


def codes(module):
    return [d.code for d in module.diagnostics]


def test_local_targets_and_voltage_regulation_read_as_their_older_form():
    old = KM._parse_memory(IIDM_1_17.encode(), "case.xiidm")
    new = KM._parse_memory(IIDM_1_18.encode(), "case.xiidm")
    assert written(new) == written(old)
    assert codes(new) == ["READ.XIIDM.VERSION_COMPATIBILITY"] + codes(old)
    gens = {g["uid"]: g for g in new.as_balanced_network().generators}
    assert gens["GREM"]["voltage_regulation_on"] and gens["GREM"]["vg"] == pytest.approx(390 / 380)
    assert not gens["GOFF"]["voltage_regulation_on"] and gens["GOFF"]["qg"] == 3.0


def test_pypowsybl_default_saves_read_as_the_older_form(tmp_path):
    pn = pytest.importorskip("pypowsybl.network")
    source = tmp_path / "v117.xiidm"
    source.write_text(IIDM_1_17)
    net = pn.load(str(source))
    old = written(KM._parse_path(str(source)))
    for fmt, suffix in (("XIIDM", ".xiidm"), ("JIIDM", ".jiidm")):
        saved = tmp_path / ("saved" + suffix)
        net.save(str(saved), format=fmt)
        assert "1_18" in saved.read_text() or '"1.18"' in saved.read_text(), fmt
        assert written(KM._parse_path(str(saved))) == old, fmt


def with_unit(fragment):
    return IIDM_1_18.replace('<iidm:load id="LOAD"', fragment + '<iidm:load id="LOAD"', 1)


@pytest.mark.parametrize("text, message", [
    (IIDM_1_17.replace('<iidm:battery', '<iidm:voltageRegulation mode="VOLTAGE"/><iidm:battery', 1),
     "XIIDM element `voltageRegulation` is not valid for the detected XIIDM version"),
    (IIDM_1_18.replace('mode="REACTIVE_POWER" regulating="true"', 'mode="LOCAL" regulating="true"', 1),
     "voltageRegulation of static_var_compensator `SVCQ` has unknown mode `LOCAL`"),
    (IIDM_1_18.replace('targetValue="385.0" targetDeadband="0.5" mode="VOLTAGE"', 'targetValue="385.0"', 1),
     "voltageRegulation of the ratio tap changer of `W3` has no mode"),
    (with_unit('<iidm:voltageRegulation mode="VOLTAGE"/>'),
     "`voltageRegulation` appears outside a unit or ratio tap changer"),
    (IIDM_1_18.replace('<iidm:voltageRegulation targetValue="390.0" targetDeadband="2.0"',
                       '<iidm:voltageRegulation targetValue="390.0" targetDeadband="2.0" regulating="yes"', 1),
     "regulating"),
])
def test_malformed_voltage_regulation_is_refused(text, message):
    with pytest.raises(k.KelvaneParseError) as info:
        KM._parse_memory(text.encode(), "case.xiidm")
    assert message in str(info.value)


def test_limits_detected_below_are_named():
    text = IIDM_1_18.replace('<iidm:line id="LHV" r="3.0" x="33.0" b1="1.93E-4" b2="1.93E-4" voltageLevelId1="VLHV1" '
                             'bus1="NHV1" connectableBus1="NHV1" voltageLevelId2="VLHV2" bus2="NHV2" '
                             'connectableBus2="NHV2"/>', "")
    assert text != IIDM_1_18
    line = ('<iidm:line id="LHV" r="3.0" x="33.0" b1="1.93E-4" b2="1.93E-4" voltageLevelId1="VLHV1" '
            'bus1="NHV1" connectableBus1="NHV1" voltageLevelId2="VLHV2" bus2="NHV2" connectableBus2="NHV2">'
            '<iidm:currentLimits1 detectionKind="%s" permanentLimit="500.0"/></iidm:line>')
    for kind, named in (("HIGH", False), ("LOW", True)):
        at = text.index("<iidm:hvdcLine")
        doc = text[:at] + line % kind + text[at:]
        messages = [d.message for d in KM._parse_memory(doc.encode(), "case.xiidm").diagnostics]
        assert any("detectionKind `LOW`" in m for m in messages) == named, kind


# pypowsybl 1.17.1's 1.18 constructs and their 1.17 forms as the same
# pypowsybl saves them: a station regulating the reactive power at a line
# end (its set point the target with the station's sign), a compensator's
# voltage regulation with a slope (1.17: voltage regulation, the slope in
# an extension) and the droop curve control of an AC/DC converter.
VSC2_1_18 = ('<iidm:minMaxReactiveLimits minQ="-99.0" maxQ="99.0"/>\n</iidm:vscConverterStation>\n'
             '</iidm:voltageLevel>\n</iidm:substation>')
VSC2_1_17 = ('<iidm:minMaxReactiveLimits minQ="-99" maxQ="99"/>\n</iidm:vscConverterStation>\n'
             '</iidm:voltageLevel>\n</iidm:substation>')


def later_forms():
    station = (IIDM_1_18.replace(VSC2_1_18, VSC2_1_18.replace(
        "</iidm:vscConverterStation>", '<iidm:voltageRegulation targetValue="20.0" mode="REACTIVE_POWER" '
        'regulating="true"><iidm:terminalRef id="LHV" side="ONE"/></iidm:voltageRegulation>'
        "</iidm:vscConverterStation>"), 1),
        IIDM_1_17.replace('id="VSC2" voltageRegulatorOn="false" lossFactor="1.1" reactivePowerSetpoint="0.0"',
                          'id="VSC2" voltageRegulatorOn="false" lossFactor="1.1" reactivePowerSetpoint="-20"', 1)
        .replace(VSC2_1_17, VSC2_1_17.replace("</iidm:vscConverterStation>",
                                              '<iidm:regulatingTerminal id="LHV" side="ONE"/>'
                                              "</iidm:vscConverterStation>"), 1), None)
    sloped = (IIDM_1_18.replace('localTargetV="400.0" bus="NHV1" connectableBus="NHV1">\n'
                                '<iidm:voltageRegulation mode="VOLTAGE" regulating="true"/>',
                                'localTargetV="400.0" bus="NHV1" connectableBus="NHV1">\n'
                                '<iidm:voltageRegulation slope="0.01" mode="VOLTAGE_PER_REACTIVE_POWER" '
                                'regulating="true"/>', 1), IIDM_1_17, "slope 0.01")
    return [station, sloped]


@pytest.mark.parametrize("new, old, named", later_forms(), ids=["vsc-reactive-power", "svc-slope"])
def test_later_regulation_modes_read_as_their_older_form(new, old, named):
    assert new != IIDM_1_18
    new_module = KM._parse_memory(new.encode(), "case.xiidm")
    old_module = KM._parse_memory(old.encode(), "case.xiidm")
    assert written(new_module) == written(old_module)
    extra = ({d.message for d in new_module.diagnostics if d.code == "READ.XIIDM.FIELD_UNMAPPED"}
             - {d.message for d in old_module.diagnostics})
    assert [named in m for m in extra] == ([True] if named else [])


DROOP_TEMPLATE = """\
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" id="Default" caseDate="2024-01-01T00:00:00.000Z" forecastDistance="0" sourceFormat="" minimumValidationLevel="STEADY_STATE_HYPOTHESIS">
    <iidm:dcNode id="dn3p" nominalV="400.0"/>
    <iidm:dcNode id="dn3n" nominalV="400.0"/>
    <iidm:dcNode id="dn4p" nominalV="400.0"/>
    <iidm:dcNode id="dn4n" nominalV="400.0"/>
    <iidm:dcGround id="dg3" dcNode="dn3n" r="0.0" connected="true"/>
    <iidm:dcGround id="dg4" dcNode="dn4n" r="0.0" connected="true"/>
    <iidm:dcLine id="dl34p" dcNode1="dn3p" dcNode2="dn4p" r="0.1" connected1="true" connected2="true"/>
    <iidm:voltageLevel id="vl1" nominalV="400.0" topologyKind="BUS_BREAKER">
        <iidm:busBreakerTopology><iidm:bus id="b1"/></iidm:busBreakerTopology>
        <iidm:generator id="g1" energySource="OTHER" minP="0.0" maxP="500.0" voltageRegulatorOn="true" targetP="102.56" targetV="390.0" bus="b1" connectableBus="b1">
            <iidm:minMaxReactiveLimits minQ="-1.7976931348623157E308" maxQ="1.7976931348623157E308"/>
        </iidm:generator>
    </iidm:voltageLevel>
{converters}    <iidm:line id="l12" r="1.0" x="3.0" voltageLevelId1="vl1" bus1="b1" connectableBus1="b1" voltageLevelId2="vl2" bus2="b2" connectableBus2="b2"/>
    <iidm:line id="l25" r="1.0" x="3.0" voltageLevelId1="vl2" bus1="b2" connectableBus1="b2" voltageLevelId2="vl5" bus2="b5" connectableBus2="b5"/>
</iidm:network>
"""

# A converter's voltage level: its bus, a load and the converter of one
# pole and its ground.
CONVERTER_LEVEL = """\
    <iidm:voltageLevel id="vl{n}" nominalV="400.0" topologyKind="BUS_BREAKER">
        <iidm:busBreakerTopology><iidm:bus id="b{n}"/></iidm:busBreakerTopology>
        <iidm:load id="ld{n}" loadType="UNDEFINED" p0="{p}" q0="10.0" bus="b{n}" connectableBus="b{n}"/>
        <iidm:voltageSourceConverter id="conv{n}" dcNode1="dn{d}p" dcConnected1="true" dcNode2="dn{d}n" dcConnected2="true" idleLoss="0.5" switchingLoss="0.001" resistiveLoss="0.2" {control} bus1="b{n}" connectableBus1="b{n}" voltageRegulatorOn="false" reactivePowerSetpoint="0.0">
            <iidm:pccTerminal id="conv{n}" number="ONE"/>
            <iidm:minMaxReactiveLimits minQ="-1.7976931348623157E308" maxQ="1.7976931348623157E308"/>
        </iidm:voltageSourceConverter>
    </iidm:voltageLevel>
"""
DROOP_1_17 = DROOP_TEMPLATE.format(converters=CONVERTER_LEVEL.format(
    n=2, d=3, p="20.0", control='controlMode="P_PCC_DROOP" targetP="-50.0"') + CONVERTER_LEVEL.format(
    n=5, d=4, p="50.0", control='controlMode="V_DC" targetVdc="400.0"'))


def test_dc_droop_is_the_older_droop_curve_control():
    new = (DROOP_1_17.replace("1_17", "1_18", 1).replace('controlMode="P_PCC_DROOP"', 'controlMode="DC_DROOP"')
           .replace('voltageRegulatorOn="true" targetP="102.56" targetV="390.0" bus="b1" connectableBus="b1">',
                    'targetP="102.56" localTargetV="390.0" bus="b1" connectableBus="b1">'
                    '<iidm:voltageRegulation mode="VOLTAGE" regulating="true"/>')
           .replace('voltageRegulatorOn="false" reactivePowerSetpoint="0.0"', 'localTargetQ="0.0"'))
    old = KM._parse_memory(DROOP_1_17.encode(), "case.xiidm")
    assert written(KM._parse_memory(new.encode(), "case.xiidm")) == written(old)
    assert 'controlMode="P_PCC_DROOP"' in written(old)
