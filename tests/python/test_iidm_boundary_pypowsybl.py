"""IIDM boundary lines with a generation part and paired boundary lines (tie
lines) beside pypowsybl: a network built and saved by pypowsybl reads and
writes back as XIIDM and JIIDM to the network pypowsybl reads (when
pypowsybl is installed)."""

import re

import pytest

from kelvane import _kelvane as k

pd = pytest.importorskip("pandas")
pn = pytest.importorskip("pypowsybl.network")

import powsybl_referee as referee  # noqa: E402

KM = k._KvnModule
GOAL_V, GOAL_DEG = 1e-4, 0.01
GENERATION = {"min_p": -100.0, "max_p": 200.0, "target_p": 60.0, "target_q": 5.0,
              "target_v": 395.0, "voltage_regulator_on": True}


def _fixture(path, version):
    """pypowsybl's eurostag tutorial network with three boundary lines at its
    380 kV buses: DLGEN with a generation part (reactive limits -40/50 MVAr,
    stated in the file: pypowsybl's API sets none), and DLA/DLB paired by a
    tie line TLAB. Saved by pypowsybl as XIIDM `version` (1.10 writes
    danglingLine/danglingLineId1, 1.17 boundaryLine/boundaryLineId1)."""
    net = pn.create_eurostag_tutorial_example1_network()
    net.create_boundary_lines(
        id=["DLGEN", "DLA", "DLB"], voltage_level_id=["VLHV1", "VLHV1", "VLHV2"],
        bus_id=["NHV1", "NHV1", "NHV2"], p0=[20.0, 5.0, -3.0], q0=[4.0, 1.0, 2.0],
        r=[1.5, 0.8, 0.7], x=[15.0, 9.0, 8.0], g=[0.0, 1e-6, 0.0], b=[1e-5, 2e-5, 3e-5],
        pairing_key=["XGEN", "XAB", "XAB"],
        generation_df=pd.DataFrame([{"id": "DLGEN", **GENERATION}]).set_index("id"))
    net.create_tie_lines(id="TLAB", boundary_line1_id="DLA", boundary_line2_id="DLB")
    net.save(str(path), format="XIIDM", parameters={"iidm.export.xml.version": version})
    text = path.read_text()
    text, n = re.subn(r'(id="DLGEN"[^>]*>\s*<iidm:minMaxReactiveLimits) minQ="[^"]*" maxQ="[^"]*"',
                      r'\1 minQ="-40.0" maxQ="50.0"', text)
    assert n == 1
    path.write_text(text)
    return path


def _boundary_view(net):
    """pypowsybl's boundary lines, their generation parts with reactive
    limits, and its tie lines."""
    lines = net.get_boundary_lines()[["r", "x", "g", "b", "p0", "q0", "pairing_key", "tie_line_id"]]
    gen = net.get_boundary_lines_generation()
    return lines.sort_index(), gen.sort_index(), sorted(
        (i, r.boundary_line1_id, r.boundary_line2_id) for i, r in net.get_tie_lines().iterrows())


@pytest.mark.parametrize("version", ["1.10", "1.17"])
def test_boundary_generation_and_tie_lines_write_back_as_pypowsybl_reads(version, tmp_path):
    source = _fixture(tmp_path / "boundary.xiidm", version)
    ref = pn.load(str(source))
    lines, gen, ties = _boundary_view(ref)
    assert len(gen) == 1 and ties == [("TLAB", "DLA", "DLB")]
    module = KM._parse_path(str(source))
    rec = referee.survey("boundary", source, tmp_path, formats=("xiidm", "jiidm"))
    for fmt in ("xiidm", "jiidm"):
        w = rec["writes"][fmt]
        assert "write_error" not in w and "refused" not in w, w
        assert w["read_back"] is True, (fmt, w["read_back"])
        assert not referee.compare_counts(rec["ref"], {"counts": w["counts"]}), fmt
        assert not w["worst"], (fmt, w["worst"][:3])
        written = referee.write_with_kelvane(module, fmt, tmp_path / f"written-{fmt}")
        got = pn.load(str(written))
        got_lines, got_gen, got_ties = _boundary_view(got)
        pd.testing.assert_frame_equal(got_lines, lines)
        pd.testing.assert_frame_equal(got_gen, gen)
        assert got_ties == ties
        # Kelvane reads its own output back to the same boundary records,
        # the generation part's reactive limits included.
        back = KM._parse_path(str(written)).as_balanced_network().detailed_connectivity
        before = module.as_balanced_network().detailed_connectivity
        assert back["boundary_lines"] == before["boundary_lines"]
        limits = next(b for b in back["boundary_lines"] if b["component"]["local_id"] == "DLGEN")
        assert limits["generation"]["reactive_limits"]["limits"]["minimum_reactive_power_mvar"] == -40.0
    assert rec["writes"]["xiidm"]["dv"] <= GOAL_V and rec["writes"]["xiidm"]["dtheta"] <= GOAL_DEG


