"""Script meaning as OpenDSS takes it: a switch line's own impedance in the
order OpenDSS applies it, line codes reduced by Kron, variables holding an
expression, a source impedance given as complex pairs and an inverter's
default rating; each read, and each rewrite, solves as OpenDSS solves the
source."""
import pytest

dss = pytest.importorskip("opendssdirect")

import dss_referee as ref  # noqa: E402
from test_opendss_agreement import _rewrite, _solves_the_same  # noqa: E402

KM = ref.KM
HEAD = "Clear\nNew Circuit.c basekv=12.47 bus1=s\n"


def _write(tmp_path, text, fmt="dss"):
    source, script, notes = _rewrite(tmp_path, text, fmt)
    return source, KM._parse_path(str(source)), script, notes


# A switch line's statement, and whether its line code, length and
# impedances apply (after switch=yes) or not (before: switch=yes sets its
# own 1 + j1 ohm per unit over 0.001 units).
SWITCH_FORMS = [
    ("switch=yes linecode=sw length=1", "applies"),
    ("length=1 linecode=sw switch=y", "ignored"),
    ("linecode=sw switch=y length=2", "both"),
    ("switch=y r1=0.5 x1=0.1", "applies"),
    ("r1=0.5 x1=0.3 r0=2 switch=y", "ignored"),
    ("switch=y linecode=sw length=2 units=km", "applies"),
    ("units=mi length=3 switch=y", "ignored"),
    ("switch=y linecode=nu length=3 units=km", "applies"),
    ("switch=y linecode=mat length=2", "applies"),
]


def _switch_script(forms):
    """A switch line w<i> and its load per form, on three line codes."""
    text = HEAD + ("New Linecode.sw nphases=3 r1=0.3 x1=0.6 r0=0.6 x0=1.2 c1=0 c0=0 units=km\n"
                   "New Linecode.nu nphases=3 r1=0.03 x1=0.06 r0=0.06 x0=0.12\n"
                   "New Linecode.mat nphases=3 rmatrix=[0.3|0.1 0.3|0.1 0.1 0.3] units=km\n")
    text += "".join(f"New Line.w{i} bus1=s bus2=b{i} {f}\nNew Load.l{i} bus1=b{i} kv=12.47 "
                    "kw=2000 kvar=900\n" for i, f in enumerate(forms))
    return text + "Set VoltageBases=[12.47]\nCalcv\n"


def test_switch_impedance_in_the_order_opendss_applies_it(tmp_path):
    source, module, script, _ = _write(tmp_path, _switch_script([f for f, _ in SWITCH_FORMS]))
    notes = [d.message for d in module.diagnostics if d.code == "READ.DSS.RETAINED_SOURCE_ONLY"]
    for i, (_, kind) in enumerate(SWITCH_FORMS):
        mine = [m for m in notes if m.startswith(f"line w{i}:")]
        assert (kind != "ignored") == any("after switch=yes applies" in m for m in mine), mine
        assert (kind != "applies") == any("before switch=yes is ignored" in m for m in mine), mine
    assert not [m for m in notes if "ignored by OpenDSS on switch" in m]
    _solves_the_same(source, script)


KRON_R = "rmatrix=[0.2 0.018 0.018 | 0.018 0.2 0.018 | 0.018 0.018 0.2]"
KRON_X = "xmatrix=[0.28 0.25 0.24 | 0.25 0.28 0.25 | 0.24 0.25 0.28]"
KRON_C = "cmatrix=[15 | -12 15 | -12 -12 15]"
# The Kron statements of a three-conductor code of matrices, the conductors
# OpenDSS leaves it, and the line on it.
KRON_FORMS = [
    ("Neutral=2 Kron=yes\n~ Neutral=2 Kron=yes", 1, "bus1=s.1 bus2=b{i}.1"),
    ("Neutral=2 Kron=yes\n~ Neutral=2 Kron=yes", 1, "phases=1 bus1=s.1 bus2=b{i}.1"),
    ("Neutral=2 Kron=yes\n~ Neutral=2 Kron=yes", 1, "bus1=s.2 bus2=b{i}.2 phases=1"),
    ("Kron=yes", 2, "bus1=s.1.2 bus2=b{i}.1.2"),
    ("Kron=yes Kron=yes", 2, "phases=1 bus1=s.1.3 bus2=b{i}.1.3"),
    ("neutral=1 kron=y", 2, "bus1=s.2.3 bus2=b{i}.2.3"),
    ("kron=yes neutral=1 kron=yes", 1, "bus1=s.3 bus2=b{i}.3"),
    ("kron=no", 3, "bus1=s bus2=b{i}"),
    ("r1=0.1 x1=0.2 kron=yes", 3, "bus1=s bus2=b{i}"),
]


