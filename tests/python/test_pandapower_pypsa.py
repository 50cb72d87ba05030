"""pandapower JSON and PyPSA CSV folders: public cases in, documents and
folders out, checked against the tools themselves when they are installed."""

import json
import math
import warnings

import pytest

import pp_agreement as A
from kelvane import _kelvane as k

KM = k._KvnModule
DATA = A.DATA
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


# Solved-state agreement: the tools' own solvers are the referee. A subset
# that covers each conversion (static generators, external-grid angles,
# transformer magnetising, bus-bus switches, MATPOWER generators at PQ
# buses, three-winding transformers, impedances, Ward equivalents and
# unbalanced loads); bench/pandapower_pypsa_agreement.py surveys every
# network.

AC_NETWORKS = ["case9", "case30", "case118", "case24_ieee_rts", "case_illinois200",
               "example_simple", "create_cigre_network_lv", "simple_mv_open_ring_net",
               "example_multivoltage", "ieee_european_lv_asymmetric"]
DC_NETWORKS = ["case9", "case30", "case118", "case24_ieee_rts", "example_simple",
               "example_multivoltage"]
MATPOWER_CASES = ["case9", "case14", "case24_ieee_rts", "case30", "case118", "case300"]


@pytest.fixture(scope="module")
def tools():
    pp = pytest.importorskip("pandapower")
    pn = pytest.importorskip("pandapower.networks")
    A.quiet()
    return pp, pn


@pytest.mark.parametrize("name", AC_NETWORKS)
def test_pandapower_round_trip_solves_the_same(tools, name, tmp_path):
    pp, pn = tools
    row = A.pandapower_round_trip(pp, getattr(pn, name)(), tmp_path)
    if row["status"] == "original diverges":
        pytest.skip("pandapower does not solve the original")
    assert A.ac_agrees(row), row


@pytest.mark.parametrize("name", MATPOWER_CASES)
def test_matpower_case_solves_in_pandapower_as_in_matpower(tools, name, tmp_path):
    pytest.importorskip("pypower")
    path = A.DATA / "matpower" / f"{name}.m"
    if not path.exists():
        pytest.skip("no MATPOWER samples")
    row = A.matpower_to_pandapower(tools[0], path, tmp_path)
    assert A.ac_agrees(row), row


@pytest.mark.parametrize("name", DC_NETWORKS)
def test_pypsa_folder_solves_as_pandapower_dc(tools, name, tmp_path):
    pypsa = pytest.importorskip("pypsa")
    pp, pn = tools
    src = tmp_path / "original.json"
    pp.to_json(getattr(pn, name)(), str(src))
    row = A.pandapower_to_pypsa(pp, pypsa, src, tmp_path)
    assert A.dc_agrees(row), row


def test_storage_keeps_its_direction_in_pypsa(tools, tmp_path):
    # pandapower's storage p_mw is positive when charging, PyPSA's p_set
    # when discharging: CIGRE MV with all DER (two units charging 0.6 and
    # 0.2 MW) was 1.77 degrees off in PyPSA's linear flow of the rewrite.
    pypsa = pytest.importorskip("pypsa")
    pp, pn = tools
    src = tmp_path / "original.json"
    pp.to_json(pn.create_cigre_network_mv(with_der="all"), str(src))
    row = A.pandapower_to_pypsa(pp, pypsa, src, tmp_path)
    assert A.dc_agrees(row), row


