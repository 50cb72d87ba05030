"""Prints the loss ledger: every readable sample of the test data written to
every writable target and read back, as a matrix of source format x target
(how many round trips came back identical / changed only where the write
reported it / changed silently), and the silent cells named; then the same
for the distribution writers (OpenDSS, PMD, BMOPF) over every OpenDSS script
of the test data and its PMD and BMOPF documents, table by table.

    PYTHONPATH=build/test/python python3 bench/loss_ledger.py [--max-kb N] [--json FILE]
        [--folder DIR ...] [--build DIR [--max-buses N] [--wide]] [--no-shared]

--max-kb skips samples larger than N kilobytes; --json also writes every
round trip's cell (sample, target, status, silent cells) to FILE; --no-dist
leaves the distribution ledger out.

--folder adds every case under DIR (any folder of public files: each file a
case, a folder of PyPSA tables or CGMES profiles one case; the source column
is the first folder below DIR); --build first writes a corpus to DIR from
the tools that ship networks (pandapower's bundled networks, pypowsybl's
factory networks saved in each format it writes, the shared samples
pypowsybl reads saved by it as PSS/E, UCTE, XIIDM and CGMES, PyPSA
networks) and adds it; with --wide it also writes there the wide corpus of
`bench/wide_corpus.py` (pandapower's networks and the MATPOWER cases
converted by pypowsybl, its factory networks after its load flow, each
saved by it in every format it writes); --no-shared leaves the shared
samples and the generated network out.
"""

import argparse
import json
import sys
import tempfile
import time
from collections import Counter, defaultdict
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import loss_ledger_lib as L  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--max-kb", type=int, default=None)
    ap.add_argument("--json", default=None)
    ap.add_argument("--only", default=None, help="substring a sample label must hold")
    ap.add_argument("--write-known", default=None,
                    help="write the CI ledger's list of known silent cells (the CI samples) to FILE")
    ap.add_argument("--no-dist", action="store_true",
                    help="leave out the distribution ledger (OpenDSS, PMD and BMOPF)")
    ap.add_argument("--folder", action="append", default=[],
                    help="add every case under this folder (repeatable)")
    ap.add_argument("--build", default=None,
                    help="write a corpus of the tools' own networks to this folder and add it")
    ap.add_argument("--max-buses", type=int, default=None,
                    help="with --build, leave out networks of more buses")
    ap.add_argument("--wide", action="store_true",
                    help="with --build, add the wide corpus of bench/wide_corpus.py")
    ap.add_argument("--no-shared", action="store_true",
                    help="leave out the shared samples and the generated network")
    args = ap.parse_args()

    targets = L.writable_targets()
    max_bytes = None if args.max_kb is None else args.max_kb * 1024
    samples = [] if args.no_shared else L.readable_samples(max_bytes)
    if args.build:
        counts = L.build_corpus(args.build, args.max_buses,
                                log=lambda m: print(m, file=sys.stderr))
        if args.wide:
            import wide_corpus
            counts.update(wide_corpus.build(args.build, args.max_buses,
                                            log=lambda m: print(m, file=sys.stderr)))
        print(f"corpus {args.build}: {dict(sorted(counts.items()))}")
        args.folder.append(args.build)
    for folder in args.folder:
        samples += L.folder_samples(folder, max_bytes)
    if args.only:
        samples = [s for s in samples if args.only in s[0]]
    matrix = defaultdict(Counter)          # (source, target) -> status counts
    silent_cells = defaultdict(Counter)    # (source, target) -> cell -> samples
    records = []
    started = time.perf_counter()
    generated = {} if args.no_shared else {label: module
                                            for label, module in L.generated_networks()}
    samples = samples + [(label, None) for label in generated]
    for label, path in samples:
        if path is None:
            module = generated[label]
            network = module.as_balanced_network()
        else:
            module, network = L.read_path(path)
        if module is None:
            print(f"skipped (does not read): {label}", file=sys.stderr)
            continue
        source = label.split("/", 1)[0]
        before = L.source_snapshot(module, network)
        for token, ext in targets:
            status, silent, reported, error = L.ledger_cell(module, token, ext, before)
            matrix[(source, token)][status] += 1
            for c in silent:
                silent_cells[(source, token)][c] += 1
            records.append({"sample": label, "target": token, "status": status,
                            "silent": sorted(silent), "reported": sorted(reported),
                            "error": error})
    elapsed = time.perf_counter() - started
    print_matrix(matrix, silent_cells, [t for t, _ in targets], len(samples), elapsed)
    dist_records = [] if args.no_dist or args.no_shared else dist_ledger(args)
    if args.json:
        Path(args.json).write_text(json.dumps(records + dist_records, indent=1))
    if args.write_known:
        write_known(records, dist_records, Path(args.write_known))