def _first_node(line):
    bus2 = line.split("bus2=")[1].split()[0]
    return bus2.split(".")[1] if "." in bus2 else "1"


def test_line_codes_reduced_by_kron_as_opendss_reduces_them(tmp_path):
    text = HEAD + "".join(
        f"New Linecode.c{i} nphases=3 {KRON_R} {KRON_X} {KRON_C} units=kft\n~ {tail}\n"
        f"New Line.l{i} {line.format(i=i)} linecode=c{i} length=2 units=kft\n"
        f"New Load.d{i} bus1=b{i}.{_first_node(line)} phases=1 kv=7.2 kw=50 kvar=20\n"
        for i, (tail, n, line) in enumerate(KRON_FORMS))
    text += "Set VoltageBases=[12.47]\nCalcv\n"
    source, module, script, _ = _write(tmp_path, text)
    assert ref.compile_dss(dss, source) == []
    net = module.as_multiconductor_network()
    codes = {c["name"]: c for c in net.line_codes()}
    assert [codes[f"c{i}"]["n_conductors"] for i in range(len(KRON_FORMS))] == [
        n for _, n, _ in KRON_FORMS]
    lines = ref.compare_read(dss, net)["lines"]
    assert lines.agree == lines.total == len(KRON_FORMS), lines.samples
    assert not [d.message for d in module.diagnostics if "refused by OpenDSS" in d.message]
    _solves_the_same(source, script)


def test_kron_reduction_opendss_would_rework_is_named(tmp_path):
    # A matrix after the reduction, or a neutral the code no longer has.
    _, module, _, _ = _write(tmp_path, HEAD + (
        f"New Linecode.a nphases=3 {KRON_R} kron=yes {KRON_X}\n"
        f"New Linecode.b nphases=3 {KRON_R} neutral=3 kron=yes neutral=3 kron=yes\n"))
    named = [d.message for d in module.diagnostics if "Kron" in d.message]
    assert named == [
        "linecode a: Kron reduction with `xmatrix` after a Kron reduction is not applied; the "
        "code keeps its 3 conductors and `kron` in extras",
        "linecode b: Kron reduction with neutral 3 of 2 conductors is not applied; the code "
        "keeps its 3 conductors and `kron` in extras"]


def test_variables_holding_an_expression(tmp_path):
    # A quoted or parenthesised value is evaluated where it is used.
    text = ("Clear\nvar @syskv=12.47\nvar @loadkv=\"@syskv 3 sqrt /\"\n"
            "var @half=(@syskv 2 /)\nvar @kw={@base 2 *}\nvar @base=40\n"
            "New Circuit.c basekv=@syskv bus1=s\n"
            "New Line.l bus1=s bus2=b r1=0.1 x1=0.2 length=1\n"
            "New Load.a bus1=b.1 phases=1 kv=@loadkv kw=100\n"
            "New Load.b bus1=b.2.3 phases=1 kv=@half kw=@kw\n"
            "New Load.c bus1=b.3 phases=1 kv=@loadkv kw=100\n"
            "Set VoltageBases=[12.47]\nCalcv\n")
    source, module, script, _ = _write(tmp_path, text)
    assert ref.compile_dss(dss, source) == []
    kv = {}
    for name in ("a", "b", "c"):
        dss.Loads.Name(name)
        kv[name] = dss.Loads.kV()
    ours = {ld["name"]: ld["extras"]["kv"] for ld in module.as_multiconductor_network().loads()}
    assert ours == pytest.approx(kv) and kv["c"] == pytest.approx(12.47 / 3 ** 0.5)
    loads = ref.compare_read(dss, module.as_multiconductor_network())["loads"]
    assert loads.agree == loads.total == 3, loads.samples
    _solves_the_same(source, script)