def test_a_remote_voltage_set_point_solves_as_the_matpower_write(tools, tmp_path):
    # MicroGrid BE: a unit of bus 5 regulates bus 3; pandapower holds vm_pu
    # at the unit's own bus, where the remote target put it. The MATPOWER
    # writer writes the solved voltage of the unit's own bus: pandapower's
    # solution of the pandapower write and PYPOWER's of the MATPOWER write
    # were 0.019 pu apart, now 1.1e-4 (each writer names the change).
    pytest.importorskip("pypower")
    pp, _ = tools
    path = DATA / "cgmes" / "v2.4.15-microgrid-be"
    if not path.exists():
        pytest.skip("CGMES MicroGrid BE not present")
    module = KM._parse_path(str(path))
    ids = [b["id"] for b in module.as_balanced_network().buses]
    out = module._copy().sever_source()._emit_memory("pandapower-json")
    assert any(d.code.endswith("VALUE_SUBSTITUTED") and "`vg` remote set point" in d.message
               for d in out["diagnostics"])
    document = tmp_path / "case.json"
    document.write_bytes(out["artifacts"][0]["data"])
    net = pp.from_json(str(document))
    pp.runpp(net)
    module._copy().sever_source()._emit_path("matpower", str(tmp_path / "case.m"))
    vm, _ = A.pypower_solution(A.matpower_case(tmp_path / "case.m"))
    ours = dict(zip(ids, net.res_bus.vm_pu.reindex(net.bus.index)))
    # (pandapower leaves bus 12 unsolved: NaN)
    assert max(abs(ours[i] - vm[i]) for i in ids if i in vm and not math.isnan(ours[i])) < 1e-3


def test_dc_carrier_buses_stay_dc_in_pypsa_and_are_named_elsewhere(tmp_path):
    # PyPSA's ac-dc-meshed: three buses of the DC carrier and the three
    # lines between them (resistance only) came back AC, and PyPSA's linear
    # flow of the rewrite gave NaN angles; other targets wrote them as AC
    # buses unnamed (pandapower divides by their zero reactance).
    pypsa = pytest.importorskip("pypsa")
    A.quiet()
    path = DATA / "pypsa-csv" / "ac-dc-meshed"
    if not path.exists():
        pytest.skip("PyPSA ac-dc-meshed not present")
    folder = A.static_copy(path, tmp_path)
    # Power through the converters, so that the DC lines carry a flow.
    links = (folder / "links.csv").read_text().splitlines()
    (folder / "links.csv").write_text("\n".join(
        [links[0] + ",p_set"] + [row + f",{p}" for row, p in zip(links[1:], (100, -60, -40, 30))]))
    theirs, n = A._pypsa_angles(pypsa, folder)
    back, m = A._pypsa_angles(pypsa, A.convert(folder, "pypsa-csv", tmp_path / "out"))
    assert A._dc_compare(back, n, theirs) <= A.DC_TOL
    # The lines in order, the DC ones (2 to 4) by their resistance.
    flows, again = n.lines_t.p0.iloc[0].to_numpy(), m.lines_t.p0.iloc[0].to_numpy()
    assert abs(flows[2:5]).min() > 1.0 and abs(flows - again).max() < 1e-6
    out = KM._parse_path(str(folder))._copy().sever_source()._emit_memory("pandapower-json")
    notes = [d.message for d in out["diagnostics"] if "`carrier`" in d.message]
    assert len(notes) == 1 and notes[0].startswith("3 bus(es)") and "Norwich DC" in notes[0]


@pytest.mark.skipif(not PYPSA_DIRS, reason="no PyPSA folders")
@pytest.mark.parametrize("path", [
    pytest.param(p, marks=pytest.mark.xfail(
        reason="lines between DC-carrier buses state r only: pandapower's DC power flow takes "
               "a line's reactance only, and its bus_dc/line_dc grid joins the AC grid through "
               "VSC converters, which rundcpp leaves out", strict=False)) if p.name == "ac-dc-meshed" else p
    for p in PYPSA_DIRS], ids=lambda p: p.name)
def test_pypsa_sample_solves_the_same_in_pandapower(tools, path, tmp_path):
    pypsa = pytest.importorskip("pypsa")
    row = A.pypsa_to_pandapower(tools[0], pypsa, path, tmp_path)
    assert A.dc_agrees(row), row


# Networks whose trafos have no-load losses (pfe_kw) and current
# (i0_percent): pandapower's DC flow leaves a trafo's losses out but counts a
# shunt's p_mw as load, so the losses must come back as the trafo's.
LOSSY_TRAFO_NETWORKS = ["example_simple", "mv_oberrhein", "simple_mv_open_ring_net",
                        "create_kerber_dorfnetz"]


