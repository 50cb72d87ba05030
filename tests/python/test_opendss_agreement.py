"""OpenDSS is the referee: the circuit read here, and the circuit a rewrite
gives OpenDSS, are the circuit OpenDSS compiles from the source."""
import math

import pytest

dss = pytest.importorskip("opendssdirect")

import dss_referee as ref  # noqa: E402
from nested_approx import approx_rows  # noqa: E402

KM = ref.KM

# The feeders the suite solves, and every small script of the test data
# (the full survey, the larger feeders too, is bench/opendss_agreement.py).
FEEDERS_SOLVED = ["ieee13", "ieee34-1", "ieee34-2", "ieee37", "ieee123", "ckt7", "j1", "j1-pv"]
# Scripts left out, with the reason.
LEFT_OUT = {"ieee13_feeder": "OpenDSS cannot solve the source (its Y matrix is singular)"}
# Scripts whose own commands OpenDSS reports errors on (the circuit is made
# without what they name): line_series names a load shape it never makes.
SOURCE_ERRORS = {"line_series"}


def _solved():
    feeders = {label for label, _ in ref.FEEDERS}
    return FEEDERS_SOLVED + [label for label, _ in ref.scripts()
                             if label not in feeders and label not in LEFT_OUT]


SOLVED = _solved()

# What does not agree yet, per feeder: read kinds (the least count that
# agrees), and rewrite routes whose voltages differ (route -> bounds in pu
# with controls off and on, and the nodes the rewrite may lack).
READ_GAPS = {}
# Every dss rewrite agrees within 1e-6 pu. The conversions through pmd-json and
# bmopf-json are compared with the source less what their writers name as lost
# (the load voltage band, load models they write as constant power,
# inverter-based resources, the source and switch impedances bmopf-json has no
# place for, and the regulator and capacitor controls, which leave the
# conversion at the taps and steps the source states).
VOLTAGE_BOUNDS = {}
# Rewrites OpenDSS does not solve with controls on (its control iterations
# end without a solution): route per script.
UNSOLVED_WITH_CONTROLS = {"IEEE13_CapControl": {"dss"}}


def _scripts():
    found = dict(ref.scripts())
    return [(label, found[label]) for label in SOLVED if label in found]


SCRIPTS = _scripts()
needs_data = pytest.mark.skipif(not SCRIPTS, reason="shared OpenDSS test data absent")


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("referee")
    return {label: ref.survey(dss, label, path, tmp) for label, path in SCRIPTS}


@needs_data
@pytest.mark.parametrize("label", [s[0] for s in SCRIPTS])
def test_read_agrees_with_opendss(outcomes, label):
    o = outcomes[label]
    assert o.compiles != (label in SOURCE_ERRORS), o.errors
    gaps = READ_GAPS.get(label, {})
    for kind, tally in o.read.items():
        if kind in gaps:
            assert tally.agree >= gaps[kind], (kind, tally.text(), tally.samples)
        else:
            assert tally.agree == tally.total, (kind, tally.text(), tally.samples)


@needs_data
@pytest.mark.parametrize("label", [s[0] for s in SCRIPTS])
def test_rewrites_solve_to_the_same_voltages(outcomes, label):
    o = outcomes[label]
    assert o.rewrite_compiles, o.errors
    bounds = VOLTAGE_BOUNDS.get(label, {})
    for route in ("dss", "pmd-json", "bmopf-json"):
        for controls in (False, True):
            if controls and route in UNSOLVED_WITH_CONTROLS.get(label, ()):
                continue
            assert (route, controls) in o.dv, (route, o.errors)
            dv, missing = o.dv[(route, controls)]
            off, on, missing_nodes = bounds.get(route, (1e-6, 1e-6, 0))
            assert missing <= missing_nodes and dv <= (on if controls else off), (
                route, controls, dv, missing)


# Feeders whose lines change the phases of their codes, read and rewritten
# (dss, controls off); their conversions through the JSON formats are
# surveyed by bench/opendss_agreement.py.
PHASED = [label for label in ("ckt5", "ckt24") if label in dict(ref.scripts())]


@pytest.mark.parametrize("label", PHASED)
def test_feeders_of_rephased_lines_agree_with_opendss(tmp_path, label):
    o = ref.survey(dss, label, dict(ref.scripts())[label], tmp_path, routes=("dss",),
                   controls=(False,))
    assert o.compiles and o.rewrite_compiles, o.errors
    for kind, tally in o.read.items():
        assert tally.agree == tally.total, (kind, tally.text(), tally.samples)
    dv, missing = o.dv[("dss", False)]
    assert missing == 0 and dv <= 1e-6, dv


def _compiled(tmp_path, text):
    p = tmp_path / "case.dss"
    p.write_text(text)
    errors = ref.compile_dss(dss, p)
    assert errors == []
    return p, KM._parse_path(str(p)).as_multiconductor_network()


HEAD = "Clear\nNew Circuit.c basekv=12.47 bus1=s\n"


def test_transformer_codes_and_active_winding(tmp_path):
    _, net = _compiled(tmp_path, HEAD + (
        "New XfmrCode.ct phases=1 windings=3 kvs=[7.2 0.12 0.12] kvas=[25 25 25] "
        "%rs=[0.6 1.2 1.2] xhl=2.04 xht=2.04 xlt=1.36 %imag=0.5\n"
        "New Transformer.t1 buses=[s.1 a.1.0 a.0.2] xfmrcode=ct\n"
        "New Transformer.t2 xfmrcode=ct kvas=[50 50 50] buses=[s.2 b.1.0 b.0.2]\n"
        "New Transformer.t3 buses=[s.1 c.1.0 c.0.2] kvas=[10 10 10] xfmrcode=ct\n"
        "New Transformer.r phases=1 windings=2 buses=[s.3 d.3] kvs=[7.2 7.2] taps=[1 1]\n"
        "Transformer.r.tap=1.0125\n"
        "New Transformer.w phases=1 windings=2 buses=[s.3 e.3] kvs=[7.2 7.2] wdg=1 tap=0.98\n"
        # A rating given to one winding: both of a two-winding unit; all
        # after winding 1; only its own after another.
        "New Transformer.k2 phases=1 windings=2 buses=[s.1 f.1] kvs=[7.2 7.2] kva=5000\n"
        "New Transformer.k3 buses=[s.1 g.1.0 g.0.2] xfmrcode=ct wdg=1 kva=50 wdg=2 kva=10\n"
        "New Transformer.k4 xfmrcode=ct buses=[s.1 h.1.0 h.0.2] kva=40\n"))
    res = ref.compare_read(dss, net)
    assert res["transformers"].agree == res["transformers"].total == 8, res["transformers"]
    xf = {x["name"]: x for x in net.transformers()}
    assert [w["s_rating"] for w in xf["t1"]["windings"]] == [25000.0] * 3
    assert [w["s_rating"] for w in xf["t3"]["windings"]] == [25000.0] * 3
    assert xf["t2"]["xsc_pct"] == [2.04, 2.04, 1.36]
    assert xf["t1"]["extras"]["%imag"] == "0.5"
    assert [w["tap"] for w in xf["r"]["windings"]] == [1.0, 1.0125]
    assert [w["tap"] for w in xf["w"]["windings"]] == [0.98, 1.0]


def test_zero_reactances_as_opendss_takes_them(tmp_path):
    # A zero xhl/x12, xht or xlt is a hundred times its default in the array
    # OpenDSS solves with; a zero x13 or x23 stays zero. A three-winding unit
    # stating none has 7/30/30, whatever OpenDSS's xht reads back.
    three = "New Transformer.{} phases=3 windings=3 buses=[s b c] kvs=[12.47 4.16 0.48] {}\n"
    forms = ["xhl=5 xht=0 xlt=3", "xhl=0 xht=0 xlt=0", "x12=0 x13=0 x23=0", ""]
    _, net = _compiled(tmp_path, HEAD + "".join(three.format(f"t{i}", f) for i, f in enumerate(forms))
                       + "New Transformer.two phases=1 buses=[s.1 d.1] kvs=[7.2 7.2] x12=0\n")
    res = ref.compare_read(dss, net)
    assert res["transformers"].agree == res["transformers"].total == 5, res["transformers"]
    xs = {x["name"]: x["xsc_pct"] for x in net.transformers()}
    assert xs["t0"] == [5, 3500, 3] and xs["t1"] == [700, 3500, 3000]
    assert xs["t2"] == [700, 0, 0] and xs["t3"] == [7, 30, 30] and xs["two"] == [700]


