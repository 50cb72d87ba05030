"""OpenDSS as the referee of the OpenDSS reader and writers.

Compiles a script in OpenDSS (through opendssdirect.py) without its solve
commands, compares OpenDSS's circuit with this library's read element by
element, and solves both the source and a rewrite to compare node voltages.
Used by the agreement tests and by bench/opendss_agreement.py.
"""
from __future__ import annotations

import cmath
import math
import re
import shutil
from dataclasses import dataclass, field
from pathlib import Path

import kelvane._kelvane as k
from shared_data import TESTDATA  # noqa: E402

KM = k._KvnModule

_ROOT = Path(__file__).resolve().parents[2]
DATA = TESTDATA

# Feeders of the published test circuits: (label, master relative to testdata).
FEEDERS = [
    ("ieee13", "opendss-feeders/IEEETestCases/13Bus/IEEE13Nodeckt.dss"),
    ("ieee34-1", "opendss-feeders/IEEETestCases/34Bus/ieee34Mod1.dss"),
    ("ieee34-2", "opendss-feeders/IEEETestCases/34Bus/ieee34Mod2.dss"),
    ("ieee37", "opendss-feeders/IEEETestCases/37Bus/ieee37.dss"),
    ("ieee123", "opendss-feeders/IEEETestCases/123Bus/IEEE123Master.dss"),
    ("ieee8500", "opendss-feeders/IEEETestCases/8500-Node/Master.dss"),
    ("ieee8500-unbal", "opendss-feeders/IEEETestCases/8500-Node/Master-unbal.dss"),
    ("ckt5", "opendss-feeders/EPRITestCircuits/ckt5/Master_ckt5.dss"),
    ("ckt7", "opendss-feeders/EPRITestCircuits/ckt7/Master_ckt7.dss"),
    ("ckt24", "opendss-feeders/EPRITestCircuits/ckt24/master_ckt24.dss"),
    ("j1", "opendss-feeders/EPRITestCircuits/epri_dpv/J1/Master_noPV.dss"),
    ("j1-pv", "opendss-feeders/EPRITestCircuits/epri_dpv/J1/Master_withPV.dss"),
    ("ieee8500-geometry", "opendss-feeders/IEEETestCases/8500-Node/Master.dss"),
]

# Feeders staged from another's master with some of its redirects replaced:
# the 8500-node feeder with its lines given by geometry.
VARIANTS = {
    "ieee8500-geometry": {"Lines.dss": ["WireData.dss", "LineGeometry.dss", "Lines-Geometry.dss"]},
}

# Commands left out when a script is compiled for comparison: solving and
# reporting.
SKIPPED = {"solve", "show", "plot", "export", "visualize", "summary", "totals",
           "sample", "closedi", "dump", "help", "?", "get", "cleanup", "reprocessbuses"}

NEW_CIRCUIT = re.compile(r"^\s*new\s+(object\s*=\s*)?circuit\.", re.I | re.M)
REDIRECT = re.compile(r"""^\s*redirect\s+["']?([^\s"'/\\]+)""", re.I | re.M)

# Scripts the referee cannot judge, with the reason.
UNJUDGED = {
    "test2_master": "OpenDSS itself crashes (segmentation fault) compiling "
                    "`new object=xycurve.test_curve1 xarray=(file=load_profile.csv) "
                    "yarray=(sngfile=load_profile.sng)`, in any circuit",
}


def scripts(unjudged=False, folder=None):
    """Every master script of the test data: (label, path); with
    `unjudged`, only those of UNJUDGED. With `folder`, every script under
    that folder (at any depth) that makes a circuit instead, labelled by its
    path from the folder without its suffix."""
    out = []
    if folder is not None:
        folder = Path(folder)
        found = [p for p in sorted(folder.rglob("*")) if p.suffix.lower() == ".dss" and p.is_file()]
        texts = {p: p.read_text(errors="replace") for p in found}
        # A script another one of its folder redirects to is a part of that
        # one (a master's circuit file), not a case of its own; a script
        # that compiles a master runs it.
        parts = {(p.parent, m.group(1).lower()) for p, text in texts.items()
                 for m in REDIRECT.finditer(text)}
        by_name = {(p.parent, p.name.lower()): p for p in found}

        def makes(p, depth=0):
            # The circuit made by the script or by a script it redirects to.
            return bool(NEW_CIRCUIT.search(texts[p])) or depth < 3 and any(
                makes(by_name[(p.parent, m.group(1).lower())], depth + 1)
                for m in REDIRECT.finditer(texts[p]) if (p.parent, m.group(1).lower()) in by_name)
        for p in found:
            if (p.parent, p.name.lower()) not in parts and makes(p):
                out.append((p.relative_to(folder).with_suffix("").as_posix(), p))
        return [(label, p) for label, p in out if (label in UNJUDGED) == unjudged]
    for label, rel in FEEDERS:
        p = DATA / rel
        if p.exists():
            out.append((label, p))
    folder = DATA / "opendss"
    if folder.is_dir():
        for p in sorted(folder.glob("*.dss")):
            if NEW_CIRCUIT.search(p.read_text(errors="replace")):
                out.append((p.stem, p))
    return [(label, p) for label, p in out if (label in UNJUDGED) == unjudged]