@pytest.mark.parametrize("name", LOSSY_TRAFO_NETWORKS)
def test_trafo_no_load_losses_stay_the_trafos(tools, name, tmp_path):
    pp, pn = tools
    net = getattr(pn, name)()
    assert (net.trafo.pfe_kw > 0).any()
    src = tmp_path / "original.json"
    pp.to_json(net, str(src))
    row = A.pandapower_document_round_trip(pp, src, tmp_path, dc=True)
    assert A.dc_agrees(row), row
    back = pp.from_json(str(tmp_path / "round_trip.json"))
    assert sorted(back.trafo.pfe_kw) == pytest.approx(sorted(net.trafo.pfe_kw), rel=1e-9)
    (tmp_path / "ac").mkdir()
    row = A.pandapower_document_round_trip(pp, src, tmp_path / "ac", original=net)
    assert A.ac_agrees(row), row


# Trafos whose no-load current is all reactive (pfe_kw 0): the reader's pi
# of them gives back a magnetising conductance a rounding below zero, which
# must still be the trafo's i0_percent, not two bus shunts whose p_mw
# rundcpp counts as load.
LOSSLESS_MAGNETISING_NETWORKS = ["case118", "case300", "GBreducednetwork"]


@pytest.mark.parametrize("name", LOSSLESS_MAGNETISING_NETWORKS)
def test_trafo_lossless_magnetising_stays_the_trafos(tools, name, tmp_path):
    pp, pn = tools
    net = getattr(pn, name)()
    assert ((net.trafo.pfe_kw == 0) & (net.trafo.i0_percent != 0)).any()
    src = tmp_path / "original.json"
    pp.to_json(net, str(src))
    row = A.pandapower_document_round_trip(pp, src, tmp_path, dc=True)
    assert A.dc_agrees(row), row
    back = pp.from_json(str(tmp_path / "round_trip.json"))
    assert len(back.shunt) == len(net.shunt)
    # pandapower takes the magnitude of i0_percent.
    assert sorted(back.trafo.i0_percent.abs()) == pytest.approx(
        sorted(net.trafo.i0_percent.abs()), rel=1e-9, abs=1e-12)
    assert back.trafo.pfe_kw.abs().max() < 1e-9


def test_impedance_with_unequal_end_charging_solves_the_same(tools, tmp_path):
    pp, _ = tools
    net = pp.create_empty_network(sn_mva=10)
    a, b, c = (pp.create_bus(net, 20.0) for _ in range(3))
    pp.create_ext_grid(net, a, vm_pu=1.02)
    pp.create_impedance(net, a, b, rft_pu=0.01, xft_pu=0.05, sn_mva=5,
                        gf_pu=0.0, bf_pu=0.002, gt_pu=0.001, bt_pu=0.006)
    pp.create_line_from_parameters(net, b, c, 2.0, 0.1, 0.3, 10.0, 0.4)
    pp.create_load(net, c, p_mw=3.0, q_mvar=1.0)
    row = A.pandapower_round_trip(pp, net, tmp_path)
    assert A.ac_agrees(row), row


# Three-winding transformers from formats that hold them as one unit are
# pandapower trafo3w rows, solved as the network's star model. A case whose
# magnetising susceptance is capacitive (pandapower's no-load current is
# inductive only) is noted, not solved the same.
THREE_WINDING_CASES = ["psse-raw/three_winding_test.raw", "psse-raw/three_winding_test_2.raw",
                       "psse-raw/case4_3wtf_vnom0_cw2.raw", "psse-raw/frankenstein_20.raw",
                       "cgmes/v3.0-microgrid-be"]


@pytest.mark.parametrize("case", THREE_WINDING_CASES)
def test_three_winding_transformers_solve_as_their_star_model(tools, case, tmp_path):
    path = A.DATA / case
    if not path.exists():
        pytest.skip("no sample")
    row = A.three_winding_agreement(tools[0], path, tmp_path)
    assert A.ac_agrees(row), row


def shifted_three_winding_network():
    """Shifts on every winding (only their differences reach pandapower),
    off-nominal ratios, unequal ratings and an inductive magnetising
    admittance, on a PSS/E sample."""
    import json
    path = A.DATA / "psse-raw" / "three_winding_test_2.raw"
    if not path.exists():
        pytest.skip("no sample")
    document = json.loads(KM._parse_path(str(path))._serialize_memory()["artifacts"][0]["data"])
    t = document["value"]["data"]["transformers_3w"][0]
    for w, tap, shift, rate in zip(t["windings"], (1.03, 0.97, 1.05), (10.0, -20.0, 150.0),
                                   (200.0, 80.0, 50.0)):
        w.update(tap=tap, shift=shift, rate_a=rate)
    t.update(mag_g=0.002, mag_b=-0.01)
    return KM._deserialize_memory(json.dumps(document).encode())