def test_lists_longer_than_the_winding_count(tmp_path):
    # Only windings sets the count; windings after the lists starts the
    # windings afresh but keeps the buses named; a code's count holds too.
    _, net = _compiled(tmp_path, HEAD + (
        "New Transformer.a phases=3 buses=[s b c] kvs=[12.47 4.16 0.48] kvas=[500 400 300] "
        "conns=[delta wye delta] taps=[1 1.05 1.1] %rs=[1 2 3]\n"
        "New Transformer.b phases=3 buses=[s b c] kvs=[12.47 4.16 0.48] kvas=[500 400 300] windings=3\n"
        "New Transformer.c phases=3 windings=3 buses=[s b c d] kvs=[12.47 4.16 0.48 0.2]\n"
        "New Transformer.d phases=3 windings=3 buses=[s.1.2.3 b.3.2.1 c]\n~ windings=2\n~ windings=3\n"
        "New XfmrCode.ct phases=1 windings=3 kvs=[7.2 0.12 0.12]\n"
        "New Transformer.e buses=[s.1 e.1.0 e.0.2] xfmrcode=ct\n"))
    ours = {x["name"]: x for x in net.transformers()}
    assert sorted(ours) == list("abcde")
    for name, x in ours.items():
        dss.Circuit.SetActiveElement(f"Transformer.{name}")
        dss.Transformers.Name(name)
        # OpenDSS names an unconnected winding k <name>_<k>, this reader <name>_w<k>.
        buses = [b.split(".")[0].replace(f"{name}_", f"{name}_w") for b in dss.CktElement.BusNames()]
        assert [w["bus"] for w in x["windings"]] == buses, name
        theirs = []
        for k in range(dss.Transformers.NumWindings()):
            dss.Transformers.Wdg(k + 1)
            theirs.append((dss.Transformers.kV(), dss.Transformers.kVA(), bool(dss.Transformers.IsDelta()),
                           dss.Transformers.Tap(), dss.Transformers.R()))
        assert [(w["v_ref"] / 1000, w["s_rating"] / 1000, w["conn"] == "delta", w["tap"], w["r_pct"])
                for w in x["windings"]] == approx_rows(theirs), name


def test_codes_naming_codes_are_not_followed():
    text = (HEAD + "New XfmrCode.a xfmrcode=b kvas=[10 10]\nNew XfmrCode.b xfmrcode=a\n"
            "New Transformer.t buses=[s x] xfmrcode=a\n").encode()
    (t,) = KM._parse_memory(text, "case.dss").as_multiconductor_network().transformers()
    assert [w["s_rating"] for w in t["windings"]] == [10000.0, 10000.0]


def test_load_powers_as_opendss_derives_them(tmp_path):
    _, net = _compiled(tmp_path, HEAD + (
        "New Load.kva bus1=s kv=12.47 kva=100 pf=0.8\n"
        "New Load.xf bus1=s kv=12.47 kw=0.0001 pf=0.9 xfkva=50\n"
        "Load.xf.allocationfactor=0.37\n"
        "New Load.xfd bus1=s kv=12.47 pf=0.95 xfkva=40\n"
        "New Load.kwh bus1=s kv=12.47 kwh=7200 pf=0.9\n"
        "New Load.kwhc bus1=s kv=12.47 kwh=7200 kwhdays=10 cfactor=2\n"
        "New Load.back bus1=s kv=12.47 xfkva=50 kw=12 kvar=3\n"))
    res = ref.compare_read(dss, net)
    assert res["loads"].agree == res["loads"].total == 6, res["loads"].samples
    loads = {ld["name"]: sum(ld["p_nom"]) / 1000 for ld in net.loads()}
    assert math.isclose(loads["xf"], 50 * 0.37 * 0.9)
    assert math.isclose(loads["kwh"], 7200 / 720 * 4)


def test_line_impedances_as_opendss_makes_them(tmp_path):
    _, net = _compiled(tmp_path, HEAD + (
        "New Linecode.seq nphases=3 r1=0.2 x1=0.4 r0=0.5 x0=1.2 b1=3.2 b0=1.5 units=km\n"
        "New Linecode.mat nphases=3 units=kft rmatrix=[0.2 | 0.02 0.2 | 0.02 0.02 0.2] "
        "xmatrix=[0.3 | 0.25 0.3 | 0.24 0.25 0.3] cmatrix=[15 | -4 15 | -4 -4 15]\n"
        "New Linecode.one nphases=1 rmatrix=[1.3] xmatrix=[1.3] units=mi\n"
        "New Line.b bus1=s bus2=a linecode=seq length=2\n"
        "New Line.over bus1=a bus2=d linecode=mat rmatrix=[0.1 | 0.01 0.1 | 0.01 0.01 0.1] "
        "length=0.2\n"
        "New Line.before bus1=a bus2=e rmatrix=[0.1 | 0.01 0.1 | 0.01 0.01 0.1] linecode=mat "
        "length=0.2\n"
        "New Line.default1 bus1=a.1 bus2=f.1 linecode=one length=300 units=ft\n"
        "New Line.full phases=1 bus1=a bus2=g linecode=seq length=1\n"
        # Given at another frequency: OpenDSS's earth-return terms.
        "New Linecode.f50 nphases=3 basefreq=50 units=km rg=0.05 xg=0.2 rho=50 "
        "rmatrix=[0.1 | 0.02 0.1 | 0.02 0.02 0.1] xmatrix=[0.3 | 0.1 0.3 | 0.1 0.1 0.3] "
        "cmatrix=[10 | 0 10 | 0 0 10]\n"
        "New Line.at50 bus1=a bus2=h linecode=f50 length=2000 units=m\n"
        "New Line.own50 bus1=a bus2=i r1=0.1 x1=0.3 r0=0.3 x0=0.9 basefreq=50 length=2\n"
        # One phase: a line takes the positive sequence for what it does not
        # state, and so does a code stating nothing.
        "New Line.one bus1=a.1 bus2=j.1 phases=1 length=2\n"
        "New Line.onemat bus1=a.2 bus2=k.2 phases=1 rmatrix=[0.3] xmatrix=[0.5] length=1\n"
        "New Linecode.bare nphases=1\n"
        "New Line.onebare bus1=a.3 bus2=l.3 phases=1 linecode=bare length=1\n"
        "Calcv\n"))  # builds the elements' admittances
    res = ref.compare_read(dss, net)
    assert res["lines"].agree == res["lines"].total == 10, res["lines"].samples
    lines = {ln["name"]: ln for ln in net.lines()}
    assert lines["over"]["linecode"] == "_line_over" and lines["before"]["linecode"] == "mat"
    # A line of one phase on a three-phase code takes the code's conductors.
    assert lines["full"]["terminal_map_from"] == ["1", "2", "3"]


def test_lines_of_other_phases_than_their_code(tmp_path):
    # Phases after a code held by sequence values give the line matrices of
    # its own phases from them; after a code of matrices OpenDSS refuses the
    # change and the line keeps the code's conductors. The rewrite solves
    # the same.
    text = HEAD + (
        "New Linecode.seq nphases=3 r1=0.2 x1=0.4 r0=0.5 x0=1.2 c1=10 c0=4 units=km\n"
        # A code of one phase holds its zero sequence as its positive one.
        "New Linecode.one nphases=1 r1=1.59 x1=0.57 r0=1.0 x0=0.9 c1=185 c0=100 units=mi\n"
        "New Linecode.mat nphases=3 units=km rmatrix=[0.3|0.1 0.31|0.11 0.12 0.32] "
        "xmatrix=[0.9|0.4 0.91|0.41 0.42 0.92]\n"
        "New Line.s1 bus1=s.1 bus2=a.1 linecode=seq phases=1 length=1 units=km\n"
        "New Line.s2 bus1=s.1.2 bus2=b.1.2 linecode=seq phases=2 length=0.5\n"
        "New Line.s1b bus1=s.2 bus2=c.2 linecode=seq length=2\n~ phases=1\n"
        "New Line.o2 bus1=s.1.2 bus2=d.1.2 linecode=one phases=2 length=300 units=ft\n"
        "New Line.m bus1=s bus2=e linecode=mat phases=1 length=1\n"
        "New Load.a bus1=a.1 phases=1 kv=7.2 kw=100\n"
        "New Load.d bus1=d.1.2 phases=1 kv=12.47 kw=100\nCalcv\n")
    source, script, _ = _rewrite(tmp_path, text)
    errors = ref.compile_dss(dss, source)
    assert len(errors) == 1 and "Illegal change of number of phases" in errors[0], errors
    module = KM._parse_path(str(source))
    net = module.as_multiconductor_network()
    lines = ref.compare_read(dss, net)["lines"]
    assert lines.agree == lines.total == 5, lines.samples
    ours = {ln["name"]: ln for ln in net.lines()}
    assert ours["s1"]["linecode"] == ours["s1b"]["linecode"] == "_line_s1"
    assert len(ours["m"]["terminal_map_from"]) == 3
    assert [d.message for d in module.diagnostics if "refused by OpenDSS" in d.message] == [
        "line m: `phases=1` after line code `mat` of 3 conductors given by matrices is refused "
        "by OpenDSS (illegal change of number of phases); the line keeps the code's 3"]
    _, a = ref.node_voltages(dss, False)
    assert ref.compile_dss(dss, script) == []
    _, b = ref.node_voltages(dss, False)
    assert ref.voltage_difference(a, b) == (pytest.approx(0, abs=1e-9), 0)