@pytest.mark.parametrize("source", ["Z1=[0.5, 2] Z0=[0.8, 3]", "Z1=[0.5, 2]",
                                    "z1=[0.5 2] z0=[0.8 3] z2=[0.5 2]"])
def test_pmd_conversion_carries_a_source_impedance_of_pairs(tmp_path, source):
    (tmp_path / "case.dss").write_text(
        f"Clear\nNew Circuit.c basekv=12.47 bus1=s {source}\n"
        "New Line.l bus1=s bus2=b r1=0.1 x1=0.2 length=1\n"
        "New Load.a bus1=b kv=12.47 kw=2000 kvar=900 vminpu=0.5 vmaxpu=1.5\n"
        "New Load.b bus1=b.1 phases=1 kv=7.2 kw=700 vminpu=0.5 vmaxpu=1.5\n"
        "Set VoltageBases=[12.47]\nCalcv\n")
    o = ref.survey(dss, "hand", tmp_path / "case.dss", tmp_path / "out", routes=("pmd-json",),
                   controls=(False,))
    dv, missing = o.dv_raw[("pmd-json", False)]
    assert missing == 0 and dv < 1e-6, o.errors
    (tmp_path / "notes").mkdir()
    _, _, _, notes = _write(tmp_path / "notes", (tmp_path / "case.dss").read_text(),
                            fmt="pmd-json")
    assert not [m for _, m in notes if "`z" in m], notes


def test_inverter_without_a_rating_is_rated_as_opendss_rates_it(tmp_path):
    # 500 kVA whatever its Pmpp: above it the output is held at 500 kW.
    source, module, script, _ = _write(tmp_path, HEAD + (
        "New Line.l bus1=s bus2=b r1=0.1 x1=0.2 length=1\n"
        "New Load.a bus1=b kv=12.47 kw=300\n"
        "New PVSystem.big bus1=b kv=12.47 pmpp=800 irradiance=1\n"
        "New PVSystem.small bus1=b kv=12.47 pmpp=100 pf=0.9\n"
        "Set VoltageBases=[12.47]\nCalcv\n"))
    ibrs = {i["name"]: i for i in module.as_multiconductor_network().ibrs()}
    assert sum(ibrs["big"]["s_max"]) == sum(ibrs["small"]["s_max"]) == pytest.approx(500e3)
    _solves_the_same(source, script)


NAMES = ["a", "ab", "ba", "aab", "l1", "l2", "l12", "L3x", "x1"]
# BatchEdit name patterns, found anywhere in a name, case ignored; the last
# ones (counted repeats, a reference back) are not matched here.
PATTERNS = ["..*", ".*", "l[12]", "^a", "a$", "L1", "l.?2", "[^l]1", "\\d$", "a+b", "^[a-c]*$",
            "3X", "^$", "x", "(a|b)", "l1|x", "^(a|b)$", "^(?:ab)+$", "(l|x)1$", "a(|b)$",
            "^a*?b", "[a-c]+?$"]
REFUSED = ["a{2}", "(a)\\1", "(a", "a)"]


