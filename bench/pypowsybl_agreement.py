"""Agreement of Kelvane's transmission formats with pypowsybl, file by file.

For every public CGMES set, IIDM, UCTE, IEEE CDF, PSS/E RAW and RAWX sample,
every MATPOWER case (write side only: pypowsybl reads binary MATPOWER only) and
pypowsybl's bundled networks saved by pypowsybl in XIIDM, JIIDM, CGMES, UCTE
and PSS/E, the script reads the source with Kelvane, writes it as psse35, psse,
cgmes, xiidm, jiidm and ucte, and lets pypowsybl load each output. It compares
pypowsybl's view of the output with its view of the source (counts and per-unit
values) and, through the XIIDM output, the solved state of pypowsybl's AC load
flow (goal: 1e-4 pu and 0.01 degrees).

    python3 bench/pypowsybl_agreement.py [--testdata DIR] [--quick] [--detail]

pypowsybl is for this comparison only; the project does not depend on it.
"""
import argparse
import collections
import math
import os
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "python"))


def group_of(name, path):
    p = str(path)
    if "/cgmes" in p or name.endswith(".zip"):
        return "CGMES"
    for suffix, g in ((".jiidm", "JIIDM"), (".xml", "XIIDM"), (".xiidm", "XIIDM"), (".uct", "UCTE"),
                      (".txt", "IEEE CDF"), (".rawx", "RAWX"), (".raw", "PSS/E RAW"), (".m", "MATPOWER")):
        if p.endswith(suffix):
            return g
    return "?"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--testdata", default=None)
    ap.add_argument("--quick", action="store_true", help="no bundled networks, no MATPOWER")
    ap.add_argument("--detail", action="store_true", help="one line per file and format")
    ap.add_argument("--only", default=None,
                    help="only the source groups starting with one of these comma-separated texts")
    args = ap.parse_args()
    if args.testdata:
        os.environ["KELVANE_TESTDATA"] = args.testdata
    import powsybl_referee as ref
    try:
        import pypowsybl.network as pn
    except ImportError:
        print("pypowsybl is not installed: nothing to compare")
        return
    if args.testdata:
        ref.TESTDATA = Path(args.testdata)
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        sources = [(n, p, group_of(n, p)) for n, p in ref.public_sources()]
        if not args.quick:
            for p in sorted(ref.TESTDATA.glob("matpower/*.m")):
                sources.append((p.name, p, "MATPOWER"))
            bundled = tmp / "bundled"
            bundled.mkdir()
            for maker in ref.BUNDLED:
                net = getattr(pn, maker)()
                for fmt, suffix in ref.BUNDLED_FORMATS.items():
                    target = bundled / (maker.replace("create_", "") + suffix)
                    try:
                        net.save(str(target), format=fmt)
                    except Exception as e:
                        print(f"pypowsybl cannot save {maker} as {fmt}: {ref.first_line(e)}")
                        continue
                    saved = target if target.exists() else next(iter(bundled.glob(target.stem + "*")), None)
                    if saved is None:
                        continue
                    sources.append(("pp:" + saved.name, saved, "pp " + fmt))
        records = []
        if args.only:
            prefixes = tuple(t for t in args.only.split(",") if t)
            sources = [s for s in sources if s[2].startswith(prefixes)]
        for name, path, group in sources:
            work = tmp / "w" / str(len(records))
            work.mkdir(parents=True)
            rec = ref.survey(name, path, work, solved=group != "MATPOWER")
            rec["group"] = group
            records.append(rec)
            if args.detail:
                detail(rec)
        table(records)


def detail(rec):
    head = rec["name"]
    if "read_error" in rec:
        print(f"{head}: Kelvane refused: {rec['read_error']}")
        return
    if "ref_error" in rec:
        print(f"{head}: pypowsybl refused the source: {rec['ref_error']}")
    for fmt, w in rec["writes"].items():
        if "write_error" in w:
            print(f"{head} -> {fmt}: write failed: {w['write_error']}")
        elif "refused" in w:
            print(f"{head} -> {fmt}: pypowsybl refused: {w['refused']}")
        else:
            line = f"{head} -> {fmt}: {w.get('agree', 0)}/{w.get('compared', 0)} values"
            if w.get("count_diff"):
                line += f" counts {w['count_diff']}"
            if w.get("read_back") is not True:
                line += f" read back {w.get('read_back')}"
            if "dv" in w:
                line += f" dV {w['dv']:.2e} dθ {w['dtheta']:.3f}"
            elif "solved" in w:
                source = "converges" if rec["ref_solved"][0] else "does not converge either"
                line += f" solved {w['solved']} (the source {source})"
            print(line)
            for key, q, a, b in w.get("worst", [])[:3]:
                print(f"    {key} {q}: {a:.6g} vs {b:.6g}")


def table(records):
    import powsybl_referee as ref
    groups = collections.OrderedDict()
    for r in records:
        groups.setdefault(r["group"], []).append(r)
    fmts = ["xiidm", "jiidm", "psse35", "psse", "ucte", "cgmes"]
    print()
    print(f"{'source':12} {'files':>5} {'both':>5} {'values agree':>16} " +
          " ".join(f"{f:>7}" for f in fmts) + f" {'back':>7} {'solved in goal':>15} {'worst dV':>9} {'worst dθ':>9}")
    for g, rs in groups.items():
        both = sum(1 for r in rs if "ref" in r and "kelvane" in r)
        agree = compared = 0
        acc = {}
        back_ok = back_n = 0
        in_goal = solved_n = 0
        worst_v = worst_a = 0.0
        for r in rs:
            for f in fmts:
                w = r["writes"].get(f)
                a = acc.setdefault(f, [0, 0])
                if w is None:
                    continue
                a[1] += 1
                if "write_error" in w or "refused" in w:
                    continue
                a[0] += 1
                agree += w.get("agree", 0)
                compared += w.get("compared", 0)
                if f in ("xiidm", "jiidm", "psse35"):
                    back_n += 1
                    back_ok += ref.reads_back(r, w)
                if "dv" in w:
                    solved_n += 1
                    if w["dv"] <= 1e-4 and w["dtheta"] <= 0.01:
                        in_goal += 1
                    if math.isfinite(w["dv"]):
                        worst_v = max(worst_v, w["dv"])
                        worst_a = max(worst_a, w["dtheta"])
        pct = f"{100.0 * agree / compared:6.2f}% of {compared}" if compared else "-"
        cells = " ".join(f"{a[0]:>3}/{a[1]:<3}" for a in (acc.get(f, [0, 0]) for f in fmts))
        print(f"{g:12} {len(rs):>5} {both:>5} {pct:>16} {cells} {back_ok:>3}/{back_n:<3} "
              f"{in_goal:>7}/{solved_n:<7} {worst_v:9.2e} {worst_a:9.3f}")
    print()
    print("columns: both = read by Kelvane and pypowsybl; values = pypowsybl's view of each accepted output "
          "against its view of the source; per format = outputs written and accepted by pypowsybl; back = "
          "IIDM and RAW outputs Kelvane reads back to the same counts and totals; solved = XIIDM outputs "
          "whose AC load flow in pypowsybl is within 1e-4 pu and 0.01 degrees of the source's")


if __name__ == "__main__":
    main()