def test_three_winding_shifts_and_ratios_solve_as_the_star_model(tools, tmp_path):
    row = A.three_winding_agreement(tools[0], shifted_three_winding_network(), tmp_path)
    assert A.ac_agrees(row), row


def test_three_winding_stars_in_pypsa_solve_as_the_star_model_dc(tools, tmp_path):
    """A PyPSA folder has no three-winding transformer: the star model is
    written, and lpf solves it as pandapower's rundcpp does."""
    pypsa = pytest.importorskip("pypsa")
    for k, module in enumerate([shifted_three_winding_network(),
                                KM._parse_path(str(A.DATA / "psse-raw" / "three_winding_test.raw"))]):
        sub = tmp_path / str(k)
        sub.mkdir()
        row = A.three_winding_dc_agreement(tools[0], pypsa, module, sub)
        assert A.dc_agrees(row), (k, row)


def test_pypsa_admittance_matrix_is_pandapowers(tools, tmp_path):
    """Transformer charging split between both ends is written in PyPSA's
    "pi" model, so PyPSA builds the admittance matrix pandapower builds."""
    pypsa = pytest.importorskip("pypsa")
    np = pytest.importorskip("numpy")
    pp, pn = tools
    src = DATA / "pandapower-json" / "case118.json"
    if not src.exists():
        pytest.skip("no pandapower cases")
    net = pp.from_json(str(src))
    pp.runpp(net)
    A.convert(src, "pypsa-csv", tmp_path / "f")
    n = pypsa.Network()
    n.import_from_csv_folder(str(tmp_path / "f"))
    n.determine_network_topology()
    sub = n.sub_networks.obj.iloc[0]
    sub.calculate_Y()
    order = [net._pd2ppc_lookups["bus"][int(b) - 1] for b in sub.buses_o]
    theirs = net._ppc["internal"]["Ybus"].toarray()[np.ix_(order, order)]
    ours = sub.Y.toarray() / net.sn_mva  # PyPSA states per unit of 1 MVA
    assert np.abs(ours - theirs).max() < 1e-9


def _switches_solve(pp, theirs, src):
    # runpp combines the `closed` column with `&`: a float column made it raise.
    assert theirs.switch.closed.dtype == bool
    pp.runpp(theirs)
    assert theirs.converged


def _opf_columns_kept(pp, theirs, src):
    assert list(theirs.line.max_loading_percent) == list(src.line.max_loading_percent)
    assert list(theirs.trafo.max_loading_percent) == list(src.trafo.max_loading_percent)
    assert list(theirs.load.controllable) == list(src.load.controllable)


@pytest.mark.parametrize("case,check", [
    ("iidm/v1.0/fictitiousSwitchRef.xml", _switches_solve),
    ("pandapower-json/case118.json", _opf_columns_kept),
])
def test_written_document_is_what_pandapower_takes(tools, case, check, tmp_path):
    pp, _ = tools
    path = DATA / case
    if not path.exists():
        pytest.skip("sample not present")
    out = A.convert(path, "pandapower-json", tmp_path / "out.json")
    check(pp, pp.from_json(str(out)), pp.from_json(str(path)) if path.suffix == ".json" else None)


INFINITE_BASE_KV = b"""function mpc = t
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
1 3 0 0 0 0 1 1 0 Inf 1 1.1 0.9;
2 1 50 10 0 0 1 1 0 Inf 1 1.1 0.9;
];
mpc.gen = [
1 50 0 100 -100 1 100 1 100 0;
];
mpc.branch = [
1 2 0.01 0.1 0.02 100 100 100 0 0 1 -360 360;
];
"""