def test_batchedit_finds_the_objects_opendss_finds(tmp_path):
    body = "".join(f"New Load.{n} bus1=b kv=12.47 kw=100\n" for n in NAMES)
    for i, pattern in enumerate(PATTERNS + REFUSED):
        case = tmp_path / f"p{i}"
        case.mkdir()
        (case / "case.dss").write_text(HEAD + "New Line.l bus1=s bus2=b r1=0.1 x1=0.2\n" + body +
                                       f"BatchEdit Load.{pattern} kw=7\n")
        errors = ref.compile_dss(dss, case / "case.dss")
        # (OpenDSS refuses the malformed ones.)
        assert pattern in REFUSED or errors == []
        theirs = set()
        for n in NAMES:
            dss.Loads.Name(n)
            if dss.Loads.kW() == 7:
                theirs.add(n)
        module = KM._parse_path(str(case / "case.dss"))
        ours = {ld["name"] for ld in module.as_multiconductor_network().loads()
                if sum(ld["p_nom"]) == 7000}
        refused = [d.message for d in module.diagnostics if "not applied" in d.message]
        if pattern in REFUSED:
            assert not ours and len(refused) == 1, pattern
        else:
            assert ours == theirs and not refused, pattern


LINE = "New Line.l bus1=s bus2=b r1=0.1 x1=0.2 length=1\n"
# Script edits OpenDSS applies to what it solves: (case, script after the
# circuit), each read as OpenDSS reads it and carried by every road.
SCRIPT_EDITS = [
    ("disable all loads", LINE + "New Load.a bus1=b kv=12.47 kw=900 kvar=300\n"
     "New Load.b bus1=b.1 phases=1 kv=7.2 kw=300\nBatchEdit Load..* Enabled=no\n"
     "New Load.c bus1=b kv=12.47 kw=400 kvar=100\n"),
    ("edit after a batch edit", LINE + "New Load.a bus1=b kv=12.47 kw=900\n"
     "New Load.ab bus1=b kv=12.47 kw=500\nNew Load.ba bus1=b kv=12.47 kw=500\n"
     "BatchEdit Load.^a kw=10 kvar=5\nEdit Load.ab kw=700\n"),
    ("transformer losses", "New Transformer.t phases=3 windings=2 buses=[s b] kvs=[12.47 4.16] "
     "kvas=[5000 5000] xhl=6 %noloadloss=1 %imag=2\nNew Load.a bus1=b kv=4.16 kw=3000 kvar=900\n"
     "batchedit transformer..* %noloadloss=0 %imag=0\n"),
    ("load multiplier", LINE + "New Load.v bus1=b kv=12.47 kw=900 kvar=300\n"
     "New Load.f bus1=b kv=12.47 kw=900 kvar=300 status=fixed\n"
     "New Load.e bus1=b kv=12.47 kw=900 kvar=300 status=exempt model=2\nset loadmult=0.1\n"),
    ("generator multiplier", LINE + "New Load.v bus1=b kv=12.47 kw=900 kvar=300\n"
     "New Generator.g bus1=b kv=12.47 kw=600 kvar=200\nset genmult=(1 4 /)\n"),
    ("variable redefined", "var @kv=7.2\nvar @load=\"@kv 2 /\"\n" + LINE +
     "New Load.a bus1=b.1 phases=1 kv=@load kw=100\nvar @kv=12.47\n"
     "New Load.c bus1=b.2 phases=1 kv=@load kw=100\nNew Load.d bus1=b.3 phases=1 kv=(@kv 3 /) "
     "kw=(@kv 10 *)\n"),
]


@pytest.mark.parametrize("case, body", SCRIPT_EDITS, ids=[c for c, _ in SCRIPT_EDITS])
def test_script_edits_as_opendss_solves_them(tmp_path, case, body):
    (tmp_path / "case.dss").write_text(HEAD + body + "Set VoltageBases=[12.47, 4.16]\nCalcv\n")
    o = ref.survey(dss, "hand", tmp_path / "case.dss", tmp_path / "out", controls=(False,))
    assert o.compiles and o.rewrite_compiles, o.errors
    assert all(t.agree == t.total for t in o.read.values()), {
        k: t.samples for k, t in o.read.items() if t.agree != t.total}
    for route in ("dss", "pmd-json", "bmopf-json"):
        dv, missing = o.dv[(route, False)]
        assert missing == 0 and dv < 1e-6, (route, dv)
    # Applied where they are read, they are not replayed on top.
    (tmp_path / "again").mkdir()
    _, script, _ = _rewrite(tmp_path / "again", (tmp_path / "case.dss").read_text())
    text = script.read_text().lower()
    assert "batchedit" not in text and "loadmult" not in text and "genmult" not in text