def test_merged_models_boundary_nodes_are_tie_lines(tmp_path):
    """The assembled MicroGrid (BE and NL models on one boundary set): each
    of its five boundary nodes joins a line of each model and holds their two
    cancelling equivalent injections. Written as XIIDM and JIIDM they are the
    five tie lines pypowsybl reads from the source, each half with its own
    model's injection as p0, and the rewrite solves as the source (before:
    ordinary lines through derived buses, 4.9e-2 pu and 0.162 degrees off)."""
    folder = referee.TESTDATA / "cgmes-more" / "v2.4.15-microgrid-assembled"
    if not folder.is_dir():
        pytest.skip("test case not present")
    ref = pn.load(str(referee.pypowsybl_input(folder, tmp_path)))
    ref_lines = ref.get_boundary_lines()[["r", "x", "g", "b", "p0", "q0"]].sort_index()
    rec = referee.survey("assembled", folder, tmp_path, formats=("xiidm", "jiidm"))
    module = KM._parse_path(str(folder))
    for fmt in ("xiidm", "jiidm"):
        w = rec["writes"][fmt]
        assert "refused" not in w and referee.reads_back(rec, w), (fmt, w.get("read_back"))
        got = pn.load(str(referee.write_with_kelvane(module, fmt, tmp_path / f"mg-{fmt}")))
        assert len(got.get_tie_lines()) == len(ref.get_tie_lines()) == 5
        lines = got.get_boundary_lines()[["r", "x", "g", "b", "p0", "q0"]].sort_index()
        pd.testing.assert_frame_equal(lines, ref_lines, rtol=1e-6, atol=1e-9)
    assert rec["writes"]["xiidm"]["dv"] <= GOAL_V and rec["writes"]["xiidm"]["dtheta"] <= GOAL_DEG


def test_boundary_line_of_a_node_breaker_level_is_one_in_cgmes(tmp_path):
    """A boundary line of a node-breaker level with no pairing (pypowsybl's
    four-substation network cut around S1VL2, the lines at the edge kept as
    boundary lines) is written to CGMES as its line to a boundary point with
    its injection there, as it is for a bus-breaker level; pypowsybl reads
    that boundary line back (before: a line to a bus of its own with a load,
    1 boundary line read as 0)."""
    lf = pytest.importorskip("pypowsybl.loadflow")
    net = pn.create_four_substations_node_breaker_network()
    lf.run_ac(net)
    net.reduce_by_ids_and_depths([("S1VL2", 1)], with_boundary_lines=True)
    source = tmp_path / "cut.xiidm"
    net.save(str(source), format="XIIDM")
    ref = pn.load(str(source))
    assert len(ref.get_boundary_lines()) >= 1
    notes = []
    got = pn.load(str(referee.write_with_kelvane(KM._parse_path(str(source)), "cgmes",
                                                 tmp_path / "cut", notes)))
    cols = ["r", "x", "p0", "q0"]
    # pypowsybl names a CGMES boundary line by its mRID.
    pd.testing.assert_frame_equal(
        got.get_boundary_lines()[cols].reset_index(drop=True),
        ref.get_boundary_lines()[cols].reset_index(drop=True), rtol=1e-6, atol=1e-9)
    assert len(got.get_lines()) == len(ref.get_lines())
    assert not any("does not emit EQBD" in m for _, m in notes)
    # The bus at the line's open end (its level's 0.975-1.1 pu band) is a
    # boundary point, in no voltage level: the write names the band it drops.
    assert any(code == "EMIT.CGMES.FIELD_DROPPED" and m.startswith("1 bus(es): `vmax, vmin`")
               and "boundary point" in m for code, m in notes)