def test_pypsa_bus_without_a_finite_base_voltage_is_written_at_pypsas_default(tmp_path):
    # An infinite base kV was written as `inf` (which no reader takes) and
    # the line's impedance in ohms as inf: the folder states PyPSA's default
    # of 1 kV instead, the impedances on that base, and the note says so.
    module = KM._parse_memory(INFINITE_BASE_KV, "t.m")
    out = module._copy().sever_source()._emit_memory("pypsa-csv")
    notes = [d.message for d in out["diagnostics"] if d.code == "EMIT.PYPSA.VALUE_DEFAULTED"]
    assert any(m.startswith("2 bus(es): `base_kv` is not a finite number") and "(first: 1, 2)" in m
               for m in notes), notes
    for a in out["artifacts"]:
        target = tmp_path / "t" / a["name"]
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(a["data"])
    folder = target.parent
    assert "1,,1,0.9,1.1" in (folder / "buses.csv").read_text()
    back = KM._parse_path(str(folder)).as_balanced_network()
    assert [b["base_kv"] for b in back.buses] == [1.0, 1.0]
    (line,) = back.branches
    assert (line["r"], line["x"], line["b"]) == pytest.approx((0.01, 0.1, 0.02), rel=1e-12)


UNLIMITED_LINE = b"""function mpc = t
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
1 3 0 0 0 0 1 1 0 23 1 1.1 0.9;
2 1 50 10 0 0 1 1 0 23 1 1.1 0.9;
3 1 50 10 0 0 1 1 0 23 1 1.1 0.9;
];
mpc.gen = [
1 100 0 100 -100 1 100 1 200 0;
];
mpc.branch = [
1 2 0.01 0.1 0.02 3984000 0 0 0 0 1 -360 360;
2 3 0.01 0.1 0.02 100 0 0 0 0 1 -360 360;
];
"""


def test_a_line_rated_at_pandapowers_unlimited_current_is_named():
    # A rating of 99999 kA or more (23 kV, 3,984,000 MVA: a line pandapower
    # marked unlimited, through pypowsybl's CGMES) is read back by the
    # pandapower reader as unrated; the write says so, naming the line.
    module = KM._parse_memory(UNLIMITED_LINE, "t.m")
    out = module._copy().sever_source()._emit_memory("pandapower-json")
    notes = [d.message for d in out["diagnostics"] if d.code == "EMIT.PANDAPOWER.VALUE_SUBSTITUTED"]
    assert any(m.startswith("1 line rating(s) of 99999 kA or more") and "(first: 1-2)" in m
               for m in notes), notes
    data = out["artifacts"][0]["data"]
    back = KM._parse_memory(data if isinstance(data, bytes) else data.encode(), "t.json")
    assert [br["rate_a"] for br in back.as_balanced_network().branches] == [0.0, pytest.approx(100.0)]


@pytest.mark.parametrize("lines", [1, 99, 100, 101, 10_001])
def test_row_numbers_count_every_row(lines):
    # A table without ids of its own is indexed by row number; the numbers
    # are written in runs of a hundred from 100 on, so the edges of a run
    # and of a digit count are where a fault would show.
    rows = [f"{i} {3 if i == 1 else 1} 1 0 0 0 1 1 0 23 1 1.1 0.9;" for i in range(1, lines + 2)]
    branches = [f"{i} {i + 1} 0.01 0.1 0.02 100 0 0 0 0 1 -360 360;" for i in range(1, lines + 1)]
    text = "\n".join(["function mpc = t", "mpc.version = '2';", "mpc.baseMVA = 100;",
                      "mpc.bus = [", *rows, "];", "mpc.gen = [", "1 0 0 100 -100 1 100 1 200 0;",
                      "];", "mpc.branch = [", *branches, "];"]).encode()
    out = KM._parse_memory(text, "t.m")._copy().sever_source()._emit_memory("pandapower-json")
    data = out["artifacts"][0]["data"]
    doc = json.loads(data)["_object"]
    line = json.loads(doc["line"]["_object"])
    assert line["index"] == list(range(lines))
    assert [r[2:4] for r in line["data"]] == [[i, i + 1] for i in range(lines)]


