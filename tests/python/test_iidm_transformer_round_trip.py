"""Transformer impedances through XIIDM round trips: rated voltages off the
levels' nominal voltages by 1 %, a three-winding star voltage other than its
legs', tap steps with impedance deviations (with and without a tap position),
in bus-breaker and node-breaker levels. Each r and x is written as read (to rounding),
again on the second trip, and pypowsybl sees the source's per-unit values."""

import re

import pytest

import powsybl_referee as referee
from kelvane import _kelvane as k

KM = k._KvnModule

HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" id="t" caseDate="2018-01-01T11:00:00.000+01:00" forecastDistance="0" sourceFormat="test" minimumValidationLevel="{level}">
<iidm:substation id="S">
<iidm:voltageLevel id="A" nominalV="400.0" topologyKind="BUS_BREAKER"><iidm:busBreakerTopology><iidm:bus id="BA"/></iidm:busBreakerTopology>
<iidm:generator id="G" energySource="OTHER" minP="0" maxP="100" voltageRegulatorOn="true" targetP="10" targetV="400" targetQ="0" bus="BA" connectableBus="BA"><iidm:minMaxReactiveLimits minQ="-99" maxQ="99"/></iidm:generator>
</iidm:voltageLevel>
<iidm:voltageLevel id="B" nominalV="225.0" topologyKind="BUS_BREAKER"><iidm:busBreakerTopology><iidm:bus id="BB"/></iidm:busBreakerTopology>
<iidm:load id="L" loadType="UNDEFINED" p0="6.0" q0="2.0" bus="BB" connectableBus="BB"/>
</iidm:voltageLevel>
<iidm:voltageLevel id="C" nominalV="20.0" topologyKind="NODE_BREAKER"><iidm:nodeBreakerTopology>
<iidm:busbarSection id="BBS" node="0"/>
""" + "".join(f'<iidm:switch id="SW{n}" kind="BREAKER" retained="false" open="false" node1="0" node2="{n}"/>'
              for n in range(1, 6)) + """