GEOMETRY = (
    "New WireData.acsr Rdc=0.035 Runits=kft GMRac=0.3732 GMRunits=in Diam=0.927 Radunits=in "
    "Normamps=730\n"
    "New WireData.nt Rac=0.3 Runits=km Radius=0.5 Radunits=cm\n"
    "New WireData.cu Rac=0.607 Runits=mi GMRac=0.13356 GMRunits=in Diam=0.368 Radunits=in\n"
    "New CNData.cn Rac=0.41 Runits=mi GMRac=0.2052 GMRunits=in Diam=0.567 Radunits=in "
    "EpsR=2.3 InsLayer=0.22 DiaIns=1.06 DiaCable=1.29 k=13 DiaStrand=0.0641 GmrStrand=0.02496 "
    "Rstrand=14.8722\n"
    "New TSData.ts Rac=0.97 Runits=mi GMRac=0.1332 GMRunits=in Diam=0.368 Radunits=in EpsR=2.3 "
    "InsLayer=0.22 DiaIns=0.82 DiaCable=1.06 DiaShield=0.88 TapeLayer=0.005 TapeLap=20\n"
    "New LineSpacing.s4 nconds=4 nphases=3 units=ft x=[-4 -1 3 0] h=[28 28 28 24]\n"
    "New LineSpacing.s3 nconds=3 nphases=2 units=ft x=[-4 3 0] h=[28 28 24]\n"
    "New LineSpacing.s2 nconds=2 nphases=1 units=m x=[0.2 0] h=[9 7.5]\n"
    "New LineSpacing.u4 nconds=4 nphases=3 units=ft x=[-0.5 0 0.5 1] h=[-4 -4 -4 -4]\n"
    # Positions made active by cond; one without units takes the last stated.
    "New LineGeometry.oh nconds=4 nphases=3 reduce=y\n"
    "~ cond=1 wire=acsr x=-1.2 h=8.5 units=m cond=2 wire=acsr x=0 h=8.5\n"
    "~ cond=3 wire=acsr x=1.2 h=8.5 cond=4 wire=nt x=0 h=7\n"
    "New LineGeometry.two nconds=3 nphases=2 reduce=y spacing=s3 wires=[acsr acsr nt]\n"
    "New LineGeometry.cable nconds=3 nphases=3 reduce=y\n"
    "~ cond=1 cncable=cn x=-0.5 h=-4 units=ft cond=2 cncable=cn x=0 h=-4 cond=3 cncable=cn "
    "x=0.5 h=-4\n"
    "New LineGeometry.tape nconds=2 nphases=1 reduce=y\n"
    "~ cond=1 tscable=ts x=0 h=-4 units=ft cond=2 wire=cu x=0.25 h=-4\n"
    "New Line.g1 bus1=s bus2=a geometry=oh length=2 units=km\n"
    "New Line.g2 bus1=a bus2=b geometry=oh length=700\n"
    "New Line.g3 bus1=a.1.3 bus2=c.1.3 geometry=two length=300 units=ft\n"
    "New Line.g4 bus1=a bus2=d geometry=cable length=500 units=ft\n"
    "New Line.g5 bus1=a.2 bus2=e.2 geometry=tape length=800 units=ft\n"
    "New Line.g6 bus1=a.3 bus2=f.3 spacing=s2 wires=[cu nt] length=0.3 units=km rho=30\n"
    "New Line.g7 bus1=a bus2=g spacing=s4 wires=[acsr acsr acsr cu] length=1 units=mi\n"
    # A cable beyond the phases is a bare conductor of its core; wires after
    # the phases' cables are the rest.
    "New Line.g8 bus1=a bus2=h spacing=u4 cncables=[cn cn cn cn] length=400 units=ft\n"
    "New Line.g9 bus1=a bus2=i spacing=u4 tscables=[ts ts ts] wires=[cu] length=400 units=ft\n"
    # On a geometry, a list of cables makes every conductor a phase; a
    # spacing gives positions, not the phase count; without a phase count
    # every conductor is a phase.
    "New LineGeometry.cn4 nconds=4 nphases=3 spacing=u4 cncables=[cn cn cn cn]\n"
    "New LineGeometry.ts4 nconds=4 nphases=3 reduce=y spacing=u4 tscables=[ts ts ts ts]\n"
    "New LineGeometry.sp2 nconds=4 nphases=2 reduce=y spacing=s4 wires=[acsr acsr acsr cu]\n"
    "New LineGeometry.np nconds=2 cond=1 wire=cu x=0 h=9 units=m cond=2 wire=cu x=0.3 h=8\n"
    "New Line.g10 bus1=a bus2=j geometry=cn4 length=400 units=ft\n"
    "New Line.g11 bus1=a bus2=k geometry=ts4 length=400 units=ft\n"
    "New Line.g12 bus1=a.1.2 bus2=l.1.2 geometry=sp2 length=1 units=mi\n"
    "New Line.g13 bus1=a.1.2 bus2=m.1.2 geometry=np length=300 units=m\n")


# Abbreviated property names, as written, and the property OpenDSS takes
# each as: the first of its class's properties that begins with it, the
# ambiguous ones among them included.
ABBREVIATIONS = [
    ("WireData", "gmr", "gmrac"), ("WireData", "r", "rdc"), ("WireData", "ra", "rac"),
    ("WireData", "di", "diam"), ("CNData", "dia", "diastrand"), ("CNData", "gmrs", "gmrstrand"),
    ("TSData", "tapel", "tapelayer"), ("LineSpacing", "nc", "nconds"),
    ("LineGeometry", "n", "nconds"), ("XfmrCode", "x", "xneut"), ("XfmrCode", "wi", "windings"),
]


def test_abbreviated_properties_as_opendss_takes_them(tmp_path):
    text = HEAD + "".join(f"New {c}.a{i} {a}=4\n" for i, (c, a, _) in enumerate(ABBREVIATIONS))
    p, _ = _compiled(tmp_path, text)
    module = KM._parse_path(str(p))
    ours = {u["name"]: [name for name, _ in u["props"]]
            for u in module.as_multiconductor_network().untyped_objects()}
    for i, (cls, written, full) in enumerate(ABBREVIATIONS):
        dss.Circuit.SetActiveClass(cls)
        dss.ActiveClass.Name(f"a{i}")
        assert float(dss.Properties.Value(full)) == 4, (cls, written)
        assert ours[f"a{i}"] == [full], (cls, written)
    # An abbreviation of more than one name is named once per class and key.
    notes = [d.message for d in module.diagnostics if d.code == "READ.DSS.PROPERTY_UNKNOWN"]
    assert sum("`gmr` on wiredata abbreviates `gmrac` and `gmrunits`" in m for m in notes) == 1
    assert not any("`wi` on" in m or "`nc` on" in m for m in notes)


def test_geometry_of_abbreviated_wire_data_as_opendss_computes_it(tmp_path):
    # `gmr` is GMRac and a value after normamps is emergamps: without them a
    # wire's GMR is 0.7788 of its radius and the line's reactance lower.
    _, net = _compiled(tmp_path, HEAD + (
        "New WireData.w rac=0.3 runits=km gmr=0.4 gmrunits=cm radius=0.6 radunits=cm "
        "normamps=300 400\n"
        "New LineGeometry.g nconds=2 nphases=1 reduce=y cond=1 wire=w x=0 h=9 units=m "
        "cond=2 wire=w x=0.3 h=8\n"
        "New Line.a bus1=s.1 bus2=a.1 geometry=g length=1 units=km\nCalcv\n"))
    res = ref.compare_read(dss, net)
    assert res["lines"].agree == res["lines"].total == 1, res["lines"].samples
    (line,) = net.lines()
    assert line["i_max"] == [400]


@pytest.mark.parametrize("model", ["deri", "carson", "fullcarson"])
def test_geometry_lines_as_opendss_computes_them(tmp_path, model):
    _, net = _compiled(tmp_path, HEAD + f"Set EarthModel={model}\n" + GEOMETRY + "Calcv\n")
    try:
        res = ref.compare_read(dss, net)
    finally:
        dss.Text.Command("Set EarthModel=Deri")
    assert res["lines"].agree == res["lines"].total == 13, res["lines"].samples
    lines = {ln["name"]: ln for ln in net.lines()}
    assert lines["g1"]["linecode"] == lines["g2"]["linecode"] == "_geometry_oh"
    assert lines["g3"]["terminal_map_from"] == ["1", "3"]
    assert "geometry" not in lines["g1"].get("extras", {})


