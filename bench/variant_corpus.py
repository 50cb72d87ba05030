"""A corpus of variants the other corpora do not hold: networks pypowsybl
changed, cut, merged or read from other sources, and its saves with options
other than its defaults. One folder per road and format.

- `ppcut-<format>`: factory networks cut by pypowsybl around a voltage level
  (`reduce_by_ids_and_depths`), the lines cut at the edge kept as boundary
  lines;
- `ppmerged-<format>`: the MicroGrid BE and NL models merged by pypowsybl,
  their boundary lines paired into tie lines;
- `ppchanged-<format>`: factory networks with a line out, a unit out, a tap
  moved, a switch opened or set points on their tie lines' halves;
- `ppmat-<format>`: PYPOWER's cases saved as binary MATPOWER and read by
  pypowsybl's MATPOWER importer;
- `pdpopt2pp-<format>`: pandapower networks built with options other than
  their defaults, converted by pypowsybl;
  each solved by pypowsybl's AC load flow and saved by it as XIIDM, JIIDM,
  CGMES 2.4.15 (a folder of profiles), CGMES 3.0, UCTE and PSS/E where it can;
- `ppver-xiidm`: factory networks saved as older IIDM versions;
- `pptopo-xiidm`, `pptopo-jiidm`: saved in bus-breaker and bus-branch
  topology;
- `ppuuid-cgmes`, `ppuuid-cgmes3`: saved as CGMES with identifiers made by
  CGMES naming (UUIDs);
- `ppshared-jiidm`, `ppshared-cgmes3`, `ppshared-rawx`: the shared samples
  pypowsybl reads, saved by it as JIIDM, CGMES 3.0 and PSS/E RAWX (the
  ledger's own corpus holds its PSS/E, UCTE, XIIDM and CGMES 2.4.15 saves);
- `pdp2pypsa`: every pandapower network imported by PyPSA
  (`import_from_pandapower_net`) and exported as a CSV folder;
- `pypsa-built`: networks built from PyPSA's components as its documentation
  describes them (lines of standard types and parallel circuits,
  transformers of standard types at a tap position or tapped on their bus1
  side, links, storage units, stores, shunt impedances), exported as CSV
  folders.

    python3 bench/variant_corpus.py DIR [--max-buses N]
    PYTHONPATH=build/test/python python3 bench/pypowsybl_agreement.py --no-shared --folder DIR
"""
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import fresh_corpus as F  # noqa: E402
import wide_corpus as W  # noqa: E402

# Factory networks for the save options: those of AC networks, small and
# large, bus-breaker and node-breaker, with tie lines, areas and limits.
OPTION_NETWORKS = ("eurostag_tutorial_example1_network", "four_substations_node_breaker_network",
                   "four_substations_node_breaker_network_with_extensions", "ieee14", "ieee118",
                   "micro_grid_be_network", "micro_grid_nl_network",
                   "eurostag_tutorial_example1_with_tie_lines_and_areas",
                   "metrix_tutorial_six_buses_network",
                   "eurostag_tutorial_example1_with_power_limits_network")
IIDM_VERSIONS = ("1.0", "1.4", "1.8", "1.12")
TOPOLOGIES = ("BUS_BREAKER", "BUS_BRANCH")

# (factory, voltage levels kept, depth around them).
CUTS = (("ieee118", ("VL1", "VL49", "VL100"), 2), ("ieee300", ("VL1", "VL100"), 3),
        ("ieee57", ("VL10",), 2), ("micro_grid_be_network", None, 2),
        ("four_substations_node_breaker_network", ("S1VL2",), 1))


def _factory(name):
    import pypowsybl.network as pn
    return W._quiet(getattr(pn, "create_" + name))


def _solved(n, log, label):
    import pypowsybl.loadflow as lf
    try:
        result = W._quiet(lambda: lf.run_ac(n))
    except Exception as e:
        log(f"load flow failed: {label}: {type(e).__name__}")
        return None
    if str(result[0].status) != "ComponentStatus.CONVERGED":
        log(f"load flow does not converge: {label}: {result[0].status}")
        return None
    return n