def test_solved_voltages_start_at_the_first_bus_that_is_not_flat():
    # res_bus is written beside the bus rows once a bus's state is not flat;
    # the flat buses before it (a -0 angle among them) are written too.
    rows = ["1 3 0 0 0 0 1 1 -0 23 1 1.1 0.9;", "2 1 5 1 0 0 1 1 0 23 1 1.1 0.9;",
            "3 1 5 1 0 0 1 1.02 -3.5 23 1 1.1 0.9;", "4 1 5 1 0 0 1 1 0 23 1 1.1 0.9;"]
    branches = [f"{i} {i + 1} 0.01 0.1 0.02 100 0 0 0 0 1 -360 360;" for i in (1, 2, 3)]
    text = "\n".join(["function mpc = t", "mpc.version = '2';", "mpc.baseMVA = 100;",
                      "mpc.bus = [", *rows, "];", "mpc.gen = [", "1 0 0 100 -100 1 100 1 200 0;",
                      "];", "mpc.branch = [", *branches, "];"]).encode()
    out = KM._parse_memory(text, "t.m")._copy().sever_source()._emit_memory("pandapower-json")
    doc = json.loads(out["artifacts"][0]["data"])["_object"]
    res = json.loads(doc["res_bus"]["_object"])
    assert res["data"] == [[1.0, 0.0], [1.0, 0.0], [1.02, -3.5], [1.0, 0.0]]
    assert math.copysign(1.0, res["data"][0][1]) == -1.0
    assert res["index"] == json.loads(doc["bus"]["_object"])["index"]


def test_pypsa_transformers_of_a_type_and_tapped_on_bus1_read_as_pypsa_builds_them(tmp_path):
    """A transformer of a standard type, or of a type of the folder's own
    table, takes its rating, impedance, ratio (from its tap position) and
    shift from the type, a line of the folder's own type its impedance, and
    a tap on the bus1 side is a ratio there: read and written back, the
    folder gives PyPSA the admittance matrix of the source (before: the
    typed transformer's folder was refused for its s_nom of 0, and the bus1
    tap read as one on bus0)."""
    pypsa = pytest.importorskip("pypsa")
    np = pytest.importorskip("numpy")
    n = pypsa.Network()
    for name, kv in (("hv", 20.0), ("lv", 0.4), ("mv", 20.0), ("mv2", 20.0)):
        n.add("Bus", name, v_nom=kv)
    n.add("Transformer", "typed", bus0="hv", bus1="lv", type="0.4 MVA 20/0.4 kV",
          tap_position=2, num_parallel=2, model="pi")
    n.add("Transformer", "bus1_tap", bus0="hv", bus1="mv", r=0.01, x=0.1, g=0.001, b=-0.002,
          s_nom=10.0, tap_ratio=1.05, tap_side=1, phase_shift=5.0, model="pi")
    n.add("Line", "l", bus0="mv", bus1="mv2", r=0.5, x=2.0, s_nom=10.0)
    n.add("Bus", "lv2", v_nom=0.4)
    n.add("TransformerType", "own", f_nom=50.0, s_nom=0.5, v_nom_0=20.0, v_nom_1=0.4, vsc=5.0,
          vscr=1.0, pfe=1.0, i0=0.3, phase_shift=30.0, tap_side=1, tap_neutral=0, tap_min=-2,
          tap_max=2, tap_step=2.5)
    n.add("Transformer", "own_typed", bus0="mv2", bus1="lv2", type="own", tap_position=1,
          model="pi")
    n.add("LineType", "own_cable", f_nom=50.0, r_per_length=0.2, x_per_length=0.1,
          c_per_length=300.0, i_nom=0.4)
    n.add("Line", "l2", bus0="mv", bus1="mv2", type="own_cable", length=2.0, num_parallel=2)
    n.add("Generator", "g", bus="hv", control="Slack")
    n.add("Load", "d", bus="lv", p_set=0.1)
    source, back = tmp_path / "source", tmp_path / "back"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        n.export_to_csv_folder(str(source))
    module = KM._parse_path(str(source))
    module._copy().sever_source()._emit_path("pypsa-csv", str(back))

    def admittances(folder):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            m = pypsa.Network(str(folder))
            m.determine_network_topology()
            sub = m.sub_networks.obj.iloc[0]
            sub.calculate_Y()
        return list(sub.buses_o), sub.Y.toarray()

    order0, y0 = admittances(source)
    order1, y1 = admittances(back)
    assert order1 == order0 and len(order0) == 5
    assert np.abs(y1 - y0).max() < 1e-9 * np.abs(y0).max()
