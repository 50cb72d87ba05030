import json

import pytest


@pytest.fixture
def feeder(testing):
    return testing("multiconductor_feeder", 3).as_multiconductor_network()


def test_scalars_counts_and_repr(feeder):
    assert feeder.name() == "synthetic"
    assert feeder.source_format() == "dss"
    assert feeder.base_frequency() == 60.0
    counts = {
        "n_buses": 4, "n_line_codes": 1, "n_lines": 3, "n_switches": 0,
        "n_transformers": 0, "n_loads": 3, "n_generators": 0, "n_ibrs": 0,
        "n_control_profiles": 0, "n_shunts": 0, "n_capacitors": 0,
        "n_voltage_sources": 1, "n_untyped_objects": 0,
    }
    assert {k: getattr(feeder, k)() for k in counts} == counts
    assert repr(feeder) == (
        "MulticonductorNetwork(n_buses=4, n_lines=3, n_transformers=0, n_loads=3)"
    )


def test_graph_json(feeder):
    text = feeder.graph_json()
    assert " " not in text
    graph = json.loads(text)
    assert list(graph) == ["buses", "edges"]
    src = graph["buses"][0]
    assert list(src) == [
        "id", "terminals", "grounded", "xy", "load_kw", "gen_kw", "has_source",
        "terminal_attachments",
    ]
    assert src["xy"] == [0.0, 0.0]
    assert src["has_source"] is True
    assert src["terminal_attachments"]["1"] == [{"kind": "source", "id": "source"}]
    b1 = graph["buses"][1]
    assert "xy" not in b1
    assert b1["load_kw"] == 3.0
    assert graph["edges"][0] == {
        "kind": "line", "id": "l1", "from": "sourcebus", "to": "b1",
        "conductors": [["1", "1"], ["2", "2"], ["3", "3"], ["4", "4"]],
        "closed": True, "n_phases": 4,
    }
