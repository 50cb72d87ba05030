// One IIDM 1.17 network holding every element family the reader knows, as
// XIIDM and as JIIDM.
#pragma once

namespace kelvane::testing {

// The XML declaration must open the string, so no line break may follow the parenthesis. Ids are
// cross-references: G1 regulates at side ONE of L1, TL pairs BL1 with BL4, and HV joins VSC1 to
// LCC2, so renaming one means changing its users. SW2 is open, which cuts B3 off from B1 and B2.
// In VL2 the other nodes all hang on node 0, matching the node list of its bus. T2 starts its
// ratio steps at -1, so position 0 is the second step, rho 1.0. WINTER is a limits group that L1
// does not select.
inline constexpr const char* kIidmFixtureXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" xmlns:apc="http://www.powsybl.org/schema/iidm/ext/active_power_control/1_2" xmlns:slt="http://www.powsybl.org/schema/iidm/ext/slack_terminal/1_5" id="fx" caseDate="2024-01-01T00:00:00.000Z" forecastDistance="0" sourceFormat="test" minimumValidationLevel="STEADY_STATE_HYPOTHESIS">
  <iidm:substation id="S1" country="FR" tso="RTE" geographicalTags="a, b">
    <iidm:property name="owner" value="x"/>
    <iidm:voltageLevel id="VL1" nominalV="400" lowVoltageLimit="380" highVoltageLimit="420" topologyKind="BUS_BREAKER">
      <iidm:busBreakerTopology>
        <iidm:bus id="B1" v="402" angle="1.5"/>
        <iidm:bus id="B2"/>
        <iidm:bus id="B3"/>
        <iidm:switch id="SW1" kind="BREAKER" open="false" bus1="B1" bus2="B2"/>
        <iidm:switch id="SW2" kind="BREAKER" open="true" bus1="B2" bus2="B3"/>
      </iidm:busBreakerTopology>
      <iidm:generator id="G1" energySource="HYDRO" minP="0" maxP="500" voltageRegulatorOn="true" targetP="300" targetV="410" targetQ="10" bus="B1" connectableBus="B1">
        <iidm:alias type="code">G-ONE</iidm:alias>
        <iidm:regulatingTerminal id="L1" side="ONE"/>
        <iidm:minMaxReactiveLimits minQ="-200" maxQ="200"/>
      </iidm:generator>
      <iidm:battery id="BAT" targetP="10" targetQ="0" minP="-50" maxP="30" bus="B3">
        <iidm:reactiveCapabilityCurve>
          <iidm:point p="-50" minQ="-10" maxQ="10"/>
          <iidm:point p="30" minQ="-20" maxQ="20"/>
        </iidm:reactiveCapabilityCurve>
      </iidm:battery>
      <iidm:load id="LD1" loadType="UNDEFINED" p0="100" q0="20" bus="B2">
        <iidm:zipModel c0p="0.5" c1p="0.3" c2p="0.2" c0q="1" c1q="0" c2q="0"/>
      </iidm:load>
      <iidm:shuntCompensator id="SH1" sectionCount="1" voltageRegulatorOn="false" bus="B1">
        <iidm:shuntLinearModel bPerSection="0.001" maximumSectionCount="2"/>
      </iidm:shuntCompensator>
      <iidm:staticVarCompensator id="SVC" bMin="-0.01" bMax="0.01" voltageSetpoint="400" regulationMode="VOLTAGE" regulating="true" bus="B1"/>
      <iidm:vscConverterStation id="VSC1" lossFactor="1" voltageRegulatorOn="true" voltageSetpoint="400" bus="B1">
        <iidm:minMaxReactiveLimits minQ="-100" maxQ="100"/>
      </iidm:vscConverterStation>
      <iidm:boundaryLine id="BL1" p0="5" q0="1" r="1" x="10" g="0" b="0" pairingKey="XN1" bus="B2"/>
      <iidm:boundaryLine id="BL3" p0="0" q0="0" r="2" x="20" generationMinP="0" generationMaxP="10" generationTargetP="5" generationTargetQ="0" generationTargetV="400" generationVoltageRegulationOn="true" bus="B3"/>
    </iidm:voltageLevel>
    <iidm:voltageLevel id="VL2" nominalV="400" topologyKind="NODE_BREAKER">
      <iidm:nodeBreakerTopology>
        <iidm:busbarSection id="BBS2" node="0"/>
        <iidm:switch id="D2" kind="DISCONNECTOR" open="false" node1="0" node2="9"/>
        <iidm:switch id="BK2" kind="BREAKER" open="false" retained="true" node1="9" node2="10"/>
        <iidm:internalConnection node1="0" node2="11"/>
        <iidm:internalConnection node1="0" node2="12"/>
        <iidm:internalConnection node1="0" node2="13"/>
        <iidm:internalConnection node1="0" node2="14"/>
        <iidm:internalConnection node1="0" node2="15"/>
        <iidm:bus v="401" angle="0.5" nodes="0,9,10,11,12,13,14,15"/>
      </iidm:nodeBreakerTopology>
      <iidm:load id="LD2" p0="50" q0="10" node="11">
        <iidm:exponentialModel np="1.5" nq="2"/>
      </iidm:load>
      <iidm:shuntCompensator id="SH2" sectionCount="2" voltageRegulatorOn="true" targetV="400" targetDeadband="2" node="13">
        <iidm:shuntNonLinearModel>
          <iidm:section b="0.001" g="0.0001"/>
          <iidm:section b="0.002"/>
          <iidm:section b="0.003"/>
        </iidm:shuntNonLinearModel>
        <iidm:regulatingTerminal id="BBS2"/>
      </iidm:shuntCompensator>
      <iidm:lccConverterStation id="LCC2" lossFactor="1" powerFactor="0.8" node="10"/>
      <iidm:boundaryLine id="BL2" p0="0" q0="0" r="2" x="20" node="14"/>
    </iidm:voltageLevel>
    <iidm:voltageLevel id="VL10" nominalV="20" topologyKind="NODE_BREAKER">
      <iidm:nodeBreakerTopology>
        <iidm:busbarSection id="BBS10" node="1"/>
        <iidm:internalConnection node1="1" node2="2"/>
        <iidm:internalConnection node1="1" node2="3"/>
        <iidm:internalConnection node1="1" node2="4"/>
      </iidm:nodeBreakerTopology>
      <iidm:generator id="G10" energySource="THERMAL" minP="0" maxP="50" voltageRegulatorOn="false" targetP="20" targetQ="5" node="2"/>
    </iidm:voltageLevel>
    <iidm:twoWindingsTransformer id="T2" r="0.5" x="10" g="0" b="0" ratedU1="400" ratedU2="20" voltageLevelId1="VL2" node1="12" voltageLevelId2="VL10" node2="3">
      <iidm:ratioTapChanger lowTapPosition="-1" tapPosition="0" loadTapChangingCapabilities="true" regulating="false">
        <iidm:step rho="0.95"/>
        <iidm:step rho="1.0"/>
        <iidm:step rho="1.05"/>
      </iidm:ratioTapChanger>
      <iidm:phaseTapChanger lowTapPosition="0" tapPosition="1" regulationMode="CURRENT_LIMITER" regulating="false" loadTapChangingCapabilities="true">
        <iidm:step rho="1" alpha="0"/>
        <iidm:step rho="1" alpha="10"/>
      </iidm:phaseTapChanger>
    </iidm:twoWindingsTransformer>
    <iidm:threeWindingsTransformer id="T3" r1="1.6" x1="16" ratedU1="400" r2="3.2" x2="32" ratedU2="400" r3="0" x3="1" ratedU3="20" ratedU0="400" voltageLevelId1="VL1" bus1="B1" voltageLevelId2="VL2" node2="15" voltageLevelId3="VL10" node3="4">
      <iidm:ratioTapChanger2 tapPosition="0" loadTapChangingCapabilities="false" regulating="false">
        <iidm:step rho="1"/>
      </iidm:ratioTapChanger2>
    </iidm:threeWindingsTransformer>
  </iidm:substation>
  <iidm:substation id="S2">
    <iidm:voltageLevel id="VL3" nominalV="400" topologyKind="BUS_BREAKER">
      <iidm:busBreakerTopology>
        <iidm:bus id="B31"/>
      </iidm:busBreakerTopology>
      <iidm:boundaryLine id="BL4" p0="0" q0="2" r="3" x="30" bus="B31"/>
      <iidm:voltageSourceConverter id="AC1" idleLoss="0" switchingLoss="0" resistiveLoss="0" controlMode="P_PCC" targetP="10" voltageRegulatorOn="false" reactivePowerSetpoint="0" dcNode1="DN1" dcConnected1="true" dcNode2="DN2" dcConnected2="true" bus1="B31">
        <iidm:pccTerminal id="L1" side="TWO"/>
        <iidm:minMaxReactiveLimits minQ="-10" maxQ="10"/>
      </iidm:voltageSourceConverter>
      <iidm:lineCommutatedConverter id="AC2" idleLoss="0" switchingLoss="0" resistiveLoss="0" controlMode="P_PCC_DROOP" reactiveModel="FIXED_POWER_FACTOR" powerFactor="0.9" dcNode1="DN1" dcConnected1="true" dcNode2="DN2" dcConnected2="false" bus1="B31">
        <iidm:pccTerminal id="AC1"/>
        <iidm:droopCurve>
          <iidm:segment minV="380" maxV="420" k="10"/>
        </iidm:droopCurve>
      </iidm:lineCommutatedConverter>
    </iidm:voltageLevel>
  </iidm:substation>
  <iidm:line id="L1" r="1.6" x="16" g1="0" b1="0.0001" g2="0" b2="0.0001" voltageLevelId1="VL1" bus1="B1" voltageLevelId2="VL3" bus2="B31" p1="10" q1="1" p2="-9.9" q2="-1.1" selectedOperationalLimitsGroupId1="G1S" selectedOperationalLimitsGroupId2="G2S">
    <iidm:operationalLimitsGroup1 id="G1S">
      <iidm:apparentPowerLimits permanentLimit="500">
        <iidm:temporaryLimit name="T600" acceptableDuration="600" value="550"/>
      </iidm:apparentPowerLimits>
      <iidm:currentLimits permanentLimit="800"/>
    </iidm:operationalLimitsGroup1>
    <iidm:operationalLimitsGroup1 id="WINTER">
      <iidm:apparentPowerLimits permanentLimit="600">
        <iidm:temporaryLimit name="TATL1" acceptableDuration="900" value="700"/>
      </iidm:apparentPowerLimits>
    </iidm:operationalLimitsGroup1>
    <iidm:operationalLimitsGroup2 id="G2S">
      <iidm:apparentPowerLimits permanentLimit="450">
        <iidm:temporaryLimit name="T600" acceptableDuration="600" value="520"/>
        <iidm:temporaryLimit name="T60" acceptableDuration="60" value="700"/>
      </iidm:apparentPowerLimits>
    </iidm:operationalLimitsGroup2>
  </iidm:line>
  <iidm:tieLine id="TL" boundaryLineId1="BL1" boundaryLineId2="BL4"/>
  <iidm:hvdcLine id="HV" r="8" nominalV="400" convertersMode="SIDE_1_RECTIFIER_SIDE_2_INVERTER" activePowerSetpoint="100" maxP="100" converterStation1="VSC1" converterStation2="LCC2"/>
  <iidm:dcNode id="DN1" nominalV="500"/>
  <iidm:dcNode id="DN2" nominalV="500" v="499"/>
  <iidm:dcLine id="DCL" r="1" dcNode1="DN1" connected1="true" dcNode2="DN2" connected2="true"/>
  <iidm:dcGround id="DG" r="0" dcNode="DN1" connected="true"/>
  <iidm:dcSwitch id="DS" kind="BREAKER" r="0" dcNode1="DN1" dcNode2="DN2" open="false"/>
  <iidm:area id="A3" areaType="ControlArea" name="Area three" interchangeTarget="12">
    <iidm:voltageLevelRef id="VL1"/>
  </iidm:area>
  <iidm:extension id="G1">
    <apc:activePowerControl participate="true" droop="4" participationFactor="1.5" minTargetP="10" maxTargetP="400"/>
  </iidm:extension>
  <iidm:extension id="VL2">
    <slt:slackTerminal id="BBS2"/>
  </iidm:extension>
</iidm:network>
)";

