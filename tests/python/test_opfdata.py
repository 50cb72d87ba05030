"""OPFData samples from Python: a sample reads as an AC OPF solution by name
or by content, with the reader's findings, and a bad one is a coded error."""

import json

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule


def sample(objective=34.125):
    """Three buses, one generator, load and shunt, two lines, one transformer."""
    def edges(senders, receivers, features):
        return {"senders": senders, "receivers": receivers, "features": features}

    return {
        "grid": {
            "nodes": {
                "bus": [[138, 3, 0.9, 1.1], [138, 1, 0.94, 1.06], [138, 2, 0.95, 1.05]],
                "generator": [[120, 1.2, 0.1, 2.5, 0.05, -1, 1.5, 1.05, 0.5, 20, 3]],
                "load": [[0.9, 0.3]],
                "shunt": [[0.19, 0.01]],
            },
            "edges": {
                "ac_line": edges([0, 1], [1, 2], [[-0.5, 0.5, 0.01, 0.02, 0.001, 0.01, 2, 2.5, 3],
                                                  [-1, 1, 0, 0, 0.002, 0.02, 1, 1, 1]]),
                "transformer": edges([0], [2], [[-0.5, 0.5, 0.003, 0.03, 4, 5, 6, 1.02, 0.1,
                                                 0.001, 0.002]]),
                "generator_link": {"senders": [0], "receivers": [2]},
                "load_link": {"senders": [0], "receivers": [1]},
                "shunt_link": {"senders": [0], "receivers": [1]},
            },
            "context": [[[100]]],
        },
        "solution": {
            "nodes": {"bus": [[0, 1.04], [-0.1, 1.01], [0.05, 1.02]], "generator": [[1.5, 0.2]]},
            "edges": {
                "ac_line": edges([0, 1], [1, 2], [[-0.5, -0.1, 0.51, 0.12],
                                                  [0.3, 0.02, -0.29, -0.03]]),
                "transformer": edges([0], [2], [[-0.7, -0.2, 0.71, 0.22]]),
            },
        },
        "metadata": {"objective": objective},
    }


@pytest.mark.parametrize("fmt", [None, "opfdata-json", "opfdata"])
def test_sample_reads_as_a_solution(fmt):
    data = json.dumps(sample()).encode()
    m = KM._parse_memory(data, "example_0.json") if fmt is None else \
        KM._parse_memory(data, "example_0.json", fmt)
    assert m._type_name == "kelvane.AcOpfSolution"
    assert [d.code for d in m.diagnostics] == [
        "READ.OPFDATA.RETAINED_SOURCE_ONLY", "READ.OPFDATA.VALUE_INFERRED"]


def test_objective_disagreement_is_a_finding(tmp_path):
    path = tmp_path / "example_1.json"
    path.write_text(json.dumps(sample(objective=40)))
    m = KM._parse_path(str(path))
    assert m.diagnostics[-1].message == (
        "`metadata.objective` is 40, but the solved generator dispatch and costs evaluate "
        "to 34.125")


@pytest.mark.parametrize("edit, message", [
    (lambda d: d["grid"].__setitem__("context", [[[0]]]),
     "`grid.context` baseMVA must be positive and finite, got 0"),
    (lambda d: d["grid"]["nodes"].__setitem__("bus", [[138, 3, 0.9]]),
     "invalid OPFData schema: invalid length 3, expected an array of length 4 at line 1"),
])
def test_bad_sample_is_a_coded_error(edit, message):
    doc = sample()
    edit(doc)
    with pytest.raises(k.KelvaneError) as info:
        KM._parse_memory(json.dumps(doc).encode(), "x.json", "opfdata-json")
    assert info.value.code == "PARSE.SOURCE.MALFORMED"
    assert "DeepMind OPFData JSON read error: " + message in str(info.value)


def test_solution_gives_the_network_of_the_instance_it_solved():
    m = KM._parse_memory(json.dumps(sample()).encode(), "example_0.json")
    net = m._balanced_calculation_network()
    assert type(net).__name__ == "_BalancedNetwork"
    with pytest.raises(TypeError, match="does not contain a multiconductor calculation"):
        m._multiconductor_calculation_network()