# A redirect or compile of a file outside the script's folder: the IEEE
# feeders share their line codes one folder up, other collections reach
# further (`redirect "..\..\common\codes.dss"`).
UP = re.compile(r"""^(\s*(?:redirect|compile)\s+)(["']?)((?:\.\.[/\\])+[^\s"']+)\2""", re.I | re.M)


def _outside(folder, target):
    """The file a path of UP names from `folder`, or None."""
    p = folder.joinpath(*re.split(r"[/\\]", target))
    return p.resolve() if p.is_file() else None


def stage(path, tmp, label=None):
    """A script is run from a copy of its folder (OpenDSS writes files where
    it runs, such as a regulator's trace), the files its folder redirects to
    outside it brought into the copy (named `shared_` and their path from
    the folder above, each further step up as `up`), so that both readers
    see one case; a variant's folder is copied with its master's redirects
    replaced."""
    path = Path(path)
    variant = VARIANTS.get(label)
    dest = Path(tmp) / "staged" / (label if variant is not None else path.parent.name)
    if dest.is_dir():
        shutil.rmtree(dest)
    shutil.copytree(path.parent, dest)
    for p in dest.iterdir():
        if p.suffix.lower() != ".dss":
            continue
        text = p.read_text(errors="replace")

        def bring(m):
            shared = _outside(path.parent, m.group(3))
            if shared is None:
                return m.group(0)
            # The first step up is the shared folder itself.
            parts = [part for part in re.split(r"[/\\]", m.group(3)) if part][1:]
            name = "shared_" + "_".join("up" if part == ".." else part for part in parts)
            shutil.copyfile(shared, dest / name)
            return m.group(1) + name
        staged = UP.sub(bring, text)
        if staged != text:
            p.write_text(staged)
    if variant is not None:
        master = dest / path.name
        text = master.read_text(errors="replace")
        for old, new in variant.items():
            text = re.sub(rf"^(\s*redirect\s+){re.escape(old)}\s*$",
                          lambda m: "".join(m.group(1) + n + "\n" for n in new), text,
                          flags=re.I | re.M)
        master.write_text(text)
    return dest / path.name


def _command_lines(text):
    in_block = False
    for raw in text.splitlines():
        line = raw.strip()
        if in_block:
            if "*/" in line:
                in_block = False
            continue
        if line.startswith("/*"):
            in_block = "*/" not in line
            continue
        if not line or line.startswith(("!", "//")):
            continue
        yield line


def _command_key(line):
    return " ".join(line.split()).lower()


def compile_dss(dss, path, strip=True, frequency=60, without=()):
    """Run a script in OpenDSS from its folder, leaving out solving and
    reporting commands when `strip`; returns the errors of the commands.
    A base frequency a script set outlives `clear` in OpenDSS: each script
    starts from `frequency` (the one OpenDSS starts with by default).
    Commands of the script itself whose text (spacing and case aside) is in
    `without` are left out too."""
    path = Path(path)
    dss.Text.Command(f"set defaultbasefreq={frequency}")
    dss.Text.Command("clear")
    errors = []
    if not strip:
        try:
            dss.Text.Command(f'compile "{path}"')
        except Exception as e:  # noqa: BLE001 (OpenDSS's own errors)
            errors.append(str(e))
        return errors
    dss.Text.Command(f'cd "{path.parent}"')
    for line in _command_lines(path.read_text(errors="replace")):
        word = re.split(r"[\s=]", line, maxsplit=1)[0].lower()
        if word in SKIPPED or word == "clear" or (without and _command_key(line) in without):
            continue
        try:
            dss.Text.Command(line)
        except Exception as e:  # noqa: BLE001
            if not WARNING.search(str(e)):
                errors.append(f"{line[:60]}: {e}")
    return errors


# OpenDSS's warnings, which leave the circuit as the script makes it: a New
# of an element that exists (OpenDSS keeps the element as it was).
WARNING = re.compile(r"^\(#266\) Warning: Duplicate new element definition")


def _cmatrix(flat, n):
    return [[complex(flat[2 * (i * n + j)], flat[2 * (i * n + j) + 1]) for j in range(n)]
            for i in range(n)]