def test_geometry_lines_without_conductor_data_stay_untyped():
    # Wires OpenDSS refuses on a spacing ("Unexpected number (4) of wires;
    # expected 3 objects", "You must assign the LineSpacing before the Wires
    # Property"): more or fewer than its conductors, fewer than those beyond
    # the phases' cables, or named before the spacing.
    text = (HEAD + "New LineGeometry.g nconds=2 nphases=1 reduce=y cond=1 wire=none x=0 h=9 "
            "cond=2 x=0.3 h=8\nNew Line.a bus1=s.1 bus2=a.1 geometry=g length=1\n"
            "New Line.b bus1=s.1 bus2=b.1 geometry=missing length=1\n"
            "New LineSpacing.sp\nNew WireData.w1\nNew CNData.cn\n"
            "New Line.c bus1=s bus2=c spacing=sp wires=['w1', 'w1', 'w1', 'w1'] length=10\n"
            "New Line.d bus1=s bus2=d spacing=sp wires=[w1] length=10\n"
            "New Line.e bus1=s bus2=e wires=[w1 w1 w1] spacing=sp length=10\n"
            "New Line.f bus1=s bus2=f spacing=sp cncables=[cn cn cn] wires=[w1] length=10\n"
            # Geometries OpenDSS refuses ("wrong number of wires", "Unexpected
            # number (1) of objects", "height must be > 0") or makes no line of.
            "New LineSpacing.u3 nconds=3 units=ft x=[-1 0 1] h=[-4 -4 -4]\n"
            "New WireData.w2 rac=0.3 runits=km radius=0.5 radunits=cm\n"
            "New LineGeometry.nocount spacing=u3 wires=[w2 w2 w2]\n"
            "New LineGeometry.other nconds=4 spacing=u3\n"
            "New LineGeometry.after nconds=4 nphases=3 cncables=[cn cn cn] wires=[w2]\n"
            "New LineGeometry.under nconds=3 nphases=3 spacing=u3 wires=[w2 w2 w2]\n"
            "New LineGeometry.few nconds=3 wires=[w2 w2]\n"
            "New LineGeometry.reduced nconds=2 reduce=y cond=1 wire=w2 x=0 h=9 cond=2 x=1 h=9\n"
            + "".join(f"New Line.{g} bus1=s bus2={g} geometry={g} length=10\n" for g in (
                "nocount", "other", "after", "under", "few", "reduced"))
            ).encode()
    module = KM._parse_memory(text, "case.dss")
    assert module.as_multiconductor_network().lines() == []
    notes = [d.message for d in module.diagnostics if d.code == "READ.DSS.GEOMETRY_UNRESOLVED"]
    assert [m.split(": ", 1)[0] + " (" + m.split(" (", 1)[1] for m in notes] == [
        "line a (conductor 1 names no conductor data)",
        "line b (line geometry `missing` is not defined)",
        "line c (4 wires named where line spacing `sp` takes 3 (OpenDSS refuses them))",
        "line d (1 wires named where line spacing `sp` takes 3 (OpenDSS refuses them))",
        "line e (its wires are named before its line spacing)",
        "line f (1 wires named where line spacing `sp` takes 0 (OpenDSS refuses them))",
        "line nocount (line spacing `u3` has 3 conductors where the geometry states no count "
        "(OpenDSS refuses it))",
        "line other (line spacing `u3` has 3 conductors where the geometry states 4 (OpenDSS "
        "refuses it))",
        "line after (1 wires named where the geometry takes 0 (OpenDSS refuses them))",
        "line under (conductor 1 of its bare phases is below ground (OpenDSS refuses it))",
        "line few (2 wires named where the geometry takes 3 (OpenDSS refuses them))",
        "line reduced (it is reduced without a phase count (OpenDSS makes no line of it))"]


@pytest.mark.skipif(not any(label == "ieee8500-geometry" for label, _ in ref.scripts()),
                    reason="shared OpenDSS test data absent")
def test_geometry_feeder_reads_as_opendss(tmp_path):
    path = ref.stage(dict(ref.scripts())["ieee8500-geometry"], tmp_path, "ieee8500-geometry")
    assert ref.compile_dss(dss, path) == []
    res = ref.compare_read(dss, KM._parse_path(str(path)).as_multiconductor_network())
    for kind in ("buses", "lines", "switches", "transformers", "loads"):
        assert res[kind].agree == res[kind].total > 0, (kind, res[kind].samples)


# Capacitor steps as OpenDSS sets them, its properties in order: steps
# rated by kvar take the first one's capacitance, `numsteps` from one step
# shares the rating and turns all on, lists fill the steps they reach and
# zero the rest, and a delta bank's steps stamp their running sum.
CAPACITOR_STEPS = [
    "kvar=[300 300]", "numsteps=3 kvar=900", "kvar=900 numsteps=3", "numsteps=3 kvar=[300 600]",
    "numsteps=3", "cuf=[10 10]", "numsteps=2 cuf=[10 20]", "cuf=[10 20] numsteps=2",
    "numsteps=2 kvar=[300 600] cuf=[10 20]", "numsteps=2 cuf=[10 20] kvar=[300 300]",
    "kvar=[200 300] states=[0 0]", "states=[0] numsteps=2", "numsteps=2 kvar=[200 300] states=[0 1]",
    "numsteps=2 kvar=[200 300] states=[0]", "numsteps=3 kvar=[300 600 900] numsteps=2",
    "conn=delta numsteps=2 kvar=[300 300]", "conn=delta numsteps=3 kvar=[200 200 200] states=[1 0 1]",
    "conn=delta numsteps=3 cuf=[1 2 4] states=[0 1 1]", "phases=1 bus1=b.2 numsteps=2 cuf=[5 5] kv=7.2",
    "phases=1 bus1=b.1.2 conn=delta numsteps=2 cuf=[1 2]", "numsteps=2 kvar=[300 300] basefreq=50",
    # A wye bank's series r and xl: in series with each step's capacitance;
    # xl gives a step without resistance a thousandth of itself; shared
    # from one step, each step takes them times the count.
    "r=1 xl=2", "xl=2", "r=0 xl=2", "xl=2 r=0", "numsteps=2 kvar=[300 300] r=[1 3] xl=[2 5]",
    "numsteps=2 kvar=[300 300] r=[1] xl=[2]", "r=1 xl=2 numsteps=2 states=[1 0]",
    "numsteps=2 kvar=[300 300] xl=[2 4] r=[1]", "cuf=[10] r=2 xl=3",
    "phases=1 bus1=b.2 kv=7.2 r=1 xl=2",
    # A three-phase delta bank of one step on: three times r and xl in each
    # branch.
    "conn=delta kvar=600 r=1 xl=2", "conn=delta cuf=[5] r=2 xl=3",
    "conn=delta numsteps=2 kvar=[300 300] r=[1 3] xl=[2 5] states=[0 1]"]


def test_capacitor_steps_as_opendss_sets_them(tmp_path):
    text = HEAD + "New Line.l bus1=s bus2=b r1=0.1 x1=0.2 length=1\n" + "".join(
        f"New Capacitor.c{i} " + ("" if "bus1" in f else "bus1=b ") + f
        + ("" if "kv=" in f else " kv=12.47") + "\n" for i, f in enumerate(CAPACITOR_STEPS))
    source, script, _ = _rewrite(tmp_path, text + "Calcv\n")
    assert ref.compile_dss(dss, source) == []
    net = KM._parse_path(str(source)).as_multiconductor_network()
    caps = ref.compare_read(dss, net)["capacitors"]
    assert caps.agree == caps.total == len(CAPACITOR_STEPS), [
        CAPACITOR_STEPS[int(n[1:])] for n in caps.samples]
    _solves_the_same(source, script)
    # Series parts of a delta bank, of one rated at another frequency, and
    # a tuning harmonic, are named.
    module = KM._parse_memory((HEAD + "New Capacitor.d bus1=s kvar=600 kv=12.47 conn=delta "
                               "numsteps=2 r=1\n"
                               "New Capacitor.f bus1=s kvar=600 kv=12.47 xl=2 basefreq=50\n"
                               "New Capacitor.h bus1=s kvar=600 kv=12.47 harm=5\n"
                               "New Capacitor.n bus1=s kvar=600 kv=12.47 r=[0] xl=[0]\n"
                               ).encode(), "case.dss")
    assert [d.message for d in module.diagnostics if d.code == "READ.DSS.VALUE_UNSUPPORTED"] == [
        "capacitor d: the series `r` and `xl` of its steps (delta, other than three phases of "
        "one step on) are not in its admittance; kept in extras",
        "capacitor f: the series `r` and `xl` of its steps (rated at another frequency) are not "
        "in its admittance; kept in extras",
        "capacitor h: the series reactance its `harm` tunes is not in its admittance; kept in "
        "extras"]


def _solves_the_same(source, script, controls=(False,)):
    """The rewrite compiles and solves (controls off, or each way given) to
    the source's voltages."""
    for c in controls:
        ref.compile_dss(dss, source)
        _, a = ref.node_voltages(dss, c)
        assert ref.compile_dss(dss, script) == []
        _, b = ref.node_voltages(dss, c)
        assert ref.voltage_difference(a, b) == (pytest.approx(0, abs=1e-9), 0)