def dist_ledger(args):
    """The distribution writers over every OpenDSS script of the test data
    and its PMD and BMOPF documents: the same matrix."""
    matrix, silent_cells, records = defaultdict(Counter), defaultdict(Counter), []
    started = time.perf_counter()
    sources = L.dist_sources(None if args.max_kb is None else args.max_kb * 1024)
    if args.only:
        sources = [s for s in sources if args.only in s[0]]
    with tempfile.TemporaryDirectory() as tmp:
        for label, path, via in sources:
            module = L.read_dist(path, tmp, via)
            if module is None:
                print(f"skipped (does not read): {label}", file=sys.stderr)
                continue
            source = label.split("/", 1)[0]
            before = L.dist_snapshot(module.as_multiconductor_network())
            for token in L.DIST_TARGETS:
                status, silent, reported, error = L.dist_ledger_cell(module, token, before)
                matrix[(source, token)][status] += 1
                for c in silent:
                    silent_cells[(source, token)][c] += 1
                records.append({"sample": label, "target": token, "status": status,
                                "silent": sorted(silent), "reported": sorted(reported),
                                "error": error, "distribution": True})
    print("\ndistribution " + "-" * 60)
    print_matrix(matrix, silent_cells, list(L.DIST_TARGETS), len(sources),
                 time.perf_counter() - started)
    return records


def print_matrix(matrix, silent_cells, targets, n_samples, elapsed):
    sources = sorted({s for s, _ in matrix})
    print(f"loss ledger: {n_samples} samples x {len(targets)} targets, {elapsed:.1f} s")
    print("cell: identical/reported/silent (+ unreadable, refused)\n")
    width = max(len(t) for t in targets)
    col = min(max([11] + [len(s) for s in sources]), 22)
    print(" " * (width + 2) + " ".join(f"{s[:col]:>{col}}" for s in sources))
    for token in targets:
        cells = []
        for s in sources:
            c = matrix[(s, token)]
            text = f"{c['identical']}/{c['reported']}/{c['silent']}"
            bad = c["unreadable"] + c["refused"]
            cells.append(f"{text + ('+' + str(bad) if bad else ''):>{col}}")
        print(f"{token:<{width}}  " + " ".join(cells))
    totals = Counter()
    for c in matrix.values():
        totals.update(c)
    print(f"\ntotal: {dict(totals)}\n")
    print("silent cells (source -> target: table.field x samples):")
    for (s, t), cells in sorted(silent_cells.items()):
        named = ", ".join(f"{c} x{n}" for c, n in sorted(cells.items()))
        print(f"  {s} -> {t}: {named}")


# Who mends which writer's silent cells; the list names them per writer.
OWNERS = {"dss": "OpenDSS writer", "pmd-json": "PMD writer", "bmopf-json": "BMOPF writer",
          "pandapower-json": "pandapower writer", "pypsa-csv": "PyPSA writer",
          "cgmes": "CGMES writer", "xiidm": "IIDM writers", "jiidm": "IIDM writers",
          "psse": "PSS/E writers", "psse34": "PSS/E writers", "psse35": "PSS/E writers",
          "psse-rawx": "PSS/E writers", "ucte": "UCTE writer"}


def known_block(name, records, ci):
    """The lines of one known list: the silent cells of the CI samples per
    (source folder, target), grouped by the writer's owner."""
    silent = defaultdict(set)
    for r in records:
        if r["sample"] in ci:
            silent[(r["target"], r["sample"].split("/", 1)[0])].update(r["silent"])
    lines = [f"{name} = {{"]
    owner = None
    for (target, source), cells in sorted(silent.items()):
        if not cells:
            continue
        if OWNERS.get(target, target + " writer") != owner:
            owner = OWNERS.get(target, target + " writer")
            lines.append(f"    # {owner}")
        lines.append(f"    ({source!r}, {target!r}): {{")
        for c in sorted(cells):
            lines.append(f"        {c!r},")
        lines.append("    },")
    lines.append("}")
    lines.append("")
    return lines


def write_known(records, dist_records, path):
    ci = {label for label, _ in L.ci_samples()} | {label for label, _ in L.generated_networks()}
    unreadable = {(r["sample"], r["target"]) for r in records
                  if r["sample"] in ci and r["status"] == "unreadable"}
    lines = ['"""The cells of the loss ledger still silent: (source folder, target) ->',
             'the table.field cells a round trip may change without a report. Written by',
             '`bench/loss_ledger.py --write-known`; mending a writer shrinks it."""', ""]
    lines += known_block("KNOWN_SILENT", records, ci)
    lines.append("# The distribution writers' (OpenDSS, PMD, BMOPF): the same, over the test")
    lines.append("# data's OpenDSS scripts and their PMD and BMOPF documents.")
    dist_ci = {label for label, _, _ in L.dist_sources(L.CI_DIST_MAX_BYTES)}
    lines += known_block("KNOWN_SILENT_DIST", dist_records, dist_ci)
    lines.append("# Outputs that do not read back: (sample, target).")
    if unreadable:
        lines.append("KNOWN_UNREADABLE = {")
        lines += [f"    ({s!r}, {t!r})," for s, t in sorted(unreadable)]
        lines.append("}")
    else:
        lines.append("KNOWN_UNREADABLE = set()")
    path.write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
