"""A corpus of networks neither the shared samples nor the wide corpus hold,
for the loss ledger to meet files it has not seen: one folder per road.

- `pp-solved`: pandapower's bundled networks after its AC power flow, so
  that their results tables are saved with them (pandapower JSON);
- `pp-options`: pandapower networks built with other options than their
  defaults (scenarios, distributed generation, substations, network
  classes, line lengths), as they are and after the power flow;
- `mpc-pp-solved`: the shared MATPOWER cases read by pandapower (`from_mpc`)
  and solved by it;
- `ppdc-<format>`: pypowsybl's factory networks after its DC load flow,
  saved as XIIDM and CGMES 3.0;
- `ppfixed-<format>`: the same after an AC load flow on one slack bus
  (no distributed slack, transformer and shunt voltage control on), saved as
  PSS/E, RAWX and JIIDM.

    python3 bench/fresh_corpus.py DIR [--max-buses N]
    PYTHONPATH=build/test/python python3 bench/loss_ledger.py --no-shared --folder DIR
"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import wide_corpus as W  # noqa: E402

# pandapower networks and the options they are built with besides their
# defaults: (function, keyword arguments).
PANDAPOWER_OPTIONS = (
    ("mv_oberrhein", {"scenario": "generation"}),
    ("mv_oberrhein", {"include_substations": True}),
    ("mv_oberrhein", {"separation_by_sub": True}),
    ("create_cigre_network_mv", {"with_der": "pv_wind"}),
    ("create_cigre_network_mv", {"with_der": "all"}),
    ("create_cigre_network_hv", {"length_km_6a_6b": 1.0}),
    ("create_synthetic_voltage_control_lv_network", {"network_class": "rural_2"}),
    ("create_synthetic_voltage_control_lv_network", {"network_class": "village_1"}),
    ("create_synthetic_voltage_control_lv_network", {"network_class": "village_2"}),
    ("create_synthetic_voltage_control_lv_network", {"network_class": "suburb_1"}),
    ("create_kerber_landnetz_kabel_1", {"n_branch_1": 3, "p_load_mw": 0.02, "q_load_mvar": 0.005}),
    ("create_kerber_vorstadtnetz_kabel_1", {"p_load_mw": 0.004, "q_load_mvar": 0.001}),
    ("create_dickert_lv_network", {"feeders_range": "long", "linetype": "C&OHL",
                                   "customer": "multiple", "case": "bad"}),
)

# pypowsybl's saves of the factory roads: folder suffix, format, file suffix,
# parameters.
DC_SAVES = (("xiidm", "XIIDM", ".xiidm", None),
            ("cgmes3", "CGMES", ".zip", {"iidm.export.cgmes.cim-version": "100"}))
FIXED_SAVES = (("psse", "PSS/E", ".raw", None),
               ("rawx", "PSS/E", ".rawx", {"psse.export.raw-format": "false"}),
               ("jiidm", "JIIDM", ".jiidm", None))


def _solved(pp, net):
    """A copy of `net` after pandapower's AC power flow, or None."""
    import copy
    net = copy.deepcopy(net)
    for init in ("auto", "dc", "flat"):
        try:
            W._quiet(lambda: pp.runpp(net, init=init))
            return net
        except Exception:  # does not converge from this start
            continue
    return None


def _put(root, folder, name, save, counts, log):
    target = Path(root) / folder
    target.mkdir(parents=True, exist_ok=True)
    try:
        W._quiet(lambda: save(target / name))
        counts[folder] = counts.get(folder, 0) + 1
    except Exception as e:  # the tool does not save this network so
        log(f"not saved: {folder}/{name}: {type(e).__name__}: {str(e)[:120]}")


def _pandapower(root, max_buses, counts, log):
    import pandapower as pp
    import pandapower.networks as pn
    import loss_ledger_lib as L
    json_of = lambda net: lambda p: pp.to_json(net, str(p) + ".json")  # noqa: E731
    for name, net in L.pandapower_networks(max_buses):
        solved = _solved(pp, net)
        if solved is None:
            log(f"power flow does not converge: {name}")
            continue
        _put(root, "pp-solved", name, json_of(solved), counts, log)
    for fname, options in PANDAPOWER_OPTIONS:
        try:
            net = W._quiet(lambda: getattr(pn, fname)(**options))
        except Exception as e:  # this pandapower has no such network or option
            log(f"not built: {fname} {options}: {type(e).__name__}")
            continue
        name = fname + "".join(f"-{k}_{v}" for k, v in options.items()).replace("&", "")
        _put(root, "pp-options", name, json_of(net), counts, log)
        solved = _solved(pp, net)
        if solved is not None:
            _put(root, "pp-options", name + "-solved", json_of(solved), counts, log)
    try:
        import matpowercaseframes  # noqa: F401  (pandapower reads .m cases through it)
        from pandapower.converter.matpower.from_mpc import from_mpc
    except ImportError:
        log("pandapower's MATPOWER reader or matpowercaseframes is not installed: "
            "no MATPOWER road")
        return
    for p in sorted(L.TESTDATA.glob("matpower/*.m")):
        try:
            net = W._quiet(lambda p=p: from_mpc(str(p)))
        except Exception as e:  # pandapower does not take this case
            log(f"not read by pandapower: {p.name}: {type(e).__name__}")
            continue
        if max_buses is not None and len(net.bus) > max_buses:
            continue
        solved = _solved(pp, net)
        if solved is not None:
            _put(root, "mpc-pp-solved", W._stem(p.stem), json_of(solved), counts, log)


def _factory(root, max_buses, counts, log):
    import pypowsybl.loadflow as lf
    fixed = lf.Parameters(distributed_slack=False, transformer_voltage_control_on=True,
                          shunt_compensator_voltage_control_on=True)
    for road, run, saves in (("ppdc", lf.run_dc, DC_SAVES),
                             ("ppfixed", lambda n: lf.run_ac(n, fixed), FIXED_SAVES)):
        for name, n in W.solved_factory_networks(run, max_buses, log):
            for label, fmt, suffix, params in saves:
                _put(root, f"{road}-{label}", name,
                     lambda p, fmt=fmt, suffix=suffix, params=params: n.save(
                         str(p) + suffix, format=fmt, parameters=params or {}),
                     counts, log)


def build(root, max_buses=None, log=print):
    """Writes the corpus under `root`; returns how many cases each folder
    got."""
    counts = {}
    try:
        _pandapower(root, max_buses, counts, log)
    except ImportError:
        log("pandapower is not installed: no pandapower roads")
    try:
        _factory(root, max_buses, counts, log)
    except ImportError:
        log("pypowsybl is not installed: no factory roads")
    return counts


def main():
    W.command_line(build)


if __name__ == "__main__":
    main()
