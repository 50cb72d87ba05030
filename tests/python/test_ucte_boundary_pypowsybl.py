"""UCTE X-nodes beside pypowsybl: an X-node at the end of one line is a
boundary line and one between two lines a tie line, so the XIIDM and JIIDM
written from a UCTE case show pypowsybl the boundary lines and tie lines it
reads from the case itself (when pypowsybl is installed)."""

import pytest

from kelvane import _kelvane as k
from shared_data import TESTDATA

pn = pytest.importorskip("pypowsybl.network")

KM = k._KvnModule
COLUMNS = ["r", "x", "g", "b", "p0", "q0", "pairing_key", "connected"]


def _view(net):
    lines = net.get_boundary_lines()[COLUMNS].sort_index()
    ties = sorted((r.boundary_line1_id, r.boundary_line2_id)
                  for _, r in net.get_tie_lines().iterrows())
    counts = {"lines": len(net.get_lines()), "loads": len(net.get_loads()),
              "buses": len(net.get_buses())}
    return lines, ties, counts


@pytest.mark.parametrize("fmt", ["xiidm", "jiidm"])
@pytest.mark.parametrize("name", ["expectedExport.uct", "frTestGridForMerging.uct"])
def test_x_nodes_are_the_boundary_and_tie_lines_pypowsybl_reads(name, fmt, tmp_path):
    source = TESTDATA / "ucte" / name
    if not source.exists():
        pytest.skip("UCTE sample not present")
    lines, ties, counts = _view(pn.load(str(source)))
    assert len(lines) > 0
    out = KM._parse_path(str(source))._copy().sever_source()._emit_memory(fmt)
    data = out["artifacts"][0]["data"]
    path = tmp_path / f"out.{fmt}"
    path.write_text(data if isinstance(data, str) else data.decode())
    got_lines, got_ties, got_counts = _view(pn.load(str(path)))
    assert list(got_lines.index) == list(lines.index)
    for column in COLUMNS:
        if column in ("pairing_key", "connected"):
            assert list(got_lines[column]) == list(lines[column]), column
        else:
            assert list(got_lines[column]) == pytest.approx(list(lines[column]), rel=1e-9,
                                                            abs=1e-12), column
    assert got_ties == ties
    assert got_counts == counts
