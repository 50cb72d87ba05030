"""Every readable sample of the test data written as CGMES and loaded in
pypowsybl: counts and per-unit values of pypowsybl's view of each output
against Kelvane's network of the source, and Kelvane's own read-back.

    KELVANE_TESTDATA=... PYTHONPATH=build/test/python python3 bench/cgmes_write_agreement.py [substring]

Values: branch r and x on 100 MVA, tap and the IIDM angle (the opposite of the
branch's shift), generator set point and limits, load demand; compared as
sorted lists per kind. Boundary lines count as branches with their
injection as a load. SURVEY_OUT names the JSON file of every record.
"""
import sys, os, math, json, tempfile, collections, re
from pathlib import Path
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
import loss_ledger_lib as L
import powsybl_referee as ref
import pypowsybl.network as pn
from kelvane import _kelvane as k
KM = k._KvnModule

def kview(module):
    n = module.as_balanced_network()
    scale = 100.0 / n.base_mva
    vals = {}
    for b in n.branches:
        tap = b["tap"] or 1.0
        vals.setdefault("branch", []).append({"r": b["r"] * scale, "x": b["x"] * scale, "tap": tap, "shift": -b["shift"]})
    for g in n.generators:
        vals.setdefault("generator", []).append({"p": g["pg"], "pmax": g["pmax"], "pmin": g["pmin"], "qmax": g["qmax"], "qmin": g["qmin"]})
    for l in n.loads:
        vals.setdefault("load", []).append({"p": l["p"], "q": l["q"]})
    counts = {"branches": n.n_branches, "3wt": n.n_transformers_3w, "generators": n.n_generators,
              "loads": n.n_loads, "shunts": n.n_shunts, "hvdc": n.n_hvdc}
    return counts, vals

def pview(net):
    s = ref.summarise(net)
    c = s["counts"]
    counts = {"branches": c["lines"] + c["2wt"] + c["boundary_lines"], "3wt": c["3wt"], "generators": c["generators"],
              "loads": c["loads"] + c["boundary_lines"], "shunts": c["shunts"], "hvdc": c["hvdc"]}
    vals = {}
    for key, q in s["values"].items():
        if key[0] == "branch":
            vals.setdefault("branch", []).append({a: q[a] for a in ("r", "x", "tap", "shift")})
        elif key[0] == "generator":
            vals.setdefault("generator", []).append({a: q[a] for a in ("p", "pmax", "pmin", "qmax", "qmin")})
        elif key[0] == "load":
            vals.setdefault("load", []).append(q)
    return counts, vals, s

def cmp_sorted(a, b):
    comp = agree = 0; worst = []
    for kind in set(a) | set(b):
        xs, ys = a.get(kind, []), b.get(kind, [])
        if len(xs) != len(ys):
            worst.append((kind, "count", len(xs), len(ys))); continue
        for q in (xs[0].keys() if xs else []):
            u = sorted(r[q] for r in xs); v = sorted(r[q] for r in ys)
            for x, y in zip(u, v):
                comp += 1
                if ref._close(x, y) or (isinstance(y, float) and math.isnan(y) and q in ('qmax', 'qmin')): agree += 1
                else: worst.append((kind, q, x, y))
    return comp, agree, worst

def main():
    only = sys.argv[1] if len(sys.argv) > 1 else None
    samples = L.readable_samples()
    if only: samples = [s for s in samples if only in s[0]]
    out = []
    tmp = Path(tempfile.mkdtemp())
    for label, path in samples:
        rec = {"label": label}
        out.append(rec)
        try:
            module = KM._parse_path(str(path))
            module.as_balanced_network()
        except Exception as e:
            rec["read"] = ref.first_line(e); continue
        kc, kvals = kview(module)
        stem = tmp / re.sub(r"[^A-Za-z0-9._-]", "_", label)
        try:
            target = ref.write_with_kelvane(module, "cgmes", stem)
        except Exception as e:
            rec["write"] = ref.first_line(e); print(label, "WRITE", rec["write"], flush=True); continue
        try:
            back = KM._parse_path(str(target))
            bc, bvals = kview(back)
            rec["back_counts"] = {a: (kc[a], bc[a]) for a in kc if kc[a] != bc[a]}
            c, a, w = cmp_sorted(kvals, bvals)
            rec["back_vals"] = (c, a, w[:8])
        except Exception as e:
            rec["back"] = ref.first_line(e)
        try:
            net = pn.load(str(target))
        except Exception as e:
            rec["refused"] = ref.first_line(e); print(label, "REFUSED", rec["refused"], flush=True); continue
        pc, pvals, s = pview(net)
        rec["counts"] = {a: (kc[a], pc[a]) for a in kc if kc[a] != pc[a]}
        c, a, w = cmp_sorted(kvals, pvals)
        rec["vals"] = (c, a, w[:8])
        print(label, "ok", rec["counts"], f"{a}/{c}", w[:3], "| back", rec.get("back_counts"), rec.get("back_vals", (0,0))[1:2], rec.get("back_vals", (0, 0, []))[2][:2], flush=True)
    Path(os.environ.get("SURVEY_OUT", "cgmes_write_agreement.json")).write_text(json.dumps(out, indent=1, default=str))
    n = len(out); rd = [r for r in out if "read" not in r]
    wr = [r for r in rd if "write" not in r]; acc = [r for r in wr if "refused" not in r]
    print(f"samples {n}, read {len(rd)}, written {len(wr)}, accepted by pypowsybl {len(acc)}")
    print("counts equal", sum(1 for r in acc if not r["counts"]), "values agree", sum(r["vals"][1] for r in acc), "/", sum(r["vals"][0] for r in acc))

main()