</iidm:nodeBreakerTopology>
<iidm:load id="LC" loadType="UNDEFINED" p0="1.0" q0="0.5" node="3"/>
</iidm:voltageLevel>
"""
AB = 'voltageLevelId1="A" bus1="BA" connectableBus1="BA" voltageLevelId2="B" bus2="BB" connectableBus2="BB"'


def steps(tag, tap, extra=""):
    at = f' tapPosition="{tap}"' if tap is not None else ""
    rows = "".join(f'<iidm:step r="{d}" x="{d}" g="0" b="0" rho="1.0"{extra}/>' for d in (0, 1, 3))
    phase = ' regulationMode="CURRENT_LIMITER" regulating="false"' if "phase" in tag else ""
    return f'<iidm:{tag} lowTapPosition="0"{at}{phase} loadTapChangingCapabilities="false">{rows}</iidm:{tag}>'


def transformers(tap):
    both = steps("ratioTapChanger", tap) + steps("phaseTapChanger", tap, ' alpha="0"')
    return "\n".join([
        # ratedU2 1 % above its level's nominal voltage, bus-breaker.
        f'<iidm:twoWindingsTransformer id="T1" r="0.0021076" x="0.10538" g="1E-6" b="-2E-6" ratedU1="400.0" '
        f'ratedU2="227.25" {AB}>{both}</iidm:twoWindingsTransformer>',
        # ratedU1 1 % above, no tap changer.
        f'<iidm:twoWindingsTransformer id="T2" r="0.0021076" x="0.10538" ratedU1="404.0" ratedU2="225.0" {AB}/>',
        # Node-breaker side 2, 1 % above.
        '<iidm:twoWindingsTransformer id="T3" r="0.0021076" x="0.10538" ratedU1="400.0" ratedU2="20.2" '
        f'voltageLevelId1="A" bus1="BA" connectableBus1="BA" voltageLevelId2="C" node2="1">'
        f'{steps("ratioTapChanger", tap)}</iidm:twoWindingsTransformer>',
        # Star voltage 1 % above leg 1, legs off their levels, a leg's tap steps.
        '<iidm:threeWindingsTransformer id="W3" r1="0.01" x1="1" g1="1E-6" b1="0" ratedU1="400" r2="0.02" x2="2" '
        'g2="0" b2="0" ratedU2="227.25" r3="0.03" x3="3" g3="0" b3="0" ratedU3="20.2" ratedU0="404" '
        f'{AB} voltageLevelId3="C" node3="4">{steps("ratioTapChanger2", tap)}</iidm:threeWindingsTransformer>',
    ])


def document(tap):
    level = "STEADY_STATE_HYPOTHESIS" if tap is not None else "EQUIPMENT"
    return HEAD.format(level=level) + transformers(tap) + "\n</iidm:substation>\n</iidm:network>\n"


def impedances(text):
    out = {}
    for m in re.finditer(r'<iidm:(?:two|three)WindingsTransformer id="(\w+)"([^>]*)>', text):
        for key, value in re.findall(r'\b([rx][123]?)="([^"]*)"', m.group(2)):
            out[(m.group(1), key)] = float(value)
    return out


def written(text):
    out = KM._parse_memory(text.encode(), "case.xiidm")._copy().sever_source()._emit_memory("xiidm")
    data = out["artifacts"][0]["data"]
    return data if isinstance(data, str) else data.decode()


@pytest.mark.parametrize("tap", [1, 2, None])
def test_transformer_impedances_survive_xiidm_round_trips(tap, tmp_path):
    source = document(tap)
    once = written(source)
    twice = written(once)
    before, after = impedances(source), impedances(twice)
    assert set(before) == set(after) and len(before) == 12
    for key, value in before.items():
        assert after[key] == pytest.approx(value, rel=1e-12, abs=1e-15), key
    for key, value in impedances(once).items():
        assert after[key] == pytest.approx(value, rel=1e-12, abs=1e-15), key
    pn = pytest.importorskip("pypowsybl.network")
    if tap is None:
        return  # pypowsybl's summary needs the tap positions
    path = tmp_path / "t.xiidm"
    path.write_text(source)
    rec = referee.survey("t", path, tmp_path, formats=("xiidm",))
    w = rec["writes"]["xiidm"]
    assert "ref_error" not in rec and not w["count_diff"] and not w["worst"], (rec.get("ref_error"), w)
    assert w["compared"] >= 30


# An equipment-level document (PowSyBl's scadaNetwork.xml): no tap
# positions, the step a reading applies (the first of rho 1) deviating by 1 %
# on a two-winding transformer's ratio and phase tap changers and on two
# legs. The write once stated r = x = 1.0201 beside the steps, and the read
# back applied them again (x 1.0201).
def scada():
    step = '<iidm:step r="1.0" x="1.0" g="1.0" b="1.0" rho="1.0"{}/>'
    ratio = ('<iidm:ratioTapChanger{n} lowTapPosition="0" loadTapChangingCapabilities="false">'
             + step.format("") + '</iidm:ratioTapChanger{n}>')
    phase = ('<iidm:phaseTapChanger{n} lowTapPosition="0" regulationMode="CURRENT_LIMITER" regulating="false" '
             'loadTapChangingCapabilities="false">' + step.format(' alpha="0.0"') + '</iidm:phaseTapChanger{n}>')
    return (HEAD.format(level="EQUIPMENT")
            + f'<iidm:twoWindingsTransformer id="T1" r="1.0" x="1.0" ratedU1="400.0" ratedU2="225.0" {AB}>'
            + ratio.format(n="") + phase.format(n="") + '</iidm:twoWindingsTransformer>'
            + '<iidm:threeWindingsTransformer id="W3" r1="1" x1="1" ratedU1="400" r2="1" x2="1" ratedU2="225" '
            f'r3="1" x3="1" ratedU3="20" ratedU0="400" {AB} voltageLevelId3="C" node3="4">'
            + ratio.format(n="2") + phase.format(n="3") + '</iidm:threeWindingsTransformer>'
            + "\n</iidm:substation>\n</iidm:network>\n")


def test_untapped_steps_are_applied_once():
    source = scada()
    once = written(source)
    assert 'tapPosition' not in once
    for key, value in impedances(once).items():
        assert value == pytest.approx(impedances(source)[key], rel=1e-12), key
    first = KM._parse_memory(source.encode(), "case.xiidm").as_balanced_network()
    back = KM._parse_memory(once.encode(), "case.xiidm").as_balanced_network()
    assert [(b["r"], b["x"]) for b in back.branches] == pytest.approx(
        [(b["r"], b["x"]) for b in first.branches], rel=1e-12)
    legs = [(z["r"], z["x"]) for t in first.transformers_3w for z in t["z"]]
    assert [(z["r"], z["x"]) for t in back.transformers_3w for z in t["z"]] == pytest.approx(
        legs, rel=1e-12)
    assert first.branches[0]["r"] == pytest.approx(1.0201 / 225.0 ** 2 * 100, rel=1e-12)