def test_batchedit_not_applied_is_named_on_every_write_but_dss(tmp_path):
    source, module, script, _ = _write(tmp_path, HEAD + LINE + (
        "New Load.a bus1=b kv=12.47 kw=900\nNew Load.b bus1=b kv=12.47 kw=900\n"
        "BatchEdit Load.a{1} enabled=no\n"))
    assert [d.code for d in module.diagnostics if "not applied" in d.message] == [
        "READ.DSS.VALUE_UNSUPPORTED"]
    _solves_the_same(source, script)
    for fmt in ("pmd-json", "bmopf-json"):
        (tmp_path / fmt).mkdir()
        _, _, notes = _rewrite(tmp_path / fmt, source.read_text(), fmt)
        assert [c for c, m in notes if m.startswith("command `BatchEdit Load.a{1} ")] == [
            f"EMIT.{fmt.split('-')[0].upper()}.RECORD_DROPPED"], notes
    # The conversions solve as the script without the command.
    o = ref.survey(dss, "hand", source, tmp_path / "out", routes=("pmd-json", "bmopf-json"),
                   controls=(False,))
    for fmt in ("pmd-json", "bmopf-json"):
        dv, missing = o.dv[(fmt, False)]
        assert missing == 0 and dv < 1e-6, (fmt, dv, o.errors)


def test_switch_impedance_carried_to_pmd(tmp_path):
    # The impedance and length a switch states after switch=yes, in the
    # units of its impedances (OpenDSS's 0.001 units when it states none).
    forms = [f for f, kind in SWITCH_FORMS if kind == "applies" and "linecode=mat" not in f]
    (tmp_path / "case.dss").write_text(_switch_script(forms))
    o = ref.survey(dss, "hand", tmp_path / "case.dss", tmp_path / "out", routes=("pmd-json",),
                   controls=(False,))
    dv, missing = o.dv_raw[("pmd-json", False)]
    assert missing == 0 and dv < 1e-6, (dv, o.errors)


def test_switch_forms_through_the_json_roads(tmp_path):
    # What a switch states after switch=yes and a target has no place for is
    # named: PMD the capacitance over a stated length (w2, w7, w8; OpenDSS's
    # matrix code after switch=yes leaves the switch's own values), BMOPF
    # the length and code of a switch that holds no impedance.
    (tmp_path / "case.dss").write_text(_switch_script([f for f, _ in SWITCH_FORMS]))
    o = ref.survey(dss, "hand", tmp_path / "case.dss", tmp_path / "out",
                   routes=("pmd-json", "bmopf-json"), controls=(False,))
    for fmt in ("pmd-json", "bmopf-json"):
        dv, missing = o.dv[(fmt, False)]
        assert missing == 0 and dv < 1e-6, (fmt, dv, o.errors)
    (tmp_path / "notes").mkdir()
    _, _, notes = _rewrite(tmp_path / "notes", (tmp_path / "case.dss").read_text(), "pmd-json")
    assert [m for _, m in notes if "capacitance of an OpenDSS switch" in m] == [
        "switch: the capacitance of an OpenDSS switch line (`c1`, `c0` over its length) has no "
        "place on a PMD switch; dropped from 3 switches (w2, w7, w8)"]


def test_options_opendss_solves_by_are_named(tmp_path):
    # Options of the whole solve that the model has no place for.
    _, module, _, _ = _write(tmp_path, HEAD + LINE + (
        "New Load.a bus1=b kv=12.47 kw=900\nset loadmodel=admittance cktmodel=multiphase\n"))
    named = [d.message for d in module.diagnostics if d.code == "READ.DSS.VALUE_UNSUPPORTED"]
    assert [m.split(":")[0] for m in named] == ["set loadmodel=admittance",
                                                "set cktmodel=multiphase"]