def _cut_networks(log):
    for name, levels, depth in CUTS:
        # Solved first, so that each boundary line takes the flow of the line
        # it replaces.
        n = _solved(_factory(name), log, name)
        if n is None:
            continue
        if levels is None:
            levels = tuple(n.get_voltage_levels().index[:1])
        try:
            W._quiet(lambda: n.reduce_by_ids_and_depths([(vl, depth) for vl in levels],
                                                        with_boundary_lines=True))
        except Exception as e:
            log(f"not cut: {name}: {type(e).__name__}: {str(e)[:100]}")
            continue
        yield f"{name}_cut", n


def _merged_networks(log):
    be, nl = _factory("micro_grid_be_network"), _factory("micro_grid_nl_network")
    try:
        W._quiet(lambda: be.merge([nl]))
    except Exception as e:
        log(f"not merged: microgrid: {type(e).__name__}: {str(e)[:100]}")
        return
    yield "micro_grid_be_nl_merged", be


def _changed_networks(log):
    """Factory networks with one change each: the first line out, the last
    unit out, a transformer tap moved, a closed breaker opened, set points
    on the halves of their tie lines."""
    def line_out(n):
        n.disconnect(n.get_lines().index[0])

    def unit_out(n):
        gens = n.get_generators()
        n.disconnect(gens.index[-1])

    def tap_moved(n):
        taps = n.get_ratio_tap_changers()
        if not len(taps):
            raise ValueError("no ratio tap changer")
        t = taps.iloc[0]
        step = t.tap + 1 if t.tap < t.high_tap else t.tap - 1
        n.update_ratio_tap_changers(id=taps.index[0], tap=int(step))

    def switch_open(n):
        sw = n.get_switches()
        sw = sw[(~sw.open) & (sw.kind == "BREAKER")]
        if not len(sw):
            raise ValueError("no closed breaker")
        n.update_switches(id=sw.index[len(sw) // 2], open=True)

    def tie_set_points(n):
        halves = n.get_dangling_lines()
        halves = halves[halves.paired]
        if not len(halves):
            raise ValueError("no tie line")
        n.update_dangling_lines(id=list(halves.index),
                                p0=[10.0 * (i + 1) for i in range(len(halves))],
                                q0=[2.0 * (i + 1) for i in range(len(halves))])

    for name in ("ieee14", "ieee30", "ieee118", "eurostag_tutorial_example1_network",
                 "four_substations_node_breaker_network", "micro_grid_be_network",
                 "eurostag_tutorial_example1_with_tie_lines_and_areas"):
        for label, change in (("line_out", line_out), ("unit_out", unit_out),
                              ("tap_moved", tap_moved), ("switch_open", switch_open),
                              ("tie_set_points", tie_set_points)):
            n = _factory(name)
            try:
                W._quiet(lambda: change(n))
            except Exception as e:  # this network has nothing to change so
                log(f"not changed: {name} {label}: {type(e).__name__}: {str(e)[:80]}")
                continue
            yield f"{name}_{label}", n


def _mat_networks(log):
    """PYPOWER's cases through pypowsybl's MATPOWER importer."""
    import importlib
    import pkgutil
    import numpy as np
    import pypowsybl.network as pn
    import pypower
    import scipy.io
    with tempfile.TemporaryDirectory() as tmp:
        for info in sorted(pkgutil.iter_modules(pypower.__path__), key=lambda m: m.name):
            if not info.name.startswith("case") or info.name == "caseformat":
                continue
            case = getattr(importlib.import_module("pypower." + info.name), info.name)()
            mpc = {"version": "2", "baseMVA": float(case["baseMVA"])}
            for key in ("bus", "gen", "branch", "gencost"):
                if key in case:
                    mpc[key] = np.asarray(case[key], dtype=float)
            path = Path(tmp) / f"{info.name}.mat"
            scipy.io.savemat(str(path), {"mpc": mpc})
            try:
                n = W._quiet(lambda: pn.load(str(path)))
            except Exception as e:
                log(f"not read by pypowsybl: {info.name}.mat: {type(e).__name__}: {str(e)[:100]}")
                continue
            yield info.name, n


def _pandapower_option_networks(log):
    import pandapower.networks as ppn
    import pypowsybl.network as pn
    for fname, options in F.PANDAPOWER_OPTIONS:
        try:
            net = W._quiet(lambda: getattr(ppn, fname)(**options))
            n = W._converted(pn, net)
        except Exception as e:  # not built, or not converted by pypowsybl
            log(f"not converted: {fname} {options}: {type(e).__name__}: {str(e)[:100]}")
            continue
        yield fname + "".join(f"-{k}_{v}" for k, v in options.items()).replace("&", ""), n


# pypowsybl's saves of the shared samples besides the ledger corpus's:
# folder, format, file suffix (None: a folder of profiles), parameters.
SHARED_SAVES = (("ppshared-jiidm", "JIIDM", ".jiidm", {"iidm.export.xml.version": "1.17"}),
                ("ppshared-cgmes3", "CGMES", ".zip", {"iidm.export.cgmes.cim-version": "100"}),
                ("ppshared-rawx", "PSS/E", ".rawx", {"psse.export.raw-format": "false"}))


def _shared_saves(root, counts, log):
    import loss_ledger_lib as L
    for stem, n in L.powsybl_sample_networks(log):
        for target, fmt, suffix, params in SHARED_SAVES:
            _save(root, target, stem, n, fmt, suffix, params, counts, log)


def _pandapower_to_pypsa(root, max_buses, counts, log):
    import loss_ledger_lib as L
    for name, net in L.pandapower_networks(max_buses):
        try:
            n = W._quiet(lambda net=net: L.pypsa_from_pandapower(net))
        except Exception as e:  # PyPSA does not import this network
            log(f"not imported to PyPSA: {name}: {type(e).__name__}: {str(e)[:100]}")
            continue
        F._put(root, "pdp2pypsa", name, lambda p, n=n: n.export_to_csv_folder(str(p)), counts,
               log)


def _pypsa_built():
    """(name, network) of networks built from PyPSA's components."""
    import pypsa

    def rings():
        # Three 20 kV rings joined at one bus, lines of standard types and
        # parallel circuits, 0.4 kV feeders through typed transformers at
        # their tap positions, PV units holding their buses' set points.
        n = pypsa.Network()
        n.add("Bus", "hv", v_nom=110.0, v_mag_pu_set=1.02)
        n.add("Generator", "grid", bus="hv", control="Slack")
        n.add("Transformer", "feed", bus0="hv", bus1="r0b0", type="40 MVA 110/20 kV",
              tap_position=-2)
        types = ("NA2XS2Y 1x240 RM/25 12/20 kV", "243-AL1/39-ST1A 20.0",
                 "NA2XS2Y 1x150 RM/25 12/20 kV")
        for r, kind in enumerate(types):
            for i in range(4):
                n.add("Bus", f"r{r}b{i}", v_nom=20.0)
            for i in range(4):
                a, b = ("r0b0" if i == 0 else f"r{r}b{i}"), f"r{r}b{(i + 1) % 4}"
                if a != b:
                    n.add("Line", f"r{r}l{i}", bus0=a, bus1=b, type=kind, length=1.5 + i,
                          num_parallel=1 + (i == 2), s_nom=15.0)
            n.add("Bus", f"r{r}lv", v_nom=0.4)
            n.add("Transformer", f"r{r}t", bus0=f"r{r}b2", bus1=f"r{r}lv",
                  type=("0.63 MVA 20/0.4 kV", "0.4 MVA 20/0.4 kV", "0.25 MVA 20/0.4 kV")[r],
                  tap_position=r - 1)
            n.add("Load", f"r{r}d", bus=f"r{r}lv", p_set=0.15 + 0.05 * r, q_set=0.05)
            n.add("Load", f"r{r}m", bus=f"r{r}b3", p_set=2.0 + r, q_set=0.6)
        n.add("Generator", "pv", bus="r1b1", control="PV", p_set=3.0)
        n.buses.loc["r1b1", "v_mag_pu_set"] = 1.01
        n.add("ShuntImpedance", "cap", bus="r2b3", b=0.004)
        return n

    def links_and_storage():
        # Two 380 kV areas joined by a DC link, a storage unit, a store, a
        # transformer given by its impedance and tapped on its bus1 side.
        n = pypsa.Network()
        for a in ("n", "s"):
            n.add("Bus", f"{a}1", v_nom=380.0)
            n.add("Bus", f"{a}2", v_nom=380.0)
            n.add("Bus", f"{a}3", v_nom=220.0)
            n.add("Line", f"{a}-line", bus0=f"{a}1", bus1=f"{a}2", x=25.0, r=2.5, b=2e-4,
                  s_nom=900.0)
            n.add("Transformer", f"{a}-t", bus0=f"{a}2", bus1=f"{a}3", x=0.12, r=0.004,
                  s_nom=500.0, tap_ratio=1.025, tap_side=1, phase_shift=2.0 if a == "s" else 0.0)
            n.add("Generator", f"{a}-gen", bus=f"{a}1", control="Slack" if a == "n" else "PV",
                  p_nom=800.0, p_set=300.0)
            n.add("Load", f"{a}-load", bus=f"{a}3", p_set=250.0, q_set=40.0)
        n.add("Link", "hvdc", bus0="n2", bus1="s2", p_nom=400.0, p_set=120.0, efficiency=0.97)
        n.add("StorageUnit", "battery", bus="s3", p_nom=50.0, max_hours=4.0, p_set=10.0)
        n.add("Store", "h2", bus="n3", e_nom=200.0)
        n.add("ShuntImpedance", "reactor", bus="s2", b=-1e-4, g=1e-6)
        return n

    return (("rings", rings), ("links_and_storage", links_and_storage))


def _save(root, folder, name, n, fmt, suffix, params, counts, log):
    target = Path(root) / folder
    target.mkdir(parents=True, exist_ok=True)
    F._put(root, folder, name, lambda p: n.save(str(p) + suffix, format=fmt, parameters=params),
           counts, log)


def build(root, max_buses=None, log=print):
    """Writes the corpus under `root`; returns how many cases each folder
    got."""
    root = Path(root)
    counts = {}
    try:
        import pypowsybl  # noqa: F401
    except ImportError:
        log("pypowsybl is not installed: no variant corpus")
        return counts
    roads = [("ppcut", _cut_networks), ("ppmerged", _merged_networks),
             ("ppchanged", _changed_networks)]
    try:
        import pypower  # noqa: F401
        import scipy.io  # noqa: F401
        roads.append(("ppmat", _mat_networks))
    except ImportError:
        log("PYPOWER or scipy is not installed: no MATPOWER road")
    try:
        import pandapower  # noqa: F401
        roads.append(("pdpopt2pp", _pandapower_option_networks))
    except ImportError:
        log("pandapower is not installed: no pandapower road")
    for road, networks in roads:
        for name, n in networks(log):
            if max_buses is not None and len(n.get_buses()) > max_buses:
                continue
            if _solved(n, log, f"{road}/{name}") is not None:
                W._save_all(root, road, W._stem(name), n, counts, log)
    _shared_saves(root, counts, log)
    try:
        import pypsa  # noqa: F401
        _pandapower_to_pypsa(root, max_buses, counts, log)
        for name, make in _pypsa_built():
            F._put(root, "pypsa-built", name,
                   lambda p, make=make: W._quiet(make).export_to_csv_folder(str(p)), counts, log)
    except ImportError:
        log("PyPSA is not installed: no PyPSA road")
    for name in OPTION_NETWORKS:
        for version in IIDM_VERSIONS:
            _save(root, "ppver-xiidm", f"{name}_v{version.replace('.', '_')}", _factory(name),
                  "XIIDM", ".xiidm", {"iidm.export.xml.version": version,
                                      "iidm.export.xml.iidm-version-incompatibility-behavior":
                                          "LOG_ERROR"}, counts, log)
        for topology in TOPOLOGIES:
            for label, fmt, suffix in (("xiidm", "XIIDM", ".xiidm"), ("jiidm", "JIIDM", ".jiidm")):
                _save(root, f"pptopo-{label}", f"{name}_{topology.lower()}", _factory(name), fmt,
                      suffix, {"iidm.export.xml.topology-level": topology}, counts, log)
        for label, version in (("cgmes", "16"), ("cgmes3", "100")):
            _save(root, f"ppuuid-{label}", name, _factory(name), "CGMES", ".zip",
                  {"iidm.export.cgmes.cim-version": version,
                   "iidm.export.cgmes.naming-strategy": "cgmes"}, counts, log)
    return counts


def main():
    W.command_line(build)


if __name__ == "__main__":
    main()
