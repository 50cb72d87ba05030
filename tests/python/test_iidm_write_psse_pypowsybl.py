"""XIIDM written from pypowsybl's own PSS/E saves of public CGMES sets: a VSC
converter station and a line end on one node of a node-breaker substation
are each written on a node of their own, and a transformer between a
substation's level and a bus that no level holds keeps its ratio, the bus's
derived level written in the transformer's substation; the RAWX save's
converter rows, which name the other converter's bus as well, read as the
.raw save's. pypowsybl loads each rewrite and sees the network it read from
the save (when installed)."""

import pytest

from kelvane import _kelvane as k
from shared_data import TESTDATA

pn = pytest.importorskip("pypowsybl.network")

import powsybl_referee as referee  # noqa: E402

KM = k._KvnModule
HVDC = TESTDATA / "cgmes-more" / "v2.4.15-smallgrid-hvdc"
BE = TESTDATA / "cgmes" / "v3.0-microgrid-be"


def _psse_save(folder, target, rawx):
    if not folder.exists():
        pytest.skip("shared test data absent")
    source = pn.load(str(referee.pypowsybl_input(folder, target.parent)))
    source.save(str(target), format="PSS/E",
                parameters={"psse.export.raw-format": "false" if rawx else "true"})
    return target


def _agrees(rec):
    w = rec["writes"]["xiidm"]
    assert "write_error" not in w and "refused" not in w, w
    assert not w.get("count_diff"), w["count_diff"]
    assert w["agree"] == w["compared"], w.get("worst")
    return w


@pytest.mark.parametrize("rawx", [False, True])
def test_converter_and_line_end_on_one_node(rawx, tmp_path):
    # The RAWX save names each converter's row twice, with the other
    # converter's bus as jbus.
    save = _psse_save(HVDC, tmp_path / ("hvdc.rawx" if rawx else "hvdc.raw"), rawx=rawx)
    # pypowsybl's own reading of its save does not solve: the values it
    # reads are compared, not a load flow.
    rec = referee.survey("hvdc", save, tmp_path, formats=("xiidm",), solved=False)
    assert "read_error" not in rec, rec["read_error"]
    w = _agrees(rec)
    assert w["counts"]["hvdc"] == 2 and w["counts"]["lines"] == rec["ref"]["counts"]["lines"]


def test_transformer_to_an_unheld_bus_keeps_its_ratio(tmp_path):
    rawx = _psse_save(BE, tmp_path / "be.rawx", rawx=True)
    module = KM._parse_path(str(rawx))
    out = module._copy().sever_source()._emit_memory("xiidm")
    notes = [str(d) for d in out["diagnostics"]]
    assert not [n for n in notes if "emitted as a line" in n], notes
    assert any("`kelvane-vl-8` in `1`" in n for n in notes), notes
    rec = referee.survey("be", rawx, tmp_path, formats=("xiidm",))
    w = _agrees(rec)
    assert w["counts"]["2wt"] == rec["ref"]["counts"]["2wt"]
    assert w["solved"] and w["dv"] <= 1e-4 and w["dtheta"] <= 0.01, (w.get("dv"), w.get("dtheta"))
