"""pandapower JSON and PyPSA CSV folders: public cases in, documents and
folders out, checked against the tools themselves when they are installed."""

import os
import pathlib

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule
DATA = pathlib.Path(os.environ.get(
    "KELVANE_TESTDATA",
    pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "testdata"))
PP_CASES = sorted((DATA / "pandapower-json").glob("*.json"))
PYPSA_DIRS = sorted(p for p in (DATA / "pypsa-csv").glob("*") if p.is_dir())


def counts(net):
    return (len(net.buses), len(net.branches), len(net.generators), len(net.loads))


@pytest.mark.skipif(not PP_CASES, reason="no pandapower cases")
@pytest.mark.parametrize("path", PP_CASES, ids=lambda p: p.name)
def test_pandapower_case_round_trip(path, tmp_path):
    module = KM._parse_path(str(path))
    net = module.as_balanced_network()
    assert len(net.buses) > 0
    out = tmp_path / "out.json"
    module._copy().sever_source()._emit_path("pandapower-json", str(out))
    back = KM._parse_path(str(out)).as_balanced_network()
    assert counts(back) == counts(net)
    assert [b["id"] for b in back.buses] == [b["id"] for b in net.buses]
    pp = pytest.importorskip("pandapower")
    # Loaded with the package's own format upgrade, as users load it.
    theirs = pp.from_json(str(out))
    assert len(theirs.bus) == len(net.buses)
    assert len(theirs.line) + len(theirs.trafo) == len(net.branches)
    assert len(theirs.gen) + len(theirs.ext_grid) >= len(net.generators) - len(theirs.sgen)


def test_pandapower_zip_loads_survive_the_package(tmp_path):
    pp = pytest.importorskip("pandapower")
    import pandapower.networks as pn
    net = pn.example_simple()
    net.load.loc[:, "const_z_p_percent"] = 20.0
    net.load.loc[:, "const_i_p_percent"] = 30.0
    net.load.loc[:, "const_z_q_percent"] = 50.0
    net.load.loc[:, "const_i_q_percent"] = 0.0
    src = tmp_path / "in.json"
    pp.to_json(net, str(src))
    out = tmp_path / "out.json"
    KM._parse_path(str(src))._copy().sever_source()._emit_path("pandapower-json", str(out))
    theirs = pp.from_json(str(out))
    assert len(theirs.bus) == len(net.bus)
    row = theirs.load.iloc[0]
    assert (row.const_z_p_percent, row.const_i_p_percent) == pytest.approx((20.0, 30.0))
    assert (row.const_z_q_percent, row.const_i_q_percent) == pytest.approx((50.0, 0.0))
    assert row.p_mw * row.scaling == pytest.approx(net.load.p_mw.iloc[0] * net.load.scaling.iloc[0])


@pytest.mark.skipif(not PYPSA_DIRS, reason="no PyPSA folders")
@pytest.mark.parametrize("path", PYPSA_DIRS, ids=lambda p: p.name)
def test_pypsa_folder_reads_and_writes(path, tmp_path):
    module = KM._parse_path(str(path))
    assert "TimeSeries" in repr(module) or len(module.as_balanced_network().buses) > 0
    out = tmp_path / "out"
    # A one-snapshot static copy of the folder for the static road.
    one = tmp_path / "static"
    one.mkdir()
    for f in ("network.csv", "buses.csv", "generators.csv", "loads.csv", "lines.csv"):
        if (path / f).exists():
            (one / f).write_bytes((path / f).read_bytes())
    net_module = KM._parse_path(str(one))
    net = net_module.as_balanced_network()
    net_module._copy().sever_source()._emit_path("pypsa-csv", str(out))
    back = KM._parse_path(str(out)).as_balanced_network()
    assert counts(back) == counts(net)
    pypsa = pytest.importorskip("pypsa")
    theirs = pypsa.Network(str(out))
    assert len(theirs.buses) == len(net.buses)
    assert len(theirs.lines) + len(theirs.transformers) == len(net.branches)
    assert len(theirs.generators) == len(net.generators)