def test_open_and_close_commands_set_switches(tmp_path):
    # A switch opened at either terminal is open, closed again is closed;
    # one conductor of a switch, or a line, holds no state here (named).
    source, _, _ = _rewrite(tmp_path, HEAD + (
        "New Line.l bus1=s bus2=a r1=0.1 x1=0.2 length=1\n"
        "New Line.sw1 bus1=a bus2=b switch=yes r1=1e-3 r0=1e-3 x1=0 x0=0 c1=0 c0=0 length=0.001\n"
        "New Line.sw2 bus1=a bus2=c switch=yes\nNew Line.sw3 bus1=c bus2=b switch=yes\n"
        "New Line.sw4 bus1=a bus2=d switch=yes\n"
        "New Load.b bus1=b kv=12.47 kw=900 kvar=300\nNew Load.d bus1=d kv=12.47 kw=300\n"
        "Open Line.sw1 term=2\nopen line.SW2 1\nOpen Line.sw3 2\nClose Line.sw3 2\n"
        "Open Line.sw4 2 2\nOpen Line.l 1\n"))
    assert ref.compile_dss(dss, source) == []
    module = KM._parse_path(str(source))
    states = {s["name"]: s["open"] for s in module.as_multiconductor_network().switches()}
    assert states == {"sw1": True, "sw2": True, "sw3": False, "sw4": False}
    named = [d.message for d in module.diagnostics if d.code == "READ.DSS.VALUE_UNSUPPORTED"
             and d.message.startswith("`")]
    assert named == [
        "`open Line.sw4 2 2`: a switch's single conductor has no state of its own; ignored",
        "`open Line.l 1`: only a switch line holds an open or closed state; ignored"]
    # Without the commands OpenDSS does not act on, the rewrite solves the same.
    text = source.read_text().replace("Open Line.sw4 2 2\nOpen Line.l 1\n", "")
    source.write_text(text)
    (tmp_path / "again").mkdir()
    _, script, _ = _rewrite(tmp_path / "again", text)
    _solves_the_same(source, script)


def test_line_units_as_opendss_holds_them(tmp_path):
    # Units convert what a line holds from the units stated before (none the
    # first time); an impedance after them sets them back to none; a line of
    # sequence impedances and no capacitance holds the default capacitance
    # per kft; sequence values override the line's matrices.
    forms = ["r1=0.1 x1=0.2 length=1 units=km", "r1=0.1 x1=0.2 r0=0.3 x0=0.6 length=2 units=mi",
             "r1=0.1 x1=0.2 length=1 units=ft", "phases=1 r1=0.1 x1=0.2 units=km length=1",
             "units=km r1=0.1 x1=0.2 length=1", "r1=0.1 units=km length=1 x0=0.5",
             "c1=10 length=1 units=km", "r1=0.1 b1=3 units=km length=1",
             "r1=0.1 units=kft units=km length=1", "units=kft units=km length=1",
             "c1=10 units=kft units=km length=1", "r1=0.1 units=km x1=0.2 units=km length=1",
             "units=mi length=1 r1=0.1 units=km",
             "rmatrix=[0.1|0 0.1|0 0 0.1] r1=0.1 units=km length=1",
             "cmatrix=[3|-1 3|-1 -1 3] r1=0.1 units=km length=1",
             "rmatrix=[0.1|0 0.1|0 0 0.1] xmatrix=[0.2|0 0.2|0 0 0.2] length=1 units=km"]
    _, net = _compiled(tmp_path, HEAD + "".join(
        f"New Line.l{i} bus1=s bus2=b{i}{'.1' if 'phases=1' in f else ''} {f}\n"
        for i, f in enumerate(forms)) + "Calcv\n")
    lines = ref.compare_read(dss, net)["lines"]
    assert lines.agree == lines.total == len(forms), [forms[int(n[1:])] for n in lines.samples]


@pytest.mark.parametrize("phases", [3, 1])
def test_line_code_impedances_in_the_order_opendss_takes_them(tmp_path, phases):
    # At the end of a statement, while a sequence value was stated last (or
    # the code was just made; c0 leaves it as it was), OpenDSS makes every
    # matrix afresh from the sequence values; a matrix stated later holds,
    # and sequence values a matrix follows are not applied.
    if phases == 3:
        r, x, c = ("rmatrix=[0.2|0.05 0.2|0.05 0.05 0.2]", "xmatrix=[0.5|0.1 0.5|0.1 0.1 0.5]",
                   "cmatrix=[3|-1 3|-1 -1 3]")
    else:
        r, x, c = "rmatrix=[0.2]", "xmatrix=[0.5]", "cmatrix=[3]"
    forms = [f"r1=0.1 x1=0.3 {r}", f"{r} {x} r1=0.1", f"r1=0.1 x1=0.3\n~ {r}", f"{r}\n~ x1=0.3",
             f"{r} b1=3", f"r1=0.1 {c}", f"{c} c1=10", f"{x} c0=2", f"r1=0.2 {x}\n~ c0=2",
             f"r1=0.1\n~ {x}\n~ c0=2", f"r1=0.1\n~ x1=0.3 {r}",
             f"{r} {x} {c}", "r1=0.1 x1=0.3 r0=0.4 c1=8 c0=4"]
    bus = ".1" if phases == 1 else ""
    text = HEAD + "".join(
        f"New Linecode.c{i} nphases={phases} units=km {f}\n"
        f"New Line.l{i} phases={phases} bus1=s{bus} bus2=b{i}{bus} linecode=c{i} length=1 units=km\n"
        for i, f in enumerate(forms)) + "Calcv\n"
    _, net = _compiled(tmp_path, text)
    lines = ref.compare_read(dss, net)["lines"]
    assert lines.agree == lines.total == len(forms), [forms[int(n[1:])] for n in lines.samples]
    # The rewrite gives OpenDSS the same lines: what OpenDSS did not apply
    # is not written over the matrices.
    (tmp_path / "rw").mkdir()
    _, script, _ = _rewrite(tmp_path / "rw", text)
    assert ref.compile_dss(dss, script) == []
    dss.Text.Command("calcv")
    lines = ref.compare_read(dss, net)["lines"]
    assert lines.agree == lines.total == len(forms), [forms[int(n[1:])] for n in lines.samples]


@pytest.mark.parametrize("route", ["dss", "bmopf-json"])
def test_new_of_an_existing_element_leaves_it(tmp_path, route):
    # OpenDSS passes over a New of a load that exists (a `~` after it edits
    # the load), and edits a line code that exists; two phases of a delta
    # on three nodes stay two (the third node grounded).
    (tmp_path / "case.dss").write_text(
        "Clear\nNew Circuit.c basekv=0.4 bus1=s mvasc3=20 mvasc1=21\n"
        "New Linecode.lc nphases=3 r1=0.2 x1=0.1 units=km\nNew Linecode.lc x1=0.3\n"
        "New Line.l bus1=s bus2=b linecode=lc length=0.5 units=km\n"
        "New Load.d phases=2 bus1=b kv=0.4 kw=40 kvar=30 conn=delta\n"
        "New Load.d phases=3 bus1=b.1.2 kv=0.4 kw=90 conn=delta\n~ kvar=10\n"
        "New Load.w phases=1 bus1=b.3 kv=0.23 kw=20\nNew Load.w bus1=b.1 kw=5\n"
        "Set VoltageBases=[0.4]\nCalcv\n")
    _assert_conversion_agrees(tmp_path, route, read_agrees=True, compiles=True)


def _rewrite(tmp_path, text, fmt="dss"):
    src = tmp_path / "src"
    src.mkdir(exist_ok=True)
    (src / "case.dss").write_text(text)
    module = KM._parse_path(str(src / "case.dss"))
    out = ref.emit(module.sever_source(), fmt, tmp_path / "out")
    script = ref.master_of(out["artifacts"])
    return src / "case.dss", script, [(d.code, d.message) for d in out["diagnostics"]]


def test_rewrite_keeps_controls_bases_and_coordinates(tmp_path):
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "xy.csv").write_text("s,0,0\nb,1,1\n")
    (tmp_path / "src" / "shape.csv").write_text("1\n0.5\n")
    source, script, notes = _rewrite(tmp_path.joinpath(), HEAD + (
        "New Loadshape.ls npts=2 interval=1 mult=[1 0.5]\n"
        "New Loadshape.fromfile npts=2 interval=1 mult=(file=shape.csv)\n"
        "New Transformer.reg phases=1 windings=2 buses=[s.1 b.1] kvs=[7.2 7.2] kvas=[1000 1000] "
        "xhl=1\n"
        "New RegControl.reg transformer=reg winding=2 vreg=124 band=2 ptratio=60\n"
        "New Line.l1 bus1=b.1 bus2=c.1 phases=1 r1=0.3 x1=0.6 length=1\n"
        "New Load.l bus1=c.1 phases=1 kv=7.2 kw=400 kvar=100 daily=ls yearly=fromfile\n"
        "Set VoltageBases=[12.47]\nCalcv\nBuscoords xy.csv\n"))
    text = script.read_text()
    assert "New regcontrol.reg " in text and "New loadshape.ls " in text
    assert "loadshape.fromfile" not in text and "yearly=" not in text and "daily=ls" in text
    assert "Set VoltageBases=[12.47]" in text and "vminpu" not in text
    assert text.index("New Circuit") < text.index("Buscoords")
    assert ("EMIT.DSS.FIELD_DROPPED",
            "load `yearly`: 1 references to objects not written (l); dropped") in notes
    assert any(c == "EMIT.DSS.RECORD_DROPPED" and "fromfile" in m for c, m in notes)
    assert ref.compile_dss(dss, script, strip=False) == []
    _solves_the_same(source, script, controls=(False, True))