def _inv(a):
    n = len(a)
    m = [row[:] + [1.0 if i == j else 0.0 for j in range(n)] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        if abs(m[p][c]) == 0:
            return None
        m[c], m[p] = m[p], m[c]
        piv = m[c][c]
        m[c] = [v / piv for v in m[c]]
        for r in range(n):
            if r != c and m[r][c] != 0:
                f = m[r][c]
                m[r] = [a - f * b for a, b in zip(m[r], m[c])]
    return [row[n:] for row in m]


def _close_matrix(a, b, rel=1e-6, absolute=0.0):
    if len(a) != len(b) or any(len(r) != len(s) for r, s in zip(a, b)):
        return False
    scale = max([abs(v) for r in b for v in r] + [1e-12])
    return all(abs(x - y) <= rel * scale + absolute for r, s in zip(a, b) for x, y in zip(r, s))


def _close(a, b, rel=1e-6, absolute=1e-9):
    return abs(a - b) <= max(rel * max(abs(a), abs(b)), absolute)


@dataclass
class Tally:
    agree: int = 0
    total: int = 0
    samples: list = field(default_factory=list)

    def add(self, ok, name):
        self.total += 1
        if ok:
            self.agree += 1
        elif len(self.samples) < 5:
            self.samples.append(name)

    def text(self):
        return f"{self.agree}/{self.total}"


def _elements(dss, cls):
    """name -> (YPrim, n_conductors, n_terminals) of every element of a class."""
    out = {}
    for name in dss.Circuit.AllElementNames():
        c, _, short = name.partition(".")
        if c.lower() != cls:
            continue
        dss.Circuit.SetActiveElement(name)
        n = dss.CktElement.NumConductors()
        t = dss.CktElement.NumTerminals()
        y = dss.CktElement.YPrim()
        if len(y) == 2 * (n * t) ** 2:  # disabled elements have none
            out[short.lower()] = (_cmatrix(y, n * t), n, t)
    return out


def compare_read(dss, net):
    """Element agreement between OpenDSS's compiled circuit and a read
    multiconductor network: {kind: Tally}."""
    res = {}
    # Buses.
    ours = {b["id"].lower() for b in net.buses()}
    theirs = {b.lower() for b in dss.Circuit.AllBusNames()}
    t = Tally()
    for b in sorted(theirs):
        t.add(b in ours, b)
    res["buses"] = t

    codes = {c["name"].lower(): c for c in net.line_codes()}
    lines = {ln["name"].lower(): ln for ln in net.lines()}
    switches = {s["name"].lower(): s for s in net.switches()}
    ylines = _elements(dss, "line")
    tl, ts = Tally(), Tally()
    # By name: the line iterator passes over disabled lines.
    switch_names = set()
    for name in ylines:
        dss.Lines.Name(name)
        if dss.Lines.IsSwitch():
            switch_names.add(name)
    for name, (y, n, _t) in ylines.items():
        if name in switch_names:
            ts.add(name in switches, name)
            continue
        ln = lines.get(name)
        code = codes.get(ln["linecode"].lower()) if ln else None
        if code is None or code["n_conductors"] != n:
            tl.add(False, name)
            continue
        yser = [[-y[i][n + j] for j in range(n)] for i in range(n)]
        z = _inv(yser)
        if z is None:
            tl.add(False, name)
            continue
        # The shunt half is what is left of a terminal's self admittance
        # once the series admittance is taken away: good to the rounding of
        # the series admittance, which is large on a short line.
        bsh = [[(y[i][j] - yser[i][j]).imag for j in range(n)] for i in range(n)]
        rounding = 1e-14 * max(abs(v) for r in yser for v in r)
        length = ln["length"]
        zp = [[complex(code["r_series"][i][j], code["x_series"][i][j]) * length
               for j in range(n)] for i in range(n)]
        bp = [[code["b_from"][i][j] * length for j in range(n)] for i in range(n)]
        ok = _close_matrix(zp, z) and _close_matrix(bp, bsh, absolute=rounding + 1e-15)
        tl.add(ok, name)
    res["lines"] = tl
    res["switches"] = ts

    # Transformers.
    xf = {x["name"].lower(): x for x in net.transformers()}
    tt = Tally()
    regulated = set()
    if dss.RegControls.First():
        while True:
            regulated.add(dss.RegControls.Transformer().lower())
            if not dss.RegControls.Next():
                break
    tr = Tally()
    if dss.Transformers.First():
        while True:
            name = dss.Transformers.Name().lower()
            ours = xf.get(name)
            nw = dss.Transformers.NumWindings()
            ok = ours is not None and len(ours["windings"]) == nw
            if ok:
                for w in range(nw):
                    dss.Transformers.Wdg(w + 1)
                    ow = ours["windings"][w]
                    ok = ok and _close(ow["v_ref"] / 1000, dss.Transformers.kV()) \
                        and _close(ow["s_rating"] / 1000, dss.Transformers.kVA()) \
                        and (ow["conn"] == "delta") == bool(dss.Transformers.IsDelta()) \
                        and _close(ow["tap"], dss.Transformers.Tap()) \
                        and _close(ow["r_pct"], dss.Transformers.R())
                # The short-circuit array the solve uses: OpenDSS's `xht`
                # reads back 35 on a three-winding unit whose array holds 30.
                dss.Text.Command(f"? transformer.{name}.xscarray")
                xs = [float(v) for v in dss.Text.Result().strip("[] ").replace(",", " ").split()]
                if nw <= 3:
                    ok = ok and len(ours["xsc_pct"]) == len(xs) and all(
                        _close(a, b) for a, b in zip(ours["xsc_pct"], xs))
            tt.add(ok, name)
            if name in regulated:
                tr.add(ok, name)
            if not dss.Transformers.Next():
                break
    res["transformers"] = tt
    res["regulators"] = tr

    # Loads, at the circuit's multiplier that OpenDSS solves a load of
    # status variable at (a fixed or exempt one keeps its own powers); a
    # generator's powers are given at the circuit's multiplier already.
    loads = {ld["name"].lower(): ld for ld in net.loads()}
    tld = Tally()
    if dss.Loads.First():
        while True:
            name = dss.Loads.Name().lower()
            ours = loads.get(name)
            k = dss.Solution.LoadMult() if dss.Loads.Status() == 0 else 1.0
            ok = ours is not None and _close(sum(ours["p_nom"]) / 1000, k * dss.Loads.kW()) \
                and _close(sum(ours["q_nom"]) / 1000, k * dss.Loads.kvar())
            tld.add(ok, name)
            if not dss.Loads.Next():
                break
    res["loads"] = tld

    gens = {g["name"].lower(): g for g in net.generators()}
    tg = Tally()
    if dss.Generators.First():
        while True:
            name = dss.Generators.Name().lower()
            ours = gens.get(name)
            ok = ours is not None and _close(sum(ours["p_nom"]) / 1000, dss.Generators.kW()) \
                and _close(sum(ours["q_nom"]) / 1000, dss.Generators.kvar())
            tg.add(ok, name)
            if not dss.Generators.Next():
                break
    res["generators"] = tg

    ibrs = {g["name"].lower(): g for g in net.ibrs()}
    tp = Tally()
    if dss.PVsystems.First():
        while True:
            name = dss.PVsystems.Name().lower()
            ours = ibrs.get(name)
            # Available power: the array's rating at its irradiance.
            ok = ours is not None and ours.get("p_avail") is not None and _close(
                ours["p_avail"] / 1000, dss.PVsystems.Pmpp() * dss.PVsystems.Irradiance())
            tp.add(ok, name)
            if not dss.PVsystems.Next():
                break
    res["pv"] = tp

    shunts = {s["name"].lower(): s for s in net.shunts()}
    tc = Tally()
    for name, (y, n, t) in _elements(dss, "capacitor").items():
        s = shunts.get(name)
        if s is None:
            tc.add(False, name)
            continue
        y = [row[:n] for row in y[:n]]
        ours = [[complex(s["g"][i][j], s["b"][i][j]) for j in range(len(s["g"]))]
                for i in range(len(s["g"]))]
        tc.add(_close_matrix(ours, y), name)
    res["capacitors"] = tc
    return res


def islands(dss):
    """The buses of the compiled circuit that no chain of enabled elements
    joins to a voltage source whose other terminal is ground: buses of
    islands without a source (OpenDSS's own voltages there are noise, and
    can spoil the solution of the rest). Each element of two or more
    terminals joins the buses of all its terminals."""
    joined = {}

    def root(b):
        while joined.setdefault(b, b) != b:
            joined[b] = joined[joined[b]]
            b = joined[b]
        return b
    held = []
    for name in dss.Circuit.AllElementNames():
        dss.Circuit.SetActiveElement(name)
        if not dss.CktElement.Enabled():
            continue
        buses = [b.split(".")[0].lower() for b in dss.CktElement.BusNames()]
        for b in buses[1:]:
            joined[root(b)] = root(buses[0])
        root(buses[0])
        if name.lower().startswith("vsource.") and len(buses) > 1:
            # A source is grounded when its second terminal is all ground.
            second = dss.CktElement.BusNames()[1].split(".")[1:]
            if second and all(n == "0" for n in second):
                held.append(buses[0])
    sourced = {root(b) for b in held}
    return {b for b in list(joined) if root(b) not in sourced}


def leave_out_islands(dss):
    """Disables every element of the compiled circuit all of whose buses
    are in islands without a source; returns those buses."""
    away = islands(dss)
    if not away:
        return away
    for name in dss.Circuit.AllElementNames():
        dss.Circuit.SetActiveElement(name)
        buses = {b.split(".")[0].lower() for b in dss.CktElement.BusNames()}
        if dss.CktElement.Enabled() and buses <= away:
            dss.Text.Command(f"{name}.enabled=no")
    return away


def node_voltages(dss, controls):
    """Solve in snapshot mode; node name -> (complex volts, base volts).
    Nodes of islands without a source are left out, and so are the
    elements wholly in them (the rule of `islands`)."""
    away = leave_out_islands(dss)
    # A tight tolerance, so that two solves of one circuit agree far below
    # the differences looked for.
    dss.Text.Command("set tolerance=1e-10 maxiterations=100")
    dss.Text.Command("set mode=snapshot")
    dss.Text.Command("set controlmode=" + ("static" if controls else "off"))
    try:
        dss.Text.Command("solve")
        converged = bool(dss.Solution.Converged())
    except Exception:  # noqa: BLE001 (no system matrix, control iterations)
        # OpenDSS may crash when asked for voltages it has not computed.
        return False, {}
    out = {}
    for bus in dss.Circuit.AllBusNames():
        if bus.lower() in away:
            continue
        dss.Circuit.SetActiveBus(bus)
        base = dss.Bus.kVBase() * 1000
        v = dss.Bus.Voltages()
        for i, node in enumerate(dss.Bus.Nodes()):
            out[f"{bus.lower()}.{node}"] = (complex(v[2 * i], v[2 * i + 1]), base)
    return converged, out


def voltage_difference(ref, other):
    """(max difference in pu of the reference's base, nodes missing)."""
    worst = 0.0
    missing = 0
    for node, (v, base) in ref.items():
        if math.isnan(abs(v)):
            continue  # no voltage in the reference either (an island)
        o = other.get(node)
        if o is None:
            missing += 1
            continue
        b = base if base > 0 else max(abs(v), 1.0)
        d = abs(v - o[0]) / b
        if not math.isnan(d):
            worst = max(worst, d)
        else:
            worst = math.inf
    return worst, missing


def master_of(artifacts):
    for a in artifacts:
        if a["name"].lower().endswith(".dss") and a["path"]:
            return Path(a["path"])
    return None


def emit(module, fmt, folder):
    folder = Path(folder)
    if folder.is_dir():
        shutil.rmtree(folder)
    folder.parent.mkdir(parents=True, exist_ok=True)
    return module._emit_path(fmt, str(folder))


@dataclass
class Outcome:
    label: str
    compiles: bool = False
    read: dict = field(default_factory=dict)
    rewrite_compiles: bool | None = None
    converged: bool | None = None
    dv: dict = field(default_factory=dict)  # (route, controls) -> (max pu, missing)
    # (route, controls) -> (max pu, missing) of a conversion against the
    # source itself, what its writer names as lost included.
    dv_raw: dict = field(default_factory=dict)
    errors: list = field(default_factory=list)


# Notes of writers whose target has no place for OpenDSS's load voltage band,
# or for a load model.
BAND_DROPPED = re.compile(r"^load: the OpenDSS voltage band|`vm(in|ax)pu` has no (ENGINEERING field|place)")
MODEL_SUBSTITUTED = re.compile(
    r"^load (\S+): (exponential|OpenDSS) load model( \S+)? has no (ENGINEERING|BMOPF) field; "
    r"emitted (CONSTANT_)?POWER")

# A resource's rated voltage the target has no place for: the conversion's
# resource is rated at its bus's estimate and keeps its power at every
# voltage.
IBR_KV_DROPPED = re.compile(r"^ibr (\S+): (extra )?`kv` has no (place|ENGINEERING field)")
# A transformer the target has no subtype for: the conversion has none.
TRANSFORMER_DROPPED = re.compile(r"^transformer (\S+): .*dropped from the output$")
IBR_DROPPED = re.compile(r"^ibr (\S+): inverter-based resource \((\w+)\) is not converted")
# A resource's power factor the target has no place for: the conversion's
# resource has none (unity).
IBR_PF_DROPPED = re.compile(r"^ibr (\S+): `control_profile` \([^)]*\) has no ENGINEERING "
                            r"field; written at unity power factor")
# A source element kept untyped, which the target does not carry: a resource,
# or a control (the conversion then holds the taps and steps the source
# states, as the source solved with that control disabled does).
SOURCE_RECORD_DROPPED = re.compile(
    r"^(storage|pvsystem|generator|regcontrol|capcontrol|swtcontrol|invcontrol|vccs) (\S+): "
    r"class is not")
# A command the read kept unapplied, which the target does not carry: the
# conversion is compared with the script run without it (a command of the
# script's own file; one of a file it redirects to stays).
COMMAND_DROPPED = re.compile(r"^command `(.*)`: an OpenDSS edit of the elements it names, "
                             r"which the read did not apply; not carried")
# A source impedance the target has no place for: the rewrite's source gets
# OpenDSS's default at the voltage written for it.
SOURCE_Z_FIELDS = {"r1", "x1", "r0", "x0", "z1", "z0", "z2", "puz1", "puz0", "puz2", "mvasc3",
                   "mvasc1", "isc3", "isc1", "x1r1", "x0r0"}
SWITCH_Z_FIELDS = SOURCE_Z_FIELDS | {"length", "linecode", "c1", "c0", "rmatrix", "xmatrix",
                                     "cmatrix", "b1", "b0"}
# A switch's capacitance the target has no place for: the rewrite's
# switches have none.
SWITCH_C_DROPPED = re.compile(r"^switch: the capacitance of an OpenDSS switch line")
SOURCE_Z_DROPPED = re.compile(r"^voltage source (\S+): OpenDSS's default source impedance")
# Terminals of a switch line that only it reaches (OpenDSS's default nodes
# after a one-node bus), held by nothing but the capacitance OpenDSS gives a
# switch, which the target has no place for: those nodes are left out of
# the comparison.
SWITCH_TERMINALS_LEFT_OUT = re.compile(
    r"^switch (\S+): .*terminals \[([^\]]*)\] only this switch reaches")
# A transformer's anti-float shunt the target has no place for: the rewrite
# has OpenDSS's default (1 ppm).
PPM_DROPPED = re.compile(r"^transformer (\S+): `ppm_antifloat` has no")
# A generator's rated voltage or model the target has no place for: the
# conversion's generator is rated at its bus's base voltage (across its two
# conductors when it has one phase between two that are not grounded) and
# keeps its power at every voltage (OpenDSS's model 1, band 0 to 2 pu).
GEN_FIELD_DROPPED = re.compile(r"^generator (\S+): `(kv|model)` has no")


def named_losses(diagnostics):
    """The OpenDSS commands that take from a source what a writer's notes
    name as lost."""
    edits = []
    for d in diagnostics:
        if BAND_DROPPED.search(d.message) and not edits[:1] == [RELAX_BAND]:
            edits.insert(0, RELAX_BAND)
        m = MODEL_SUBSTITUTED.search(d.message)
        if m:
            edits.append(f"load.{m.group(1)}.model=1")
        m = SOURCE_Z_DROPPED.search(d.message)
        names = [m.group(1)] if m else []
        details = d.details if isinstance(d.details, dict) else {}
        if not m and details.get("field") in SOURCE_Z_FIELDS:
            # Named among other elements dropping the field.
            names = [e[len("voltage source "):] for e in details.get("elements", [])
                     if e.startswith("voltage source ")]
        for name in names:
            if f"@source-default {name}" not in edits:
                edits.append(f"@source-default {name}")
        if details.get("field") in SWITCH_Z_FIELDS:
            # A switch's own impedance (or its length or code after
            # switch=yes): the rewrite's switch has OpenDSS's.
            for e in details.get("elements", []):
                if e.startswith("switch ") and f"line.{e[7:]}.switch=y" not in edits:
                    edits.append(f"line.{e[7:]}.switch=y")
        m = COMMAND_DROPPED.search(d.message)
        if m and d.code.endswith("RECORD_DROPPED"):
            edits.append("@without " + _command_key(m.group(1)))
        if SWITCH_C_DROPPED.search(d.message) and SWITCH_C0 not in edits:
            edits.append(SWITCH_C0)
        m = SWITCH_TERMINALS_LEFT_OUT.search(d.message)
        if m:
            edits.append(f"@leave-out {m.group(1)} {m.group(2).replace(' ', '')}")
        m = PPM_DROPPED.search(d.message)
        if m:
            edits.append(f"transformer.{m.group(1)}.ppm_antifloat=1")
        m = GEN_FIELD_DROPPED.search(d.message)
        gens = [(m.group(1), m.group(2))] if m else []
        if not m and details.get("field") in ("kv", "model"):
            gens = [(e[len("generator "):], details["field"]) for e in details.get("elements", [])
                    if e.startswith("generator ")]
        for name, what in gens:
            # Its power at every voltage: model 1 over the widest band.
            edits.append(f"generator.{name}.model=1 vminpu=0 vmaxpu=2" if what == "model"
                         else f"@bus-kv {name}")
        m = TRANSFORMER_DROPPED.search(d.message)
        if m and d.code.endswith("TRANSFORMER_UNSUPPORTED"):
            edits.append(f"transformer.{m.group(1)}.enabled=no")
        m = IBR_KV_DROPPED.search(d.message)
        if m:
            edits.append(f"@ibr-band {m.group(1)}")
        m = IBR_PF_DROPPED.search(d.message)
        if m:
            edits.append(f"pvsystem.{m.group(1)}.pf=1")
        m = IBR_DROPPED.search(d.message)
        if m:
            cls = "storage" if m.group(2) == "storage" else "pvsystem"
            edits.append(f"{cls}.{m.group(1)}.enabled=no")
        m = SOURCE_RECORD_DROPPED.search(d.message)
        if m and d.code.endswith("_DROPPED"):
            edits.append(f"{m.group(1)}.{m.group(2)}.enabled=no")
    return edits


RELAX_BAND = "batchedit load..* vminpu=0 vmaxpu=2"
SWITCH_C0 = "@switch-capacitance"


def _across(dss, bus, nodes):
    """The voltage between two nodes of the active bus per the mean of
    theirs, or None before a solution."""
    dss.Circuit.SetActiveBus(bus)
    v = dss.Bus.Voltages()
    at = {n: complex(v[2 * i], v[2 * i + 1]) for i, n in enumerate(dss.Bus.Nodes())}
    a, b = at.get(nodes[0], 0j), at.get(nodes[1], 0j)
    mean = (abs(a) + abs(b)) / 2
    return abs(a - b) / mean if mean > 0 else None


def apply_edit(dss, edit):
    """One edit of `named_losses` on the compiled source; the nodes it
    leaves out of the comparison."""
    if edit.startswith("@leave-out "):
        # The terminals named, on both buses of the switch line.
        _, name, terminals = edit.split(" ")
        dss.Circuit.SetActiveElement(f"line.{name}")
        buses = [b.split(".")[0].lower() for b in dss.CktElement.BusNames()]
        return {f"{b}.{t}" for b in buses for t in terminals.split(",")}
    if edit.startswith("@bus-kv "):
        # The generator rated at its bus's base voltage (line to line when
        # it has more than one phase).
        name = edit.split(" ", 1)[1]
        try:
            if not dss.Circuit.NumBuses():
                # Buses are listed once OpenDSS has built the system.
                dss.Text.Command("calcvoltagebases")
            dss.Circuit.SetActiveElement(f"generator.{name}")
            bus = dss.CktElement.BusNames()[0].split(".")[0]
            phases = dss.CktElement.NumPhases()
            dss.Circuit.SetActiveBus(bus)
            base = dss.Bus.kVBase()
            if base <= 0:
                dss.Text.Command("calcvoltagebases")
                dss.Circuit.SetActiveBus(bus)
                base = dss.Bus.kVBase()
        except Exception:  # noqa: BLE001 (a circuit OpenDSS cannot build)
            return
        kv = base * (math.sqrt(3) if phases > 1 else 1)
        nodes = [int(n) for n in dss.CktElement.BusNames()[0].split(".")[1:] if n.isdigit()]
        if phases == 1 and len(nodes) == 2 and 0 not in nodes:
            # One phase across two conductors is rated across them: the
            # voltage between them (twice the base on a split-phase
            # secondary, sqrt 3 times on three phases).
            across = _across(dss, bus, nodes)
            if across is None:
                dss.Text.Command("calcvoltagebases")
                dss.Circuit.SetActiveBus(bus)
                across = _across(dss, bus, nodes)
            kv = base * (across if across is not None else math.sqrt(3))
        if kv > 0:
            dss.Text.Command(f"generator.{name}.kv={kv!r}")
    elif edit.startswith("@ibr-band "):
        name = edit.split(" ", 1)[1]
        for cls in ("pvsystem", "storage"):
            if dss.Circuit.SetActiveElement(f"{cls}.{name}") >= 0:
                dss.Text.Command(f"{cls}.{name}.vminpu=0 vmaxpu=2")
                break
    elif edit == SWITCH_C0:
        # Every switch line without capacitance.
        names = []
        i = dss.Lines.First()
        while i:
            if dss.Lines.IsSwitch():
                names.append(dss.Lines.Name())
            i = dss.Lines.Next()
        for name in names:
            dss.Text.Command(f"line.{name}.c1=0 c0=0")
    elif edit.startswith("@source-default "):
        name = edit.split(" ", 1)[1]
        dss.Vsources.Name(name)
        kv = dss.Vsources.BasekV() * dss.Vsources.PU()
        dss.Text.Command(f"vsource.{name}.basekv={kv!r} pu=1 mvasc3=2000 mvasc1=2100 "
                         "x1r1=4 x0r0=3")
    else:
        dss.Text.Command(edit)


def survey(dss, label, path, tmp, routes=("dss", "pmd-json", "bmopf-json"),
           controls=(False, True)):
    """Compare one script in full: the read, then each route's rewrite (a
    conversion also with the source as it is)."""
    out = Outcome(label)
    path = stage(path, tmp, label)
    errs = compile_dss(dss, path)
    out.compiles = not errs
    out.errors += errs[:3]
    try:
        module = KM._parse_path(str(path))
    except Exception as e:  # noqa: BLE001
        out.errors.append(f"read: {e}")
        return out
    net = None
    try:
        net = module.as_multiconductor_network()
    except Exception as e:  # noqa: BLE001
        out.errors.append(f"compare: {e}")
    refs = {}
    # A script that sets a base frequency after making its source solves to
    # no voltage in a fresh OpenDSS (the source is then off the fundamental):
    # such scripts are written for a session already at that frequency, and
    # are solved so.
    start = 60
    for c in controls:
        compile_dss(dss, path, frequency=start)
        conv, refs[c] = node_voltages(dss, c)
        if not any(v for v, _ in refs[c].values()) and start == 60:
            start = net.base_frequency() if net is not None else 60
            compile_dss(dss, path, frequency=start)
            conv, refs[c] = node_voltages(dss, c)
        if not c:
            out.converged = conv
    # The circuit read is the one of the session the script solves in.
    if net is not None:
        compile_dss(dss, path, frequency=start)
        try:
            out.read = compare_read(dss, net)
        except Exception as e:  # noqa: BLE001
            out.errors.append(f"compare: {e}")
    severed = module.sever_source()
    tmp = Path(tmp)
    if (tmp / label).exists():
        shutil.rmtree(tmp / label)
    for route in routes:
        ref_v = refs
        try:
            if route == "dss":
                res = emit(severed, "dss", tmp / label / "dss")
            else:
                res = emit(severed, route, tmp / label / route / "case.json")
                edits = named_losses(res["diagnostics"])
                if edits:
                    # What the target cannot hold, as the writer's notes
                    # name it: the rewrite is compared with the source
                    # solved without it.
                    ref_v = {}
                    without = {e[len("@without "):] for e in edits if e.startswith("@without ")}
                    for c in controls:
                        compile_dss(dss, path, frequency=start, without=without)
                        away = set()
                        for cmd in edits:
                            if not cmd.startswith("@without "):
                                away |= apply_edit(dss, cmd) or set()
                        ref_v[c] = {k: v for k, v in node_voltages(dss, c)[1].items()
                                    if k not in away}
                back = [a["path"] for a in res["artifacts"] if a["path"]]
                again = KM._parse_path(back[0], format=route.split("-")[0]).sever_source()
                res = emit(again, "dss", tmp / label / (route + "-dss"))
            master = master_of(res["artifacts"])
        except Exception as e:  # noqa: BLE001
            out.errors.append(f"{route}: {e}")
            if route == "dss":
                out.rewrite_compiles = False
            continue
        errs = compile_dss(dss, master)
        if route == "dss":
            out.rewrite_compiles = not errs
        if errs:
            out.errors.append(f"{route} rewrite: {errs[0][:200]}")
            continue
        for c in controls:
            if not ref_v[c]:
                continue
            compile_dss(dss, master)
            _conv, v = node_voltages(dss, c)
            out.dv[(route, c)] = voltage_difference(ref_v[c], v)
            if route != "dss" and refs[c]:
                out.dv_raw[(route, c)] = voltage_difference(refs[c], v)
    return out


def outcome_json(o):
    """An outcome as plain JSON values (for the report's subprocesses)."""
    return {
        "label": o.label, "compiles": o.compiles, "rewrite_compiles": o.rewrite_compiles,
        "converged": o.converged, "errors": o.errors,
        "read": {k: [t.agree, t.total, t.samples] for k, t in o.read.items()},
        "dv": {f"{r}/{'on' if c else 'off'}": [d if math.isfinite(d) else None, m]
               for (r, c), (d, m) in o.dv.items()},
        "dv_raw": {f"{r}/{'on' if c else 'off'}": [d if math.isfinite(d) else None, m]
                   for (r, c), (d, m) in o.dv_raw.items()},
    }
