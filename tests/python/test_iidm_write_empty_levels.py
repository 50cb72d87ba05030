"""Voltage levels without buses through the IIDM writers: a network of
empty node-breaker levels only (PowSyBl's geographicalTags.xml: two
substations, no bus) is written and read back, where every writer refused
it as "a network of DC equipment only"; and a bus-breaker level that holds
no bus (a CGMES level of no node) is written as a node-breaker level of no
node, where the written empty bus-breaker topology was refused on reading."""

import json

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule

NO_BUSES = b"""<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" id="geo" caseDate="2020-01-01T00:00:00.000+01:00" forecastDistance="0" sourceFormat="test" minimumValidationLevel="STEADY_STATE_HYPOTHESIS">
<iidm:substation id="S1" country="FR"><iidm:voltageLevel id="VL1" nominalV="400.0" topologyKind="NODE_BREAKER"><iidm:nodeBreakerTopology/></iidm:voltageLevel></iidm:substation>
<iidm:substation id="S2" country="FR"/>
</iidm:network>
"""

WITH_BUSES = b"""<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" id="one" caseDate="2020-01-01T00:00:00.000+01:00" forecastDistance="0" sourceFormat="test" minimumValidationLevel="STEADY_STATE_HYPOTHESIS">
<iidm:substation id="S1" country="FR">
<iidm:voltageLevel id="VL1" nominalV="400.0" topologyKind="BUS_BREAKER"><iidm:busBreakerTopology><iidm:bus id="B1"/></iidm:busBreakerTopology>
<iidm:generator id="G" energySource="OTHER" minP="0" maxP="100" voltageRegulatorOn="true" targetP="10" targetV="400" targetQ="0" bus="B1" connectableBus="B1"><iidm:minMaxReactiveLimits minQ="-99" maxQ="99"/></iidm:generator>
<iidm:load id="L" loadType="UNDEFINED" p0="10" q0="1" bus="B1" connectableBus="B1"/>
</iidm:voltageLevel>
<iidm:voltageLevel id="VL2" nominalV="225.0" topologyKind="NODE_BREAKER"><iidm:nodeBreakerTopology/></iidm:voltageLevel>
</iidm:substation>
</iidm:network>
"""


def emitted(module, fmt):
    out = module._copy().sever_source()._emit_memory(fmt)
    data = out["artifacts"][0]["data"]
    return (data if isinstance(data, bytes) else data.encode()), out["diagnostics"]


@pytest.mark.parametrize("fmt", ["xiidm", "jiidm"])
def test_levels_without_buses_are_written_and_read_back(fmt, tmp_path):
    source = KM._parse_memory(NO_BUSES, "case.xiidm")
    data, _ = emitted(source, fmt)
    back = KM._parse_memory(data, f"case.{fmt}")
    assert back.as_balanced_network().buses == []
    assert b"VL1" in data and b"S2" in data
    pn = pytest.importorskip("pypowsybl.network")
    path = tmp_path / f"case.{fmt}"
    path.write_bytes(data)
    assert list(pn.load(str(path)).get_voltage_levels().index) == ["VL1"]


def test_other_writers_refuse_levels_without_buses_as_such():
    source = KM._parse_memory(NO_BUSES, "case.xiidm")
    with pytest.raises(Exception) as info:
        source._copy().sever_source()._emit_memory("matpower")
    assert "cannot carry a network of voltage levels without buses" in str(info.value)


def bus_breaker_without_buses():
    """WITH_BUSES with its empty level held as a bus-breaker one."""
    module = KM._parse_memory(WITH_BUSES, "case.xiidm")
    doc = json.loads(module._serialize_memory()["artifacts"][0]["data"])
    levels = doc["value"]["data"]["detailed_connectivity"]["voltage_levels"]
    level = next(v for v in levels if v["component"]["local_id"] == "VL2")
    assert level["topology_kind"] == "node_breaker"
    level["topology_kind"] = "bus_breaker"
    return KM._deserialize_memory(json.dumps(doc).encode())


@pytest.mark.parametrize("fmt", ["xiidm", "jiidm"])
def test_bus_breaker_level_of_no_bus_is_written_without_a_topology_to_refuse(fmt):
    data, notes = emitted(bus_breaker_without_buses(), fmt)
    back = KM._parse_memory(data, f"case.{fmt}").as_balanced_network()
    assert len(back.buses) == 1 and len(back.generators) == 1
    named = [d for d in notes if "hold no bus" in d.message]
    assert [d.code for d in named] == [f"EMIT.{fmt.upper()}.VALUE_SUBSTITUTED"]
    assert "`VL2`" in named[0].message