def test_switch_rewrite_keeps_what_opendss_applies(tmp_path):
    source, script, _ = _rewrite(tmp_path, HEAD + (
        "New Linecode.lc nphases=3 r1=0.5 x1=1 units=km\n"
        "New Line.sw1 bus1=s bus2=a linecode=lc length=30 switch=y\n"
        "New Line.sw2 bus1=a bus2=b switch=y r1=1e-4 r0=1e-4 x1=0 x0=0 c1=0 c0=0\n"
        "New Load.l bus1=b kv=12.47 kw=3000 kvar=1000\n"))
    ref.compile_dss(dss, source)
    _, a = ref.node_voltages(dss, False)
    assert ref.compile_dss(dss, script, strip=False) == []
    ref.compile_dss(dss, script)
    _, b = ref.node_voltages(dss, False)
    dv, missing = ref.voltage_difference(a, b)
    assert missing == 0 and dv < 1e-9


def _assert_conversion_agrees(tmp_path, route, read_agrees=False, compiles=False):
    """The script tmp_path/case.dss converted through `route` solves, with
    controls off, within 1e-6 pu of the source less what the notes name;
    with `read_agrees` every element read agrees with OpenDSS's, and with
    `compiles` the source compiles too."""
    o = ref.survey(dss, "hand", tmp_path / "case.dss", tmp_path / "out",
                   routes=(route,), controls=(False,))
    if compiles:
        assert o.compiles
    if read_agrees:
        assert all(t.agree == t.total for t in o.read.values()), {
            k: t.samples for k, t in o.read.items()}
    dv, missing = o.dv[(route, False)]
    assert missing == 0 and dv < 1e-6, o.errors


@pytest.mark.parametrize("route", ["pmd-json", "bmopf-json"])
def test_conversion_keeps_units_of_unequal_ratings(tmp_path, route):
    # OpenDSS refers every winding's %r and the reactances to the first
    # winding's rating: a centre-tap unit and a delta-wye one.
    (tmp_path / "case.dss").write_text(
        "Clear\nNew Circuit.c basekv=12.47 bus1=s\n"
        "New Transformer.d phases=3 buses=[s w] conns=[delta wye] kvs=[12.47 0.24] kvas=[200 25] "
        "%rs=[0.6 1.2] xhl=2\nNew Load.w bus1=w.1 phases=1 kv=0.1386 kw=20 pf=0.9\n"
        "New Transformer.t phases=1 windings=3 buses=[s.1 a.1.0 a.0.2] kvs=[7.2 0.12 0.12] "
        "kvas=[200 25 25] %rs=[0.6 1.2 1.2] xhl=2.04 xht=2.04 xlt=1.36\n"
        "New Load.a bus1=a.1.2 phases=1 kv=0.24 kw=20 pf=0.9\n"
        "New Load.b bus1=a.1 phases=1 kv=0.12 kw=6 pf=1\nSet VoltageBases=[12.47 0.24 0.208]\nCalcv\n")
    _assert_conversion_agrees(tmp_path, route)


@pytest.mark.parametrize("route", ["dss", "pmd-json", "bmopf-json"])
def test_frequency_set_after_the_circuit_is_made(tmp_path, route):
    # A fresh OpenDSS leaves what was made before the setting at 60 Hz, the
    # source too, and solves to no voltage: the script is meant for a
    # session at 50 Hz, where line codes, lines, capacitors and reactors
    # made before the setting are at 50 Hz too.
    (tmp_path / "case.dss").write_text(
        "Clear\nNew Circuit.c basekv=11 bus1=s mvasc3=200 mvasc1=210\n"
        "New Linecode.lc nphases=3 r1=0.2 x1=0.4 r0=0.5 x0=1.2 c1=10 c0=4 units=km\n"
        "New Line.a bus1=s bus2=a linecode=lc length=3\n"
        "New Line.b bus1=a bus2=b r1=0.1 x1=0.3 r0=0.3 x0=0.9 c1=8 c0=3 length=2 units=km\n"
        "New Capacitor.c bus1=b kvar=600 kv=11\nNew Reactor.r bus1=a kvar=300 kv=11\n"
        "New Load.d bus1=b kv=11 kw=2000 kvar=900\n"
        "Set VoltageBases=[11]\nset defaultbasefreq=50\nCalcv\n")
    _assert_conversion_agrees(tmp_path, route, read_agrees=True)


@pytest.mark.parametrize("route", ["pmd-json", "bmopf-json"])
def test_conversion_rates_one_phase_across_two_conductors(tmp_path, route):
    # A generator and an inverter across the two halves of a centre tap (a
    # line away from it) and across two phases of the primary, whose kv
    # neither target holds; an inverter on two phases and the neutral.
    (tmp_path / "case.dss").write_text(
        "Clear\nNew Circuit.c basekv=12.47 bus1=s pu=1.05\n"
        "New Transformer.t phases=1 windings=3 buses=[s.1 a.1.0 a.0.2] kvs=[7.2 0.12 0.12] "
        "kvas=[200 25 25] %rs=[0.6 1.2 1.2] xhl=2.04 xht=2.04 xlt=1.36\n"
        "New Line.l bus1=a.1.2 bus2=b.1.2 phases=2 r1=0.01 x1=0.01 r0=0.01 x0=0.01 length=1\n"
        "New Load.b bus1=b.1.2 phases=1 kv=0.24 kw=20 pf=1\n"
        "New Generator.g bus1=b.1.2 phases=1 kv=0.24 kva=7 kw=5 pf=1 model=1\n"
        "New PVSystem.p bus1=b.1.2 phases=1 kv=0.24 kva=3 pmpp=3\n"
        "New Generator.h bus1=s.2.3 phases=1 kv=12.47 kw=300 pf=1 model=1\n"
        "New PVSystem.q bus1=s.1.3 phases=1 kv=12.47 kva=200 pmpp=200\n"
        "New PVSystem.r bus1=s.1.2 phases=2 kv=12.47 kva=100 pmpp=100\n"
        "New Load.s bus1=s kv=12.47 kw=900 kvar=300\n"
        "Set VoltageBases=[12.47 0.208]\nCalcv\n")
    _assert_conversion_agrees(tmp_path, route)
    # The inverters are carried (PMD's solar, BMOPF's ibr), not dropped.
    (tmp_path / "notes").mkdir()
    _, _, notes = _rewrite(tmp_path / "notes", (tmp_path / "case.dss").read_text(), fmt=route)
    assert not [m for _, m in notes if "not converted" in m], notes


def test_rewrite_keeps_the_connection_of_generators_and_inverters(tmp_path):
    # One-phase generators and inverters across two phases (wye, as
    # OpenDSS takes them unless told delta, and delta), and an inverter on
    # two phases and the neutral.
    source, script, _ = _rewrite(tmp_path, HEAD.replace("basekv=12.47", "basekv=0.208") + (
        "New Line.l bus1=s bus2=m r1=0.01 x1=0.02 length=1\n"
        "New Load.d bus1=m kv=0.208 kw=40 kvar=10\n"
        "New Generator.g bus1=m.1.2 phases=1 kv=0.208 kw=6 pf=1 model=1\n"
        "New Generator.gd bus1=m.2.3 phases=1 conn=delta kv=0.208 kw=6 pf=1 model=1\n"
        "New PVSystem.p bus1=m.1.2 phases=1 kv=0.208 kva=3 pmpp=3\n"
        "New PVSystem.p2 bus1=m.1.2 phases=2 kv=0.208 kva=10 pmpp=8\n"))
    ref.compile_dss(dss, source)
    _, a = ref.node_voltages(dss, False)
    assert ref.compile_dss(dss, script, strip=False) == []
    ref.compile_dss(dss, script)
    _, b = ref.node_voltages(dss, False)
    assert ref.voltage_difference(a, b) == (pytest.approx(0, abs=1e-9), 0)


def test_rewrite_keeps_the_voltage_of_loads_and_generators_without_kv(tmp_path):
    # OpenDSS solves these at a 7200 V phase voltage, though their kv reads
    # back 12.47, until kv or conn (for a load also phases) is set.
    forms = ["Load.a", "Load.b phases=3", "Load.c conn=delta", "Generator.d", "Generator.e phases=3",
             "Generator.f phases=1 bus1=m6.1", "Generator.g conn=wye", "Load.h kw=50 model=2"]
    text = "Clear\nNew Circuit.c mvasc3=1900\n" + "".join(
        f"New Line.l{i} bus1=sourcebus bus2=m{i}\nNew {f}" + ("" if "bus1" in f else f" bus1=m{i}") + "\n"
        for i, f in enumerate(forms))
    source, script, _ = _rewrite(tmp_path, text)
    ref.compile_dss(dss, source)
    _, a = ref.node_voltages(dss, False)
    ref.compile_dss(dss, script)
    _, b = ref.node_voltages(dss, False)
    assert ref.voltage_difference(a, b) == (pytest.approx(0, abs=1e-10), 0)


