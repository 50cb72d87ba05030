"""Agreement of Kelvane's transmission formats with pypowsybl, file by file.

Sources: every public CGMES set (with cgmes-more), IIDM, UCTE, IEEE CDF, PSS/E
RAW and RAWX sample (with psse-nodebreaker), every MATPOWER case (write side
only: pypowsybl reads binary MATPOWER only), and each no-argument
`pypowsybl.network.create_*` network saved by pypowsybl itself as XIIDM, JIIDM
(its default IIDM version), CGMES 2.4.15, CGMES 3.0, UCTE and PSS/E where it
can. Each source is read by Kelvane and written as xiidm, jiidm, cgmes,
psse35, psse and ucte; pypowsybl loads each output, Kelvane reads it back,
and pypowsybl's AC load flow runs on the source and on every rewrite.

The table gives, per source group and target: outputs written, declined by
the writer (with its code), refused by pypowsybl (with its message), read
back by Kelvane, tie-line, boundary-line and HVDC counts equal to the
source's in pypowsybl's view, rewrites solved within 1e-4 pu and 0.01
degrees of the source (with the worst), and of the rewrites off that goal or
with other counts, how many carry a note of the write; then each write the
agreement must not have, one line each.

    python3 bench/pypowsybl_agreement.py [--testdata DIR] [--quick] [--detail]
        [--build DIR [--max-buses N]] [--folder DIR ...] [--no-shared]

--build first writes the wide corpus of `bench/wide_corpus.py` to DIR
(pandapower's networks and the MATPOWER cases converted by pypowsybl, its
factory networks after its load flow, each saved by it in every format it
writes) and adds it; --folder adds every case under DIR, its source group
the first folder below DIR; --no-shared leaves out the shared samples and
the factory networks.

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
sys.path.insert(0, str(HERE))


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
    ap.add_argument("--build", default=None,
                    help="write the wide corpus to this folder and add it")
    ap.add_argument("--max-buses", type=int, default=None,
                    help="with --build, leave out networks of more buses")
    ap.add_argument("--folder", action="append", default=[],
                    help="add every case under this folder (repeatable)")
    ap.add_argument("--no-shared", action="store_true",
                    help="leave out the shared samples and the factory networks")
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
        sources = [] if args.no_shared else [(n, p, group_of(n, p)) for n, p in ref.public_sources()]
        if args.build:
            import wide_corpus
            counts = wide_corpus.build(args.build, args.max_buses,
                                       log=lambda m: print(m, file=sys.stderr))
            print(f"corpus {args.build}: {dict(sorted(counts.items()))}")
            args.folder.append(args.build)
        for folder in args.folder:
            import loss_ledger_lib as L
            for label, p in L.folder_samples(folder):
                sources.append((label, p, label.split("/", 1)[0]))
        if not args.quick and not args.no_shared:
            for p in sorted(ref.TESTDATA.glob("matpower/*.m")):
                sources.append((p.name, p, "MATPOWER"))
            bundled = tmp / "bundled"
            bundled.mkdir()
            for maker in ref.BUNDLED:
                net = getattr(pn, maker)()
                for label, (fmt, suffix, params) in SAVES.items():
                    target = bundled / (maker.replace("create_", "") + "." + label.replace(" ", "").replace("/", "")
                                        + suffix)
                    try:
                        net.save(str(target), format=fmt, parameters=params)
                    except Exception as e:
                        print(f"pypowsybl cannot save {maker} as {label}: {ref.first_line(e)}")
                        continue
                    saved = target if target.exists() else next(iter(bundled.glob(target.stem + "*")), None)
                    if saved is None:
                        continue
                    sources.append(("pp:" + saved.name, saved, "pp " + label))
        records = []
        if args.only:
            prefixes = tuple(t for t in args.only.split(",") if t)
            sources = [s for s in sources if s[2].startswith(prefixes)]
        for name, path, group in sources:
            work = tmp / "w" / str(len(records))
            work.mkdir(parents=True)
            rec = ref.survey(name, path, work, solved=group != "MATPOWER",
                             solved_formats=tuple(ref.WRITE_FORMATS))
            rec["group"] = group
            records.append(rec)
            if args.detail:
                detail(rec)
        table(records)
        wide_table(records)
        exceptions(records)


# pypowsybl's saves of its factory networks: label -> (format, suffix, parameters).
SAVES = {
    "XIIDM": ("XIIDM", ".xiidm", None),
    "JIIDM": ("JIIDM", ".jiidm", None),
    "CGMES 2.4.15": ("CGMES", ".zip", None),
    "CGMES 3.0": ("CGMES", ".zip", {"iidm.export.cgmes.cim-version": "100"}),
    "UCTE": ("UCTE", ".uct", None),
    "PSS/E": ("PSS/E", ".raw", None),
}
TARGETS = ["xiidm", "jiidm", "cgmes", "psse35", "psse", "ucte"]
LINKS = ("tie_lines", "boundary_lines", "hvdc")


def in_goal(w):
    return "dv" in w and w["dv"] <= 1e-4 and w["dtheta"] <= 0.01


def wide_table(records):
    """One row per source group and target; the causes below it."""
    import powsybl_referee as ref
    cells = collections.OrderedDict()
    declined, refused = collections.Counter(), collections.Counter()
    for r in records:
        if "read_error" in r:
            continue
        for f in TARGETS:
            w = r["writes"].get(f)
            if w is None:
                continue
            c = cells.setdefault((r["group"], f), collections.Counter())
            c["outputs"] += 1
            if "write_error" in w:
                c["declined"] += 1
                declined[(f, w.get("write_code") or w["write_error"][:60])] += 1
                continue
            c["written"] += 1
            back = w.get("read_back")
            c["back"] += back is True or (isinstance(back, dict) and ref.reads_back(r, w))
            if "refused" in w:
                c["refused"] += 1
                refused[(f, w["refused"][:100])] += 1
                continue
            c["accepted"] += 1
            # Counts compare where pypowsybl reads the source (not MATPOWER).
            links_equal = "ref" not in r or all(r["ref"]["links"][k] == w["links"][k] for k in LINKS)
            c["compared"] += "ref" in r
            c["links"] += "ref" in r and links_equal
            if "dv" in w:
                c["solved"] += 1
                c["in_goal"] += in_goal(w)
                if math.isfinite(w["dv"]):
                    c["worst_v"] = max(c["worst_v"], w["dv"])
                    c["worst_a"] = max(c["worst_a"], w["dtheta"])
            elif "solved" in w and r.get("ref_solved", (False,))[0]:
                c["unsolved"] += 1
            off = ("dv" in w and not in_goal(w)) or ("solved" in w and not w["solved"]
                                                      and r.get("ref_solved", (False,))[0])
            if off or not links_equal:
                c["off"] += 1
                c["off_noted"] += any(code.startswith("EMIT.") for code, _ in w.get("notes", []))
    print()
    print(f"{'source':14} {'target':7} {'written':>9} {'declined':>8} {'refused':>7} {'back':>9} "
          f"{'links =':>9} {'in goal':>9} {'unsolved':>8} {'worst dV':>9} {'worst dθ':>9} {'off noted':>9}")
    for (g, f), c in cells.items():
        print(f"{g:14} {f:7} {c['written']:>4}/{c['outputs']:<4} {c['declined']:>8} {c['refused']:>7} "
              f"{c['back']:>4}/{c['written']:<4} {c['links']:>4}/{c['compared']:<4} "
              f"{c['in_goal']:>4}/{c['solved']:<4} {c['unsolved']:>8} {c['worst_v']:9.2e} "
              f"{c['worst_a']:9.3f} {c['off_noted']:>4}/{c['off']:<4}")
    print()
    print("columns: written = outputs the writer made of those asked; declined = refused by the writer "
          "with a code; refused = outputs pypowsybl does not load; back = outputs Kelvane reads back to "
          "the network it wrote; links = = accepted outputs of sources pypowsybl reads whose tie-line, "
          "boundary-line and HVDC counts in pypowsybl equal the source's; in goal = rewrites whose AC load flow is within 1e-4 pu and "
          "0.01 degrees of the source's (both converging); unsolved = rewrites that do not converge where "
          "the source does; off noted = rewrites off the goal or with other link counts whose write "
          "carries a note")
    if declined:
        print("\ndeclined by the writer:")
        for (f, code), n in sorted(declined.items()):
            print(f"  {f:7} {n:>4}  {code}")
    if refused:
        print("\nrefused by pypowsybl:")
        for (f, msg), n in sorted(refused.items()):
            print(f"  {f:7} {n:>4}  {msg}")


def exceptions(records):
    """Each write the agreement must not have, one line each: pypowsybl
    refuses an output of a source it reads; Kelvane refuses its own output;
    tie-line, boundary-line or HVDC counts differ from the source's in
    pypowsybl's view; the rewrite solves off the goal, or not where the
    source does, with no note of the write."""
    kinds = collections.OrderedDict((k, []) for k in (
        "pypowsybl refuses the output of a source it reads",
        "Kelvane refuses its own output",
        "link counts differ",
        "off the goal with no note"))
    for r in records:
        if "read_error" in r:
            continue
        for f in TARGETS:
            w = r["writes"].get(f)
            if w is None or "write_error" in w:
                continue
            head = f"{r['name']} -> {f}"
            if isinstance(w.get("read_back"), str):
                kinds["Kelvane refuses its own output"].append(f"{head}: {w['read_back'][:160]}")
            if "refused" in w:
                if "ref" in r:
                    kinds["pypowsybl refuses the output of a source it reads"].append(
                        f"{head}: {w['refused'][:160]}")
                continue
            if "ref" in r:
                links = {k: (r["ref"]["links"][k], w["links"][k]) for k in LINKS
                         if r["ref"]["links"][k] != w["links"][k]}
                if links:
                    kinds["link counts differ"].append(f"{head}: {links}")
            off = ("dv" in w and not in_goal(w)) or ("solved" in w and not w["solved"]
                                                     and r.get("ref_solved", (False,))[0])
            if off and not any(code.startswith("EMIT.") for code, _ in w.get("notes", [])):
                shown = f"dV {w['dv']:.2e} dθ {w['dtheta']:.3f}" if "dv" in w else "unsolved"
                kinds["off the goal with no note"].append(f"{head}: {shown}")
    for kind, lines in kinds.items():
        print(f"\n{kind}: {len(lines)}")
        for line in lines:
            print("  " + line)


def detail(rec):
    head = rec["name"]
    if "read_error" in rec:
        print(f"{head}: Kelvane refused: {rec['read_error']}")
        return
    if "ref_error" in rec:
        print(f"{head}: pypowsybl refused the source: {rec['ref_error']}")
    for fmt, w in rec["writes"].items():
        if "write_error" in w:
            print(f"{head} -> {fmt}: write declined: {w['write_error']}")
        elif "refused" in w:
            print(f"{head} -> {fmt}: pypowsybl refused: {w['refused']}")
        else:
            line = f"{head} -> {fmt}: {w.get('agree', 0)}/{w.get('compared', 0)} values"
            if w.get("count_diff"):
                line += f" counts {w['count_diff']}"
            if w.get("read_back") is not True:
                line += f" read back {w.get('read_back')}"
            links = {k: (rec["ref"]["links"][k], w["links"][k]) for k in LINKS
                     if "ref" in rec and rec["ref"]["links"][k] != w["links"][k]}
            if links:
                line += f" links {links}"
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
          "IIDM and RAW outputs Kelvane reads back to the same counts and totals; solved = rewrites "
          "whose AC load flow in pypowsybl is within 1e-4 pu and 0.01 degrees of the source's")


if __name__ == "__main__":
    main()
