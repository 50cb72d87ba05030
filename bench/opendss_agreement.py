"""OpenDSS agreement survey: every OpenDSS script of the shared test data
compiled in OpenDSS and read here, element by element, then rewritten (dss,
and through pmd-json and bmopf-json back to dss) and solved in snapshot mode
with controls off and on. Prints one row per script.

    PYTHONPATH=build/test/python python3 bench/opendss_agreement.py [label ...] [--json out.json] [-j N]
    PYTHONPATH=build/test/python python3 bench/opendss_agreement.py FOLDER [label ...] [-j N]

With a folder, every script under it that makes a circuit is surveyed (a
whole collection: labels are paths from the folder), its includes outside
its own folder staged as for the shared feeders. The conversions are shown
twice: against the source less what their writers name as lost, and (`raw`)
against the source as it is.

Below the table, every script and route not at the goal (the rewrite compiles,
and voltages within 1e-6 pu with controls off and on) is listed with its
disagreeing elements and first errors, then the scripts the referee cannot
judge, with the reason.

Each script runs in its own process (OpenDSS can crash on a broken circuit).
"""
import json
import subprocess
from concurrent.futures import ThreadPoolExecutor
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "python"))

import dss_referee as ref  # noqa: E402

KINDS = ["buses", "lines", "switches", "transformers", "regulators", "loads", "generators",
         "pv", "capacitors"]
ROUTES = ["dss", "pmd-json", "bmopf-json"]

CHILD = """
import json, sys
sys.path.insert(0, {tests!r})
import opendssdirect as dss
import dss_referee as ref
o = ref.survey(dss, {label!r}, {path!r}, {tmp!r})
print("@@" + json.dumps(ref.outcome_json(o)))
"""


def run_one(label, path, tmp, timeout=600):
    code = CHILD.format(tests=str(HERE.parent / "tests" / "python"), label=label,
                        path=str(path), tmp=tmp)
    try:
        p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"label": label, "crash": "timeout"}
    for line in p.stdout.splitlines():
        if line.startswith("@@"):
            return json.loads(line[2:])
    return {"label": label, "crash": f"exit {p.returncode}"}


def cell(d):
    if d is None:
        return "-"
    v, missing = d
    text = "inf" if v is None else f"{v:.1e}"
    return text + (f"(-{missing})" if missing else "")


def main(argv):
    out_json = None
    if "--json" in argv:
        i = argv.index("--json")
        out_json = argv[i + 1]
        argv = argv[:i] + argv[i + 2:]
    jobs = 1
    if "-j" in argv:
        i = argv.index("-j")
        jobs = int(argv[i + 1])
        argv = argv[:i] + argv[i + 2:]
    folders = [a for a in argv if Path(a).is_dir()]
    argv = [a for a in argv if a not in folders]
    found = ([s for f in folders for s in ref.scripts(folder=f)] if folders else ref.scripts())
    with tempfile.TemporaryDirectory() as tmp:
        chosen = [(label, path) for label, path in found if not argv or label in argv]
        # Each child stages and writes under its own folder.
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            rows = list(pool.map(
                lambda lp: run_one(lp[0], lp[1], str(Path(tmp) / lp[0])), chosen))
    head = (f"{'script':28} {'cmp':3} {'rw':3} " + " ".join(f"{k[:5]:>11}" for k in KINDS) +
            " " + " ".join(f"{r[:5] + s:>11}" for r in ROUTES for s in ("/off", "/on")) +
            " " + " ".join(f"{r[:5] + '/raw':>11}" for r in ROUTES[1:]))
    print(head)
    agree = total = 0
    for r in rows:
        if "crash" in r:
            print(f"{r['label']:28} OpenDSS or reader {r['crash']}")
            continue
        cells = []
        for k in KINDS:
            a = r["read"].get(k)
            if a and a[1]:
                agree += a[0]
                total += a[1]
            cells.append(f"{a[0]}/{a[1]}" if a and a[1] else "")
        dv = [cell(r["dv"].get(f"{route}/{s}")) for route in ROUTES for s in ("off", "on")]
        dv += [cell(r.get("dv_raw", {}).get(f"{route}/off")) for route in ROUTES[1:]]
        print(f"{r['label']:28} {'y' if r['compiles'] else 'n':3} "
              f"{'y' if r['rewrite_compiles'] else 'n':3} " +
              " ".join(f"{c:>11}" for c in cells) + " " + " ".join(f"{c:>11}" for c in dv))
    rewrites = [r for r in rows if "crash" not in r]
    print(f"\nelements agreeing: {agree}/{total}; rewrites compiling: "
          f"{sum(1 for r in rewrites if r['rewrite_compiles'])}/{len(rewrites)}; "
          f"dss rewrites within 1e-6 pu (controls off): "
          f"{sum(1 for r in rewrites if (r['dv'].get('dss/off') or [None])[0] is not None and r['dv']['dss/off'][0] <= 1e-6)}"
          f"/{len(rewrites)}")

    def near(d):
        return d is not None and d[0] is not None and d[0] <= 1e-6 and not d[1]
    for route in ROUTES[1:]:
        print(f"{route} conversions within 1e-6 pu (controls off): "
              f"{sum(1 for r in rewrites if near(r['dv'].get(route + '/off')))}/{len(rewrites)} "
              f"less what the writer names, "
              f"{sum(1 for r in rewrites if near(r.get('dv_raw', {}).get(route + '/off')))}"
              f"/{len(rewrites)} of the source as it is")
    print("\nnot at goal:")
    for r in rows:
        if "crash" in r:
            print(f"  {r['label']}: {r['crash']}")
            continue
        wrong = [f"{k} {a[0]}/{a[1]} e.g. {', '.join(a[2][:3])}"
                 for k, a in r["read"].items() if a[1] and a[0] != a[1]]
        far = [f"{key} {cell(d)}" for key, d in sorted(r["dv"].items())
               if d[0] is None or d[0] > 1e-6 or d[1]]
        if r["compiles"] and not r["rewrite_compiles"]:
            far.insert(0, "rewrite does not compile")
        if wrong or far:
            print(f"  {r['label']}: " + "; ".join(wrong + far))
            for e in r["errors"][:2]:
                print(f"      {e[:160]}")
    unjudged = [label for label, _ in (
        [s for f in folders for s in ref.scripts(unjudged=True, folder=f)] if folders
        else ref.scripts(unjudged=True)) if not argv or label in argv]
    if unjudged:
        print("\nnot judged:")
        for label in unjudged:
            print(f"  {label}: {ref.UNJUDGED[label]}")
    if out_json:
        Path(out_json).write_text(json.dumps(rows, indent=1))


if __name__ == "__main__":
    main(sys.argv[1:])
