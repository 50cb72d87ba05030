"""XIIDM and JIIDM written from a network whose substation hierarchy leaves
buses out (a PSS/E case with node-breaker data for some substations): every
line is written with both terminals, nothing at the left-out buses is
dropped, Kelvane reads the output back and pypowsybl (when installed) loads
it and solves the same state as the source."""

import pytest

from kelvane import _kelvane as k
from shared_data import TESTDATA

KM = k._KvnModule
CASE = TESTDATA / "psse-nodebreaker" / "IEEE_14_bus_nodeBreaker_rev35.raw"

pytestmark = pytest.mark.skipif(not CASE.exists(), reason="shared test data absent")


def _write(module, fmt, target):
    out = module._copy().sever_source()._emit_memory(fmt)
    data = out["artifacts"][0]["data"]
    target.write_bytes(data.encode() if isinstance(data, str) else bytes(data))
    return out["diagnostics"]


def _counts(module):
    n = module.as_balanced_network()
    return (n.n_branches, n.n_loads, n.n_generators, n.n_shunts,
            round(sum(l["p"] for l in n.loads if l["in_service"]), 6))


@pytest.mark.parametrize("fmt", ["xiidm", "jiidm"])
def test_left_out_buses_get_voltage_levels(fmt, tmp_path):
    module = KM._parse_path(str(CASE))
    target = tmp_path / f"case.{fmt}"
    notes = [str(d) for d in _write(module, fmt, target)]
    # Nothing is dropped for want of a voltage level, and no ordinary line
    # becomes a boundary line.
    assert not [n for n in notes if "no voltage level lists" in n], notes
    assert not [n for n in notes if "boundary lines" in n], notes
    derived = [n for n in notes if "derived from them" in n]
    assert len(derived) == 1 and derived[0].startswith(f"WARNING EMIT.{fmt.upper()}.VALUE_DEFAULTED"), notes
    assert _counts(KM._parse_path(str(target))) == _counts(module)


def test_pypowsybl_loads_and_solves_the_rewrite(tmp_path):
    pytest.importorskip("pypowsybl.network")
    import powsybl_referee as referee
    rec = referee.survey("nb14", CASE, tmp_path, formats=("xiidm", "jiidm"))
    for fmt in ("xiidm", "jiidm"):
        w = rec["writes"][fmt]
        assert "write_error" not in w and "refused" not in w, (fmt, w)
        assert w["counts"]["lines"] + w["counts"]["2wt"] == rec["ref"]["counts"]["lines"] + \
            rec["ref"]["counts"]["2wt"], (fmt, w["counts"], rec["ref"]["counts"])
        assert w["counts"]["loads"] == rec["ref"]["counts"]["loads"]
    w = rec["writes"]["xiidm"]
    assert w["solved"] and w["dv"] <= 1e-4 and w["dtheta"] <= 0.01, w.get("dv")


TWO = TESTDATA / "psse-nodebreaker" / "twoSubstations_rev35.raw"


@pytest.mark.parametrize("fmt", ["xiidm", "jiidm"])
def test_identities_written_are_unique(fmt, tmp_path):
    """A PSS/E substation's busbar section named like one of its voltage
    levels (`2/10`) is written under a suffixed id, with a note."""
    import re
    module = KM._parse_path(str(TWO))
    target = tmp_path / f"two.{fmt}"
    notes = [str(d) for d in _write(module, fmt, target)]
    assert any("`2/10` as `2/10-busbar`" in n for n in notes), notes
    if fmt == "xiidm":
        # Identities, not references to them nor limit group names.
        ids = re.findall(r'<iidm:(?!operationalLimitsGroup|extension|terminalRef|regulatingTerminal)'
                         r'\w+ id="([^"]*)"', target.read_text())
        assert "2/10" in ids and "2/10-busbar" in ids and len(ids) == len(set(ids))
    assert _counts(KM._parse_path(str(target))) == _counts(module)
    pn = pytest.importorskip("pypowsybl.network")
    assert len(pn.load(str(target)).get_voltage_levels()) == len(
        pn.load(str(TWO)).get_voltage_levels())
