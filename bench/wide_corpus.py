"""A wide corpus of networks the transmission checks have not seen, written by
the tools themselves: one folder per road and format.

- `pdp2pp-<format>`: pandapower's bundled networks, converted by pypowsybl
  (`pypowsybl.network.convert_from_pandapower`) and saved by it;
- `mpc2pp-<format>`: the shared MATPOWER cases, read by pandapower
  (`from_mpc`, through matpowercaseframes) and converted the same way;
- `ppsolved-<format>`: pypowsybl's factory networks after its AC load flow,
  so that their solved state is what is saved;
- `pypsa-examples`: PyPSA's examples where the installed package ships them
  (none ship with PyPSA 1.x: they download, which this machine cannot).

Each road is saved as XIIDM, JIIDM, CGMES 2.4.15 (a folder of profiles),
CGMES 3.0, UCTE and PSS/E, where pypowsybl can. Used by the `--build ...
--wide` options of `bench/loss_ledger.py` and `bench/pypowsybl_agreement.py`:

    python3 bench/wide_corpus.py DIR [--max-buses N]
"""
import argparse
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))

# pypowsybl's saves: folder suffix, format, file suffix (None: a folder of
# the profiles, named after the network), parameters.
SAVES = (("xiidm", "XIIDM", ".xiidm", None), ("jiidm", "JIIDM", ".jiidm", None),
         ("cgmes", "CGMES", None, None),
         ("cgmes3", "CGMES", ".zip", {"iidm.export.cgmes.cim-version": "100"}),
         ("ucte", "UCTE", ".uct", None), ("psse", "PSS/E", ".raw", None))


def _quiet(call):
    import loss_ledger_lib as L
    return L._quiet(call)


def _save_all(root, road, name, net, counts, log):
    for label, fmt, suffix, params in SAVES:
        folder = root / f"{road}-{label}"
        folder.mkdir(parents=True, exist_ok=True)
        before = set(folder.iterdir())
        try:
            if suffix is None:
                (folder / name).mkdir(exist_ok=True)
                _quiet(lambda: net.save(str(folder / name / name), format=fmt))
            else:
                _quiet(lambda: net.save(str(folder / f"{name}{suffix}"), format=fmt,
                                        parameters=params or {}))
            counts[folder.name] = counts.get(folder.name, 0) + 1
        except Exception as e:  # pypowsybl does not save this network in this format
            log(f"not saved: {folder.name}/{name}: {type(e).__name__}: {str(e)[:120]}")
            for p in set(folder.iterdir()) - before:
                shutil.rmtree(p) if p.is_dir() else p.unlink()


def _q_limits_filled(net):
    """pypowsybl's converter needs both reactive limits of a unit; a
    pandapower unit may leave them out (unlimited)."""
    import copy
    net = copy.deepcopy(net)
    for table in ("gen", "sgen", "ext_grid", "storage"):
        if table in net and len(net[table]):
            for column, value in (("min_q_mvar", -9999.0), ("max_q_mvar", 9999.0)):
                if column not in net[table]:
                    net[table][column] = value
                net[table][column] = net[table][column].fillna(value)
    return net


def _converted(pn, net):
    try:
        return _quiet(lambda: pn.convert_from_pandapower(net))
    except Exception:
        return _quiet(lambda: pn.convert_from_pandapower(_q_limits_filled(net)))


def _stem(name):
    # pypowsybl takes a dot for a suffix.
    return name.replace(".", "_")


def solved_factory_networks(run, max_buses=None, log=print):
    """pypowsybl's factory networks that build without arguments, each made
    afresh and solved by `run` (a load flow of it): (name without
    "create_", network) of those whose main component converges."""
    import pypowsybl.network as pn
    import loss_ledger_lib as L
    for fname in sorted(x for x in dir(pn) if x.startswith("create_")):
        f = getattr(pn, fname)
        try:
            if L._needs_arguments(f):
                continue
            n = _quiet(f)
        except Exception:  # not a network factory
            continue
        if not isinstance(n, pn.Network) or not len(n.get_buses()) or (
                max_buses is not None and len(n.get_buses()) > max_buses):
            continue
        try:
            result = _quiet(lambda: run(n))
        except Exception as e:
            log(f"load flow failed: {fname}: {type(e).__name__}")
            continue
        if str(result[0].status) != "ComponentStatus.CONVERGED":
            log(f"load flow does not converge: {fname}: {result[0].status}")
            continue
        yield fname[len("create_"):], n


def build(root, max_buses=None, log=print):
    """Writes the wide corpus under `root`; returns how many cases each
    folder got."""
    import loss_ledger_lib as L
    root = Path(root)
    counts = {}
    try:
        import pypowsybl.network as pn
        import pypowsybl.loadflow as lf
    except ImportError:
        log("pypowsybl is not installed: no wide corpus")
        return counts
    if hasattr(pn, "convert_from_pandapower"):
        for name, net in L.pandapower_networks(max_buses):
            try:
                n = _converted(pn, net)
            except Exception as e:  # pypowsybl does not convert this network
                log(f"not converted by pypowsybl: {name}: {type(e).__name__}: {str(e)[:100]}")
                continue
            _save_all(root, "pdp2pp", _stem(name), n, counts, log)
        try:
            import matpowercaseframes  # noqa: F401  (pandapower reads .m cases through it)
            from pandapower.converter.matpower.from_mpc import from_mpc
            for p in sorted(L.TESTDATA.glob("matpower/*.m")):
                try:
                    net = _quiet(lambda p=p: from_mpc(str(p)))
                    if max_buses is not None and len(net.bus) > max_buses:
                        continue
                    n = _converted(pn, net)
                except Exception as e:  # pandapower or pypowsybl does not take this case
                    log(f"not converted: {p.name}: {type(e).__name__}: {str(e)[:100]}")
                    continue
                _save_all(root, "mpc2pp", _stem(p.stem), n, counts, log)
        except ImportError:
            log("pandapower's MATPOWER reader or matpowercaseframes is not installed: "
                "no MATPOWER road")
    else:
        log("this pypowsybl has no convert_from_pandapower: no pandapower or MATPOWER road")
    for name, n in solved_factory_networks(lf.run_ac, max_buses, log):
        _save_all(root, "ppsolved", name, n, counts, log)
    try:
        import pypsa.examples as pe
        for ex in ("ac_dc_meshed", "storage_hvdc", "scigrid_de"):
            try:
                net = _quiet(getattr(pe, ex))
            except Exception:  # not shipped, and no internet
                continue
            (root / "pypsa-examples").mkdir(parents=True, exist_ok=True)
            net.export_to_csv_folder(str(root / "pypsa-examples" / ex))
            counts["pypsa-examples"] = counts.get("pypsa-examples", 0) + 1
    except ImportError:
        pass
    if "pypsa-examples" not in counts:
        log("PyPSA ships no examples here: no PyPSA folder")
    return counts


def command_line(build_corpus):
    """`DIR [--max-buses N]`: writes a corpus with `build_corpus` and prints
    how many cases each folder got."""
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--max-buses", type=int, default=None)
    args = ap.parse_args()
    counts = build_corpus(args.root, args.max_buses, log=lambda m: print(m, file=sys.stderr))
    for folder, n in sorted(counts.items()):
        print(f"{folder:24} {n:>5}")


def main():
    command_line(build)


if __name__ == "__main__":
    main()