@pytest.mark.parametrize("route", ["pmd-json", "bmopf-json"])
def test_conversion_keeps_the_lead_connection(tmp_path, route):
    # Delta-wye banks whose wye side leads (`leadlag=lead`, `euro`) or lags,
    # and a lead delta-wye-wye unit.
    (tmp_path / "case.dss").write_text(
        "Clear\nNew Circuit.c basekv=11 bus1=s\n"
        "New Transformer.t1 phases=3 windings=2 buses=[s a] conns=[delta wye] kvs=[11 4] "
        "kvas=[500 500] xhl=5 %r=1 leadlag=lead\n"
        "New Transformer.t2 phases=3 windings=2 buses=[s b] conns=[delta wye] kvs=[11 0.4] "
        "kvas=[300 300] xhl=4 leadlag=euro\n"
        "New Transformer.t3 phases=3 windings=2 buses=[s c] conns=[delta wye] kvs=[11 0.4] "
        "kvas=[300 300] xhl=4 leadlag=lag\n"
        "New Load.a bus1=a kv=4 kw=200 kvar=50\nNew Load.b bus1=b.1 phases=1 kv=0.23 kw=40\n"
        "New Load.c bus1=c.2 phases=1 kv=0.23 kw=30\n"
        "New Transformer.t4 phases=3 windings=3 buses=[s d e] conns=[delta wye wye] "
        "kvs=[11 4 0.4] kvas=[500 500 500] %rs=[1 0 3] xhl=5 xht=4 xlt=3 leadlag=lead\n"
        "New Load.d bus1=d.3 phases=1 kv=2.3 kw=60\nNew Load.e bus1=e.2 phases=1 kv=0.23 kw=50\n"
        "Set VoltageBases=[11 4 0.4]\nCalcv\n")
    _assert_conversion_agrees(tmp_path, route)


def test_pmd_conversion_of_switches_that_repeat_a_node(tmp_path):
    # Without `phases` a switch line on one node takes nodes 2, 2, 3 (3, 2,
    # 3; 1, 2, 3): conductors on one node are in parallel, and a node only
    # the switch reaches on either side is held by nothing but the switch's
    # capacitance, which a PMD switch has no place for.
    (tmp_path / "case.dss").write_text(
        HEAD + "New Line.sw bus1=s.2 bus2=b.2 switch=y\n"
        "New Load.b bus1=b.2 phases=1 kv=7.2 kw=10\n"
        "New Line.l bus1=s.3 bus2=a.3 phases=1 r1=0.5 x1=1 length=1\n"
        "New Line.sw2 bus1=a.3 bus2=c.3 switch=y r1=2 x1=3 r0=4 x0=5\n"
        "New Load.c bus1=c.3 phases=1 kv=7.2 kw=300 kvar=100\n"
        "New Line.l1 bus1=s.1 bus2=d.1 phases=1 r1=0.5 x1=1 length=1\n"
        "New Line.sw3 bus1=d.1 bus2=e.1 switch=y\nNew Load.e bus1=e.1 phases=1 kv=7.2 kw=50\n"
        "Set VoltageBases=[12.47]\nCalcv\n")
    o = ref.survey(dss, "hand", tmp_path / "case.dss", tmp_path / "out", routes=("pmd-json",),
                   controls=(False,))
    # Nodes a.2 and c.2, and d.2, d.3, e.2 and e.3, are left out, and the
    # referee takes out what the notes name.
    assert o.dv_raw[("pmd-json", False)][1] == 6
    assert o.dv[("pmd-json", False)][1] == 0
    assert o.dv[("pmd-json", False)][0] < 1e-6, o.errors
    (tmp_path / "notes").mkdir()
    _, _, notes = _rewrite(tmp_path / "notes", (tmp_path / "case.dss").read_text(),
                           fmt="pmd-json")
    named = [m for c, m in notes if c == "EMIT.PMD.FIELD_DROPPED" and "repeat" in m]
    assert named == [
        "switch sw: connections [2, 2, 3] repeat a terminal (OpenDSS's default nodes after a "
        "one-node bus); written on [2, 3], the conductors on one terminal as one",
        "switch sw2: connections [3, 2, 3] repeat a terminal (OpenDSS's default nodes after a "
        "one-node bus); written on [3], the conductors on one terminal as one; terminals [2] only "
        "this switch reaches, held by the capacitance OpenDSS gives a switch, which has no "
        "place on a PMD switch, are left out"]


@pytest.mark.parametrize("source", ["r1=0.5 x1=2 r0=0.8 x0=3", "isc3=3000 isc1=2500",
                                    "r1=0.5 x1=2"])
def test_pmd_conversion_keeps_what_opendss_solves(tmp_path, source):
    # A source of stated sequence impedances (the positive one alone: the
    # zero sequence is OpenDSS's default source's) or fault currents, a series
    # reactor, a switch of OpenDSS's own impedance, a line and a switch
    # disabled, an open-delta leg across two conductors and loads of models
    # and bands the target cannot hold (named by notes).
    (tmp_path / "case.dss").write_text(
        f"Clear\nNew Circuit.c basekv=12.47 bus1=s pu=1.02 {source}\n"
        "New Reactor.sr phases=3 bus1=s bus2=a r=0.2 x=1.5\n"
        "New Line.sw bus1=a bus2=b switch=y\n"
        "New Line.off bus1=s bus2=c r1=0.01 x1=0.01 length=1 enabled=no\n"
        "New Line.offsw bus1=s bus2=b switch=y enabled=False\n"
        "New Transformer.leg phases=1 windings=2 buses=[b.1.2 c.1.2] conns=[delta delta] "
        "kvs=[12.47 12.47] kvas=[5000 5000] xhl=1\n"
        "New Load.d bus1=c.1.2 phases=1 conn=delta kv=12.47 kw=900 kvar=300 model=4\n"
        "New Load.w bus1=b kv=12.47 kw=2000 kvar=800 vminpu=0.97\n"
        # OpenDSS's model 4, PMD's EXPONENTIAL.
        "New Load.e bus1=b kv=12.47 kw=500 kvar=200 model=4 cvrwatts=0.8 cvrvars=3\n"
        "Set VoltageBases=[12.47]\nCalcv\n")
    _assert_conversion_agrees(tmp_path, "pmd-json")
    (tmp_path / "notes").mkdir()
    _, _, notes = _rewrite(tmp_path / "notes", (tmp_path / "case.dss").read_text(),
                           fmt="pmd-json")
    # Both loads of model 4 (d and e) are carried, not substituted.
    assert not [m for _, m in notes if "load model" in m], notes


@pytest.mark.parametrize("source", ["r1=0.5 x1=2 r0=0.8 x0=3", ""])
def test_bmopf_conversion_keeps_what_opendss_solves(tmp_path, source):
    # A source impedance BMOPF cannot hold (named), regulators no bus states
    # a voltage for (their voltage comes from the source through the
    # substation bank), a line and a switch disabled, a load of OpenDSS's
    # exponential model, names in several cases and a delta-delta bank.
    (tmp_path / "case.dss").write_text(
        f"Clear\nNew Circuit.c basekv=115 bus1=s pu=1.03 {source}\n"
        "New Transformer.sub phases=3 windings=2 buses=[s m] conns=[delta wye] "
        "kvs=[115 12.47] kvas=[20000 20000] xhl=8 %r=0.5\n"
        # Names OpenDSS takes in any case.
        "New Linecode.lc1 nphases=3 r1=0.3 x1=0.6 r0=0.6 x0=1.8 units=km\n"
        "New Line.l1 bus1=M bus2=a linecode=LC1 length=2 units=km\n"
        "New Transformer.reg1 phases=1 windings=2 buses=[a.1 r.1] kvs=[7.2 7.2] kva=5000 xhl=1 "
        "%loadloss=0.01\n"
        "New Transformer.reg2 phases=1 windings=2 buses=[a.2 r.2] kvs=[7.2 7.2] kva=5000 xhl=1 "
        "%loadloss=0.01\n"
        "New RegControl.c1 transformer=reg1 winding=2 vreg=122 band=2 ptratio=60\n"
        "New RegControl.c2 transformer=reg2 winding=2 vreg=122 band=2 ptratio=60\n"
        "Transformer.reg1.taps=[1 1.0125]\n"
        "New Line.l2 bus1=r.1.2 bus2=e.1.2 r1=0.3 x1=0.6 r0=0.6 x0=1.8 length=1 phases=2\n"
        "New Line.off bus1=m bus2=e.1.2 phases=2 r1=0.01 x1=0.01 length=1 enabled=no\n"
        "New Line.offsw bus1=m bus2=a switch=y enabled=False\n"
        "New Load.x bus1=e.1 phases=1 kv=7.2 kw=900 kvar=300 model=4 cvrwatts=0.8 cvrvars=3\n"
        "New Load.y bus1=e.2 phases=1 kv=7.2 kw=500 kvar=200\n"
        # A delta-delta bank, written as three units across the phase pairs.
        "New Transformer.dd phases=3 windings=2 buses=[m d] conns=[delta delta] "
        "kvs=[12.47 4.16] kvas=[3000 3000] xhl=5 %r=0.6\n"
        "New Transformer.dy phases=3 windings=2 buses=[d f] conns=[delta wye] "
        "kvs=[4.16 0.48] kvas=[1000 1000] xhl=4\n"
        "New Load.z bus1=f kv=0.48 kw=600 kvar=150\n"
        # A reactor of r and x without bus2: a shunt to ground.
        "New Reactor.gr bus1=f.2 phases=1 r=0.2 x=0.1\n"
        "Set VoltageBases=[115 12.47]\nCalcv\n")
    _assert_conversion_agrees(tmp_path, "bmopf-json")


