"""The JSON roads cause by cause: each feeder converted through pmd-json and
bmopf-json and back to dss, solved in OpenDSS (controls off) against the
source with every loss the writer's notes name taken from it ("all"), with
none taken ("raw"), and with all but one cause taken (the figure a cause
leaves alone when the others are accounted for).

    PYTHONPATH=build/test/python python3 bench/opendss_causes.py [label ...] [-j N]

Labels are those of the referee's feeders and scripts (tests/python/
dss_referee.py); without labels, the shared feeders.
"""
import json
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
TESTS = HERE.parent / "tests" / "python"
sys.path.insert(0, str(TESTS))

import dss_referee as ref  # noqa: E402

ROUTES = ["pmd-json", "bmopf-json"]


def cause(edit):
    """The cause an edit of the referee's `named_losses` stands for."""
    if edit == ref.RELAX_BAND:
        return "load band"
    if edit.startswith("load."):
        return "load model"
    if edit.startswith("@source-default"):
        return "source impedance"
    if edit.startswith("line."):
        return "switch impedance"
    if edit.startswith("@ibr-band") or edit.startswith("pvsystem.") or edit.startswith("storage."):
        return "resources"
    if edit.startswith("generator.") or edit.startswith("@bus-kv"):
        return "generators"
    if edit.startswith(("regcontrol.", "capcontrol.", "swtcontrol.", "invcontrol.")):
        return "controls"
    if "ppm_antifloat" in edit:
        return "anti-float shunt"
    if edit.startswith("transformer."):
        return "transformers"
    return edit.split(".", 1)[0]


CHILD = """
import json, sys
sys.path.insert(0, {tests!r})
sys.path.insert(0, {bench!r})
import opendssdirect as dss
from opendss_causes import split
print("@@" + json.dumps(split(dss, {label!r}, {path!r}, {tmp!r})))
"""


def split(dss, label, path, tmp):
    """route -> {"raw", "all", cause: figure with all but that cause taken}."""
    tmp = Path(tmp)
    path = ref.stage(path, tmp, label)
    module = ref.KM._parse_path(str(path))
    severed = module.sever_source()
    out = {}
    for route in ROUTES:
        row = {}
        try:
            res = ref.emit(severed, route, tmp / route / "case.json")
            back = [a["path"] for a in res["artifacts"] if a["path"]]
            again = ref.KM._parse_path(back[0], format=route.split("-")[0]).sever_source()
            master = ref.master_of(ref.emit(again, "dss", tmp / (route + "-dss"))["artifacts"])
        except Exception as e:  # noqa: BLE001
            out[route] = {"error": str(e)[:200]}
            continue
        edits = ref.named_losses(res["diagnostics"])
        ref.compile_dss(dss, master)
        _, v = ref.node_voltages(dss, False)

        def against(chosen):
            ref.compile_dss(dss, path)
            for cmd in chosen:
                ref.apply_edit(dss, cmd)
            _, a = ref.node_voltages(dss, False)
            d, missing = ref.voltage_difference(a, v)
            return [d if d == d and d != float("inf") else None, missing]
        row["raw"] = against([])
        row["all"] = against(edits)
        causes = {}
        for e in edits:
            causes.setdefault(cause(e), []).append(e)
        for c, mine in causes.items():
            row[f"{c} ({len(mine)})"] = against([e for e in edits if cause(e) != c])
        out[route] = row
    return out


def run_one(label, path, tmp, timeout=1800):
    code = CHILD.format(tests=str(TESTS), bench=str(HERE), label=label, path=str(path), tmp=tmp)
    try:
        p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        return label, {"crash": "timeout"}
    for line in p.stdout.splitlines():
        if line.startswith("@@"):
            return label, json.loads(line[2:])
    return label, {"crash": f"exit {p.returncode}: {p.stderr[-300:]}"}


def main(argv):
    jobs = 1
    if "-j" in argv:
        i = argv.index("-j")
        jobs = int(argv[i + 1])
        argv = argv[:i] + argv[i + 2:]
    feeders = {label for label, _ in ref.FEEDERS}
    chosen = [(label, p) for label, p in ref.scripts()
              if (label in argv if argv else label in feeders)]
    with tempfile.TemporaryDirectory() as tmp:
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            rows = list(pool.map(lambda lp: run_one(lp[0], lp[1], str(Path(tmp) / lp[0])), chosen))
    for label, routes in rows:
        if "crash" in routes:
            print(f"{label}: {routes['crash']}")
            continue
        for route, row in routes.items():
            if "error" in row:
                print(f"{label:20} {route:10} {row['error']}")
                continue
            cells = "  ".join(f"{k} {'inf' if d is None else f'{d:.1e}'}" + (f"(-{m})" if m else "")
                              for k, (d, m) in row.items())
            print(f"{label:20} {route:10} {cells}")


if __name__ == "__main__":
    main(sys.argv[1:])
