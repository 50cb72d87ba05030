"""The solved state through XIIDM and JIIDM: node-breaker bus voltages of a
source whose hierarchy states no calculated buses, and a boundary line's
flows at both ends."""

import re

import pytest

from kelvane import _kelvane as k
from shared_data import TESTDATA

KM = k._KvnModule


def round_trip(module, fmt):
    out = module._copy().sever_source()._emit_memory(fmt)
    data = out["artifacts"][0]["data"]
    back = KM._parse_memory(data if isinstance(data, bytes) else data.encode(), "case." + fmt)
    return out, back.as_balanced_network()


BOUNDARY = """<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" id="n" caseDate="2018-01-01T11:00:00.000+01:00" forecastDistance="0" sourceFormat="test" minimumValidationLevel="STEADY_STATE_HYPOTHESIS">
<iidm:substation id="S"><iidm:voltageLevel id="A" nominalV="400.0" topologyKind="BUS_BREAKER">
<iidm:busBreakerTopology><iidm:bus id="BA" v="401" angle="-1.5"/></iidm:busBreakerTopology>
<iidm:generator id="G" energySource="OTHER" minP="0" maxP="100" voltageRegulatorOn="true" targetP="10" targetV="400" targetQ="0" bus="BA" connectableBus="BA"><iidm:minMaxReactiveLimits minQ="-99" maxQ="99"/></iidm:generator>
<iidm:boundaryLine id="D"{state} p0="83.25" q0="-1.5" r="2.2" x="68.2" g="0" b="0" bus="BA" connectableBus="BA"/>
</iidm:voltageLevel></iidm:substation>
</iidm:network>
"""


@pytest.mark.parametrize("fmt", ["xiidm", "jiidm"])
def test_boundary_line_flows_at_both_ends(fmt):
    solved = KM._parse_memory(BOUNDARY.format(state=' p="84.1" q="2.5"').encode(), "case.xiidm")
    (line,) = solved.as_balanced_network().branches
    # The network end's flow is the record's, the boundary end's the power
    # the boundary injection draws (before: no flows at all).
    assert (line["pf"], line["qf"], line["pt"], line["qt"]) == (84.1, 2.5, -83.25, 1.5)
    _, back = round_trip(solved, fmt)
    (again,) = back.branches
    assert (again["pf"], again["qf"], again["pt"], again["qt"]) == (84.1, 2.5, -83.25, 1.5)
    unsolved = KM._parse_memory(BOUNDARY.format(state="").encode(), "case.xiidm")
    assert unsolved.as_balanced_network().branches[0]["pf"] is None


NODE_BREAKER = TESTDATA / "psse-nodebreaker"


@pytest.mark.skipif(not NODE_BREAKER.is_dir(), reason="no node-breaker PSS/E test data")
@pytest.mark.parametrize("fmt", ["xiidm", "jiidm"])
@pytest.mark.parametrize("name", ["twoSubstations_rev35.raw", "IEEE_14_bus_nodeBreaker_rev35.raw"])
def test_node_breaker_bus_voltages_survive(name, fmt):
    """Written as the levels' calculated buses (before: 4 of 5 angles and
    magnitudes of twoSubstations came back as 1 pu and 0)."""
    source = KM._parse_path(str(NODE_BREAKER / name)).as_balanced_network()
    _, back = round_trip(KM._parse_path(str(NODE_BREAKER / name)), fmt)
    want = sorted((round(b["base_kv"], 6), round(b["vm"], 9), round(b["va"], 9)) for b in source.buses)
    got = sorted((round(b["base_kv"], 6), round(b["vm"], 9), round(b["va"], 9)) for b in back.buses)
    assert got == want


SLACK_AT_LINE = """<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" xmlns:slt="http://www.powsybl.org/schema/iidm/ext/slack_terminal/1_5" id="n" caseDate="2018-01-01T11:00:00.000+01:00" forecastDistance="0" sourceFormat="test" minimumValidationLevel="STEADY_STATE_HYPOTHESIS">
<iidm:substation id="S"><iidm:voltageLevel id="A" nominalV="400.0" topologyKind="BUS_BREAKER">
<iidm:busBreakerTopology><iidm:bus id="BA"/></iidm:busBreakerTopology>
<iidm:generator id="G" energySource="OTHER" minP="0" maxP="100" voltageRegulatorOn="true" targetP="10" targetV="400" targetQ="0" bus="BA" connectableBus="BA"><iidm:minMaxReactiveLimits minQ="-Infinity" maxQ="Infinity"/></iidm:generator>
<iidm:load id="L" loadType="UNDEFINED" p0="10" q0="0" bus="BA" connectableBus="BA"/>
</iidm:voltageLevel><iidm:voltageLevel id="B" nominalV="400.0" topologyKind="BUS_BREAKER">
<iidm:busBreakerTopology><iidm:bus id="BB"/></iidm:busBreakerTopology>
</iidm:voltageLevel></iidm:substation>
<iidm:line id="AB" r="1" x="10" g1="0" b1="0" g2="0" b2="0" bus1="BA" connectableBus1="BA" voltageLevelId1="A" bus2="BB" connectableBus2="BB" voltageLevelId2="B"/>
<iidm:extension id="B"><slt:slackTerminal id="AB" side="TWO"/></iidm:extension>
</iidm:network>
"""


@pytest.mark.parametrize("fmt", ["xiidm", "jiidm"])
def test_slack_at_a_bus_of_lines_and_unbounded_reactive_limits(fmt):
    # A load flow's slack at a bus of lines only (pypowsybl names a line's
    # end there), and a unit without reactive limits, which IIDM writes as
    # -Infinity and Infinity (bare tokens in JIIDM). Before, the limits were
    # refused and the slack was not written, so the reread made the unit's
    # bus the reference with no note.
    module = KM._parse_memory(SLACK_AT_LINE.encode(), "case.xiidm")
    net = module.as_balanced_network()
    assert [b["kind"] for b in net.buses] == ["PV", "REF"]
    assert (net.generators[0]["qmin"], net.generators[0]["qmax"]) == (-float("inf"), float("inf"))
    out, back = round_trip(module, fmt)
    assert [b["kind"] for b in back.buses] == ["PV", "REF"]
    if fmt == "jiidm":
        data = out["artifacts"][0]["data"]
        text = data.decode() if isinstance(data, bytes) else data
        # Written as the largest finite numbers (with a note).
        text, n = re.subn(r'("minQ" : -|"maxQ" : )1797\d+', lambda m: m.group(1) + "Infinity", text)
        assert n == 2
        again = KM._parse_memory(text.encode(), "case.jiidm").as_balanced_network()
        assert (again.generators[0]["qmin"], again.generators[0]["qmax"]) == (
            -float("inf"), float("inf"))