# Rewrites that leave out what other objects name (a curve or shape read
# from a file, a capacitor of no step on), and a disabled switch: each
# rewrite compiles in OpenDSS and solves as its source does, and the notes
# name what was left out.
REFERENCE_CASES = {
    "disabled switch": (
        "New Line.sw bus1=a bus2=b switch=y enabled=False\n"
        "New Line.l2 bus1=s bus2=b r1=0.5 x1=1 length=1\nNew Load.b bus1=b kv=12.47 kw=500\n",
        []),
    "capacitor of no step on": (
        "New Capacitor.c bus1=a kv=12.47 kvar=300 states=[0]\n"
        "New CapControl.cc capacitor=c element=Line.l type=voltage on=120 off=125 ptratio=60\n"
        "New Monitor.m element=Capacitor.c terminal=1\n",
        ["capcontrol cc: names capacitor.c", "monitor m: names capacitor.c"]),
    "curves and shapes of a file": (
        "New XYcurve.eff npts=3 xarray=(file=curve.csv) yarray=[1 1 1]\n"
        "New XYcurve.vv npts=3 csvfile=curve.csv\n"
        "New Loadshape.ls npts=3 interval=1 mult=(file=curve.csv)\n"
        "New Storage.st bus1=a kv=12.47 kwrated=100 kwhrated=400 EffCurve=eff yearly=ls\n"
        "New PVSystem.pv bus1=a kv=12.47 kva=100 pmpp=100\n"
        "New InvControl.ic DERList=[PVSystem.pv] mode=VOLTVAR vvc_curve1=vv\n"
        "New VCCS.v bus1=a phases=1 prated=10 vrated=7.2 ppct=10 filter=eff\n"
        "New Load.y bus1=a kv=12.47 kw=50 yearly=ls\n",
        ["invcontrol ic: names xycurve.vv", "storage `effcurve`: 1 references",
         "vccs `filter`: 1 references", "load `yearly`: 1 references"]),
    "element left out named by a meter": (
        "New XYcurve.eff npts=3 csvfile=curve.csv\n"
        "New UPFC.u bus1=a bus2=a2 refkv=12.47 pf=1 frequency=60 phases=3 xs=0.7 "
        "losscurve=eff\n"
        "New Reactor.sr phases=3 bus1=a bus2=a3 r=0.2 x=1.5\n"
        "New Monitor.mr element=Reactor.sr terminal=1\n",
        ["upfc `losscurve`: 1 references", "monitor mr: names reactor.sr"]),
}


@pytest.mark.parametrize("route", ["pmd-json", "bmopf-json"])
def test_conversion_names_what_refers_to_curves_of_a_file(tmp_path, route):
    # The storage, VCCS and inverter control the targets do not carry are
    # named, and the conversion solves as the source without them.
    (tmp_path / "curve.csv").write_text("0.5,1\n1.0,1\n1.1,0\n")
    (tmp_path / "case.dss").write_text(HEAD + "New Line.l bus1=s bus2=a r1=0.1 x1=0.2 length=1\n" +
                                       REFERENCE_CASES["curves and shapes of a file"][0] +
                                       "Set VoltageBases=[12.47]\nCalcv\n")
    _assert_conversion_agrees(tmp_path, route)


@pytest.mark.parametrize("case", list(REFERENCE_CASES))
def test_rewrite_writes_what_it_names(tmp_path, case):
    body, named = REFERENCE_CASES[case]
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "curve.csv").write_text("0.5,1\n1.0,1\n1.1,0\n")
    source, script, notes = _rewrite(tmp_path, HEAD + (
        "New Line.l bus1=s bus2=a r1=0.1 x1=0.2 length=1\n" + body +
        "Set VoltageBases=[12.47]\nCalcv\n"))
    assert ref.compile_dss(dss, source) == []
    _, a = ref.node_voltages(dss, False)
    # As written (its own solve, controls as OpenDSS's default has them).
    assert ref.compile_dss(dss, script, strip=False) == []
    assert max(dss.Circuit.AllBusMagPu()) < 1.1
    ref.compile_dss(dss, script)
    _, b = ref.node_voltages(dss, False)
    dv, missing = ref.voltage_difference(a, b)
    assert missing == 0 and dv < 1e-6
    messages = [m for _, m in notes]
    for n in named:
        assert any(n in m for m in messages), (n, messages)


@pytest.mark.parametrize("route", ["bmopf-json", "pmd-json"])
def test_conversion_keeps_sources_of_unequal_phases(tmp_path, route):
    # One-phase sources of unequal magnitudes and angles, which the JSON
    # holds as one source of three phases (PMD with each phase's own
    # impedance, which OpenDSS takes as a one-phase source's z1).
    (tmp_path / "case.dss").write_text(
        "Clear\nNew Circuit.c basekv=7.2 bus1=s.1 phases=1 pu=1 angle=0\n"
        "New Vsource.b bus1=s.2 phases=1 basekv=7.0 pu=1 angle=-121\n"
        "New Vsource.cc bus1=s.3 phases=1 basekv=6.9 pu=1 angle=118\n"
        "New Line.l bus1=s bus2=a r1=0.1 x1=0.2 length=1\n"
        "New Load.a bus1=a kv=12.47 kw=500 kvar=100\nSet VoltageBases=[12.47]\nCalcv\n")
    _assert_conversion_agrees(tmp_path, route)


@pytest.mark.skipif("ckt5" not in dict(ref.scripts()), reason="shared OpenDSS test data absent")
def test_disabled_ties_stay_out_of_the_rewrite(tmp_path):
    # EPRI ckt5's six disabled tie switches: a switch control closing one
    # of them makes OpenDSS solve the feeder at thousands of pu.
    module = KM._parse_path(str(dict(ref.scripts())["ckt5"]))
    script = ref.master_of(ref.emit(module.sever_source(), "dss", tmp_path / "out")["artifacts"])
    assert ref.compile_dss(dss, script, strip=False) == []
    assert max(dss.Circuit.AllBusMagPu()) < 1.1


NEV = (
    "Clear\nNew Circuit.c basekv=115 bus1=src pu=1.0\n"
    "New Transformer.sub phases=3 windings=2 buses=[src.1.2.3 s.1.2.3.4] conns=[delta wye] "
    "kvs=[115 12.47] kvas=[10000 10000] xhl=8 %r=0.5\n"
    "New Line.sg phases=1 bus1=s.4 bus2=s.0 r1=0.5 x1=0 r0=0.5 x0=0 c1=0 c0=0 length=1 units=none\n"
    "New Linecode.n4 nphases=4 units=km rmatrix=[0.3|0.1 0.3|0.1 0.1 0.3|0.1 0.1 0.1 0.4] "
    "xmatrix=[0.8|0.3 0.8|0.3 0.3 0.8|0.3 0.3 0.3 0.9] cmatrix=[10|0 10|0 0 10|0 0 0 10] kron=no\n"
    "New Line.l1 bus1=s.1.2.3.4 bus2=a.1.2.3.4 phases=4 linecode=n4 length=2\n"
    "New Line.ag phases=1 bus1=a.4 bus2=a.0 r1=10 x1=0 r0=10 x0=0 c1=0 c0=0 length=1 units=none\n"
    "New Line.l2 bus1=a.1.2.3.4 bus2=b.1.2.3.4 phases=4 linecode=n4 length=1\n"
    "New Reactor.bg phases=1 bus1=b.4 bus2=b.0 r=25 x=1\n"
    "New Transformer.t1 phases=1 windings=3 buses=[b.1.4 c.1.3 c.3.2] kvs=[7.2 0.12 0.12] "
    "kvas=[50 50 50] %rs=[0.6 1.2 1.2] xhl=2.04 xht=2.04 xlt=1.36\n"
    "New Reactor.cg phases=1 bus1=c.3 bus2=c.0 r=0.01 x=0\n"
    "New Load.c1 bus1=c.1.3 phases=1 kv=0.12 kw=5 kvar=1\nNew Load.c2 bus1=c.1.2 phases=1 kv=0.24 kw=8 kvar=2\n"
    "New Load.b2 bus1=b.2.4 phases=1 kv=7.2 kw=300 kvar=50\nNew Load.b3 bus1=b.3.4 phases=1 kv=7.2 kw=200 kvar=80\n"
    "Set VoltageBases=[115 12.47 0.24]\nCalcv\n")


@pytest.mark.parametrize("route", ["dss", "pmd-json", "bmopf-json"])
def test_explicit_neutral_and_grounding_convert(tmp_path, route):
    # A four-wire feeder whose neutral is grounded through lines and
    # reactors, and a centre-tap unit whose neutral is grounded through a
    # reactor of its own (which BMOPF holds as the last terminal of the
    # secondary, the form a reader finds such a neutral in).
    (tmp_path / "case.dss").write_text(NEV)
    _assert_conversion_agrees(tmp_path, route, read_agrees=True, compiles=True)