// Holds the same ids and values as the XML text, so a change to one belongs in the other if the
// two are to describe the same network. The shapes differ: the version is a member here and part
// of the namespace there, extension versions sit in their own list, repeated elements become
// arrays, and the comma-separated tags and bus nodes become arrays of strings and numbers. The
// text must not contain a closing parenthesis directly followed by a double quote, as that would
// end the raw string.
inline constexpr const char* kIidmFixtureJson = R"({
 "version": "1.17",
 "extensionVersions": [{"extensionName": "activePowerControl", "version": "1.2"},
                       {"extensionName": "slackTerminal", "version": "1.5"}],
 "id": "fx", "caseDate": "2024-01-01T00:00:00.000Z", "forecastDistance": 0, "sourceFormat": "test",
 "minimumValidationLevel": "STEADY_STATE_HYPOTHESIS",
 "substations": [{
   "id": "S1", "country": "FR", "tso": "RTE", "geographicalTags": ["a", "b"],
   "properties": [{"name": "owner", "value": "x"}],
   "voltageLevels": [{
     "id": "VL1", "nominalV": 400, "lowVoltageLimit": 380, "highVoltageLimit": 420, "topologyKind": "BUS_BREAKER",
     "busBreakerTopology": {
       "buses": [{"id": "B1", "v": 402, "angle": 1.5}, {"id": "B2"}, {"id": "B3"}],
       "switches": [{"id": "SW1", "kind": "BREAKER", "open": false, "bus1": "B1", "bus2": "B2"},
                    {"id": "SW2", "kind": "BREAKER", "open": true, "bus1": "B2", "bus2": "B3"}]},
     "generators": [{"id": "G1", "energySource": "HYDRO", "minP": 0, "maxP": 500, "voltageRegulatorOn": true,
                     "targetP": 300, "targetV": 410, "targetQ": 10, "bus": "B1", "connectableBus": "B1",
                     "aliases": [{"type": "code", "content": "G-ONE"}],
                     "regulatingTerminal": {"id": "L1", "side": "ONE"},
                     "minMaxReactiveLimits": {"minQ": -200, "maxQ": 200}}],
     "batteries": [{"id": "BAT", "targetP": 10, "targetQ": 0, "minP": -50, "maxP": 30, "bus": "B3",
                    "reactiveCapabilityCurve": {"points": [{"p": -50, "minQ": -10, "maxQ": 10},
                                                           {"p": 30, "minQ": -20, "maxQ": 20}]}}],
     "loads": [{"id": "LD1", "loadType": "UNDEFINED", "p0": 100, "q0": 20, "bus": "B2",
                "zipModel": {"c0p": 0.5, "c1p": 0.3, "c2p": 0.2, "c0q": 1, "c1q": 0, "c2q": 0}}],
     "shuntCompensators": [{"id": "SH1", "sectionCount": 1, "voltageRegulatorOn": false, "bus": "B1",
                            "shuntLinearModel": {"bPerSection": 0.001, "maximumSectionCount": 2}}],
     "staticVarCompensators": [{"id": "SVC", "bMin": -0.01, "bMax": 0.01, "voltageSetpoint": 400,
                                "regulationMode": "VOLTAGE", "regulating": true, "bus": "B1"}],
     "vscConverterStations": [{"id": "VSC1", "lossFactor": 1, "voltageRegulatorOn": true, "voltageSetpoint": 400,
                               "bus": "B1", "minMaxReactiveLimits": {"minQ": -100, "maxQ": 100}}],
     "boundaryLines": [{"id": "BL1", "p0": 5, "q0": 1, "r": 1, "x": 10, "g": 0, "b": 0, "pairingKey": "XN1", "bus": "B2"},
                       {"id": "BL3", "p0": 0, "q0": 0, "r": 2, "x": 20, "generationMinP": 0, "generationMaxP": 10,
                        "generationTargetP": 5, "generationTargetQ": 0, "generationTargetV": 400,
                        "generationVoltageRegulationOn": true, "bus": "B3"}]
   }, {
     "id": "VL2", "nominalV": 400, "topologyKind": "NODE_BREAKER",
     "nodeBreakerTopology": {
       "busbarSections": [{"id": "BBS2", "node": 0}],
       "switches": [{"id": "D2", "kind": "DISCONNECTOR", "open": false, "node1": 0, "node2": 9},
                    {"id": "BK2", "kind": "BREAKER", "open": false, "retained": true, "node1": 9, "node2": 10}],
       "internalConnections": [{"node1": 0, "node2": 11}, {"node1": 0, "node2": 12}, {"node1": 0, "node2": 13},
                               {"node1": 0, "node2": 14}, {"node1": 0, "node2": 15}],
       "buses": [{"v": 401, "angle": 0.5, "nodes": [0, 9, 10, 11, 12, 13, 14, 15]}]},
     "loads": [{"id": "LD2", "p0": 50, "q0": 10, "node": 11, "exponentialModel": {"np": 1.5, "nq": 2}}],
     "shuntCompensators": [{"id": "SH2", "sectionCount": 2, "voltageRegulatorOn": true, "targetV": 400,
                            "targetDeadband": 2, "node": 13,
                            "shuntNonLinearModel": {"sections": [{"b": 0.001, "g": 0.0001}, {"b": 0.002}, {"b": 0.003}]},
                            "regulatingTerminal": {"id": "BBS2"}}],
     "lccConverterStations": [{"id": "LCC2", "lossFactor": 1, "powerFactor": 0.8, "node": 10}],
     "boundaryLines": [{"id": "BL2", "p0": 0, "q0": 0, "r": 2, "x": 20, "node": 14}]
   }, {
     "id": "VL10", "nominalV": 20, "topologyKind": "NODE_BREAKER",
     "nodeBreakerTopology": {
       "busbarSections": [{"id": "BBS10", "node": 1}],
       "internalConnections": [{"node1": 1, "node2": 2}, {"node1": 1, "node2": 3}, {"node1": 1, "node2": 4}]},
     "generators": [{"id": "G10", "energySource": "THERMAL", "minP": 0, "maxP": 50, "voltageRegulatorOn": false,
                     "targetP": 20, "targetQ": 5, "node": 2}]
   }],
   "twoWindingsTransformers": [{
     "id": "T2", "r": 0.5, "x": 10, "g": 0, "b": 0, "ratedU1": 400, "ratedU2": 20,
     "voltageLevelId1": "VL2", "node1": 12, "voltageLevelId2": "VL10", "node2": 3,
     "ratioTapChanger": {"lowTapPosition": -1, "tapPosition": 0, "loadTapChangingCapabilities": true, "regulating": false,
                         "steps": [{"rho": 0.95}, {"rho": 1.0}, {"rho": 1.05}]},
     "phaseTapChanger": {"lowTapPosition": 0, "tapPosition": 1, "regulationMode": "CURRENT_LIMITER", "regulating": false,
                         "loadTapChangingCapabilities": true,
                         "steps": [{"rho": 1, "alpha": 0}, {"rho": 1, "alpha": 10}]}}],
   "threeWindingsTransformers": [{
     "id": "T3", "r1": 1.6, "x1": 16, "ratedU1": 400, "r2": 3.2, "x2": 32, "ratedU2": 400, "r3": 0, "x3": 1,
     "ratedU3": 20, "ratedU0": 400, "voltageLevelId1": "VL1", "bus1": "B1", "voltageLevelId2": "VL2", "node2": 15,
     "voltageLevelId3": "VL10", "node3": 4,
     "ratioTapChanger2": {"tapPosition": 0, "loadTapChangingCapabilities": false, "regulating": false,
                          "steps": [{"rho": 1}]}}]
 }, {
   "id": "S2",
   "voltageLevels": [{
     "id": "VL3", "nominalV": 400, "topologyKind": "BUS_BREAKER",
     "busBreakerTopology": {"buses": [{"id": "B31"}]},
     "boundaryLines": [{"id": "BL4", "p0": 0, "q0": 2, "r": 3, "x": 30, "bus": "B31"}],
     "voltageSourceConverters": [{"id": "AC1", "idleLoss": 0, "switchingLoss": 0, "resistiveLoss": 0,
        "controlMode": "P_PCC", "targetP": 10, "voltageRegulatorOn": false, "reactivePowerSetpoint": 0,
        "dcNode1": "DN1", "dcConnected1": true, "dcNode2": "DN2", "dcConnected2": true, "bus1": "B31",
        "pccTerminal": {"id": "L1", "side": "TWO"}, "minMaxReactiveLimits": {"minQ": -10, "maxQ": 10}}],
     "lineCommutatedConverters": [{"id": "AC2", "idleLoss": 0, "switchingLoss": 0, "resistiveLoss": 0,
        "controlMode": "P_PCC_DROOP", "reactiveModel": "FIXED_POWER_FACTOR", "powerFactor": 0.9,
        "dcNode1": "DN1", "dcConnected1": true, "dcNode2": "DN2", "dcConnected2": false, "bus1": "B31",
        "pccTerminal": {"id": "AC1"}, "droopCurve": {"segments": [{"minV": 380, "maxV": 420, "k": 10}]}}]
   }]
 }],
 "lines": [{"id": "L1", "r": 1.6, "x": 16, "g1": 0, "b1": 0.0001, "g2": 0, "b2": 0.0001,
            "voltageLevelId1": "VL1", "bus1": "B1", "voltageLevelId2": "VL3", "bus2": "B31",
            "p1": 10, "q1": 1, "p2": -9.9, "q2": -1.1,
            "selectedOperationalLimitsGroupId1": "G1S", "selectedOperationalLimitsGroupId2": "G2S",
            "operationalLimitsGroups1": [
              {"id": "G1S", "apparentPowerLimits": {"permanentLimit": 500, "temporaryLimits": [{"name": "T600", "acceptableDuration": 600, "value": 550}]},
               "currentLimits": {"permanentLimit": 800}},
              {"id": "WINTER", "apparentPowerLimits": {"permanentLimit": 600, "temporaryLimits": [{"name": "TATL1", "acceptableDuration": 900, "value": 700}]}}],
            "operationalLimitsGroups2": [
              {"id": "G2S", "apparentPowerLimits": {"permanentLimit": 450, "temporaryLimits": [
                {"name": "T600", "acceptableDuration": 600, "value": 520}, {"name": "T60", "acceptableDuration": 60, "value": 700}]}}]}],
 "tieLines": [{"id": "TL", "boundaryLineId1": "BL1", "boundaryLineId2": "BL4"}],
 "hvdcLines": [{"id": "HV", "r": 8, "nominalV": 400, "convertersMode": "SIDE_1_RECTIFIER_SIDE_2_INVERTER",
                "activePowerSetpoint": 100, "maxP": 100, "converterStation1": "VSC1", "converterStation2": "LCC2"}],
 "dcNodes": [{"id": "DN1", "nominalV": 500}, {"id": "DN2", "nominalV": 500, "v": 499}],
 "dcLines": [{"id": "DCL", "r": 1, "dcNode1": "DN1", "connected1": true, "dcNode2": "DN2", "connected2": true}],
 "dcGrounds": [{"id": "DG", "r": 0, "dcNode": "DN1", "connected": true}],
 "dcSwitches": [{"id": "DS", "kind": "BREAKER", "r": 0, "dcNode1": "DN1", "dcNode2": "DN2", "open": false}],
 "areas": [{"id": "A3", "areaType": "ControlArea", "name": "Area three", "interchangeTarget": 12,
            "voltageLevelRef": [{"id": "VL1"}]}],
 "extensions": [{"id": "G1", "activePowerControl": {"participate": true, "droop": 4, "participationFactor": 1.5,
                                                   "minTargetP": 10, "maxTargetP": 400}},
                {"id": "VL2", "slackTerminal": {"id": "BBS2"}}]
})";

}  // namespace kelvane::testing
