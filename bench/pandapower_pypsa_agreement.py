"""Solved-state agreement of kelvane's pandapower JSON and PyPSA CSV
conversions, per network, with the tools' own solvers as the referee:

- AC: every network pandapower.networks builds without arguments and the
  pandapower JSON samples, read and written back to pandapower JSON, solved
  by pandapower's runpp on both sides (bus voltage in pu and degrees), and
  by its rundcpp on both sides (column "DC pp", degrees); the
  MATPOWER samples written to pandapower JSON and solved by runpp against
  PYPOWER's runpf on the case itself.
- DC: the same pandapower networks written to a PyPSA folder and solved by
  pypsa's lpf against pandapower's rundcpp; the PyPSA samples written to
  pandapower JSON and solved by rundcpp against lpf of the folder.
- Three-winding transformers: the PSS/E and CGMES samples that hold them,
  written to pandapower JSON (trafo3w rows) and solved by runpp with the
  magnetising admittance at the star, against runpp of the star model built
  from the network's own records (rows "3w/...", in the AC columns).

The test suite runs a subset (tests/python/test_pandapower_pypsa.py).

    PYTHONPATH=build/test/python python3 bench/pandapower_pypsa_agreement.py [--jobs N] [NAME ...]
"""

import argparse
import inspect
import math
import multiprocessing
import pathlib
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
import pp_agreement as A  # noqa: E402


def builders():
    import pandapower as pp
    import pandapower.networks as pn
    out = []
    for name in sorted(dir(pn)):
        f = getattr(pn, name)
        if name.startswith("_") or not inspect.isfunction(f) or name == "create_empty_network":
            continue
        try:
            params = inspect.signature(f).parameters.values()
        except (TypeError, ValueError):
            continue
        if any(p.default is inspect.Parameter.empty and p.kind in (
                p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD) for p in params):
            continue
        out.append(("pn." + name, name))
    del pp
    return out


def job_list(names):
    jobs = [("pn", label, name) for label, name in builders()]
    jobs += [("ppjson", "json/" + p.name, str(p))
             for p in sorted((A.DATA / "pandapower-json").glob("*.json"))]
    jobs += [("mpc", "m/" + p.stem, str(p)) for p in sorted((A.DATA / "matpower").glob("*.m"))]
    jobs += [("pypsa", "pypsa/" + p.name, str(p))
             for p in sorted((A.DATA / "pypsa-csv").glob("*")) if p.is_dir()]
    jobs += [("t3w", "3w/" + p.name, str(p)) for p in sorted((A.DATA / "psse-raw").glob("*.raw"))]
    jobs += [("t3w", "3w/" + p.name, str(p))
             for sub in ("cgmes", "cgmes-more") for p in sorted((A.DATA / sub).glob("*"))
             if p.is_dir()]
    if names:
        jobs = [j for j in jobs if any(n in j[1] for n in names)]
    return jobs


def run(job):
    A.quiet()
    import pandapower as pp
    import pypsa
    kind, label, arg = job
    row = {"network": label, "buses": "", "ac": None, "dc": None, "dcpp": None}
    t0 = time.perf_counter()
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        try:
            if kind == "pn":
                import pandapower.networks as pn
                net = getattr(pn, arg)()
                if not isinstance(net, pp.pandapowerNet):
                    return None  # a builder of something else (pp_elements: table names)
                row["buses"] = len(net.bus)
                src = tmp / "original.json"
                pp.to_json(net, str(src))
                row["ac"] = A.pandapower_document_round_trip(pp, src, _sub(tmp, "ac"), net)
                row["dcpp"] = A.pandapower_document_round_trip(pp, src, _sub(tmp, "dcpp"),
                                                               dc=True)
                row["dc"] = A.pandapower_to_pypsa(pp, pypsa, src, _sub(tmp, "dc"))
            elif kind == "ppjson":
                row["buses"] = len(pp.from_json(arg).bus)
                row["ac"] = A.pandapower_document_round_trip(pp, arg, _sub(tmp, "ac"))
                row["dcpp"] = A.pandapower_document_round_trip(pp, arg, _sub(tmp, "dcpp"),
                                                               dc=True)
                row["dc"] = A.pandapower_to_pypsa(pp, pypsa, arg, _sub(tmp, "dc"))
            elif kind == "t3w":
                from kelvane import _kelvane as k
                try:
                    module = k._KvnModule._parse_path(arg)
                    network = module.as_balanced_network()
                except Exception:
                    return None  # not a balanced network case
                if not len(network.transformers_3w):
                    return None
                row["buses"] = len(network.buses)
                row["ac"] = A.three_winding_agreement(pp, module, _sub(tmp, "ac"))
            elif kind == "mpc":
                row["ac"] = A.matpower_to_pandapower(pp, arg, _sub(tmp, "ac"))
            else:
                row["dc"] = A.pypsa_to_pandapower(pp, pypsa, arg, _sub(tmp, "dc"))
        except Exception as e:  # a failure of the survey itself, shown in the table
            row["error"] = f"{type(e).__name__}: {e}"[:100]
    row["seconds"] = time.perf_counter() - t0
    return row


def _sub(tmp, name):
    d = tmp / name
    d.mkdir()
    return d


def cell(r, key):
    if r is None:
        return "-"
    if r["status"] != "ok":
        return r["status"]
    v = r[key]
    return "inf" if math.isinf(v) else f"{v:.1e}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("names", nargs="*")
    args = ap.parse_args()
    jobs = job_list(args.names)
    with multiprocessing.get_context("spawn").Pool(args.jobs) as pool:
        rows = [r for r in pool.map(run, jobs, chunksize=1) if r is not None]
    print(f"{'network':42} {'buses':>6} {'AC dvm pu':>18} {'AC dva deg':>18} {'DC dva deg':>18} "
          f"{'DC pp dva deg':>18}")
    ac_ok = ac_n = dc_ok = dc_n = pp_ok = pp_n = 0
    for r in rows:
        if r["ac"] is not None and r["ac"]["status"] not in ("original diverges",
                                                              "not a plain case"):
            ac_n += 1
            ac_ok += A.ac_agrees(r["ac"])
        if r["dc"] is not None and r["dc"]["status"] != "original diverges":
            dc_n += 1
            dc_ok += A.dc_agrees(r["dc"])
        if r["dcpp"] is not None and r["dcpp"]["status"] != "original diverges":
            pp_n += 1
            pp_ok += A.dc_agrees(r["dcpp"])
        extra = r.get("error", "")
        for side in ("ac", "dc", "dcpp"):
            if r[side] and r[side].get("error"):
                extra += f" [{side}: {r[side]['error']}]"
        print(f"{r['network']:42} {r['buses']!s:>6} {cell(r['ac'], 'dvm'):>18} "
              f"{cell(r['ac'], 'dva'):>18} {cell(r['dc'], 'dva'):>18} "
              f"{cell(r['dcpp'], 'dva'):>18} {extra}")
    print(f"\nAC agree (1e-6 pu, 1e-4 deg): {ac_ok} of {ac_n} whose original converges")
    print(f"DC agree (1e-6 deg): {dc_ok} of {dc_n} whose original solves")
    print(f"DC pp agree (rundcpp on both sides, 1e-6 deg): {pp_ok} of {pp_n} whose original "
          "solves")


if __name__ == "__main__":
    main()
