"""Every reader, writer and matrix call on a 10,000-bus case and on a large
CGMES set, each in a subprocess under an address-space limit (RLIMIT_AS),
from 80 MB to 3 GB. Each run must end done or in MemoryError, and the
interpreter must go on (a small read and write after the limit is lifted);
an abort, a signal or another error is a failure.

The inputs: pandapower's case9241pegase (the solved JSON of the corpora,
else pandapower's own, else a generated 10,000-bus MATPOWER case), and a
CGMES set: our CGMES write of that case and, when present, pypowsybl's
CGMES of it. The readers read what every target writes of the case.

A limit is either the whole address space of the process (--mode absolute:
a call whose inputs already take more fails at its first allocation) or
the room a call has above what the process maps when it starts (--mode
headroom, which ends the calls at different allocations).

usage: PYTHONPATH=build/test/python python bench/memory_caps.py
       [--caps 80,120,...] [--mode absolute|headroom|both] [-j 4] [--only read,write,matrix]
       [--json out.json]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

CAPS_MB = (80, 120, 200, 300, 450, 700, 1000, 1500, 2000, 3000)
BASELINE_MB = 4000
PP_JSON = Path("/tmp/corpora/fresh/pp-solved/case9241pegase.json")
PYPOWSYBL_CGMES = Path("/tmp/corpora/wide/pdp2pp-cgmes/case9241pegase")
REPO = Path(__file__).resolve().parents[1]

# The matrix calls of a balanced network, with their arguments.
MATRIX_CALLS = (
    "ybus_parts", "ptdf", "lodf", "bprime", "bdoubleprime", "weighted_laplacian", "adjacency",
    "calc_incidence_matrix", "calc_branch_susceptances", "calc_branch_flow_matrix",
    "calc_bus_susceptance_matrix", "calc_branch_phase_shift_injection",
    "calc_bus_phase_shift_injection", "calc_dc_index_map", "calc_branch_flow_dc",
    "calc_bus_injection_dc", "lacpf", "to_normalized", "calc_connectivity_report",
    "ptdf_dense", "lodf_dense",
)

PROBE = r"""
import json, resource, sys
from kelvane import _kelvane as k
spec, cap_mb, mode = json.loads(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
km = k._KvnModule


def vm_size():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024


def read(path, fmt=None):
    import os
    p = path if os.path.isabs(path) else spec["root"] + "/" + path
    if fmt == "kvn":
        return km._deserialize_memory(open(p, "rb").read())
    if os.path.isdir(p):
        return km._parse_path(p, format=fmt) if fmt else km._parse_path(p)
    data = open(p, "rb").read()
    return km._parse_memory(data, os.path.basename(p), format=fmt) if fmt else \
        km._parse_memory(data, os.path.basename(p))


kind, what = spec["kind"], spec["what"]
if kind == "read":
    call = lambda: read(spec["input"], spec.get("format")).diagnostics
else:
    module = read(spec["input"], spec.get("format"))
    if kind == "write":
        source = module._copy().sever_source()
        call = (lambda: source._serialize_memory()) if what == "kvn" else \
            (lambda: source._emit_memory(what))
    else:
        net = module.as_balanced_network()
        n_buses = net.n_buses
        va = [0.0] * n_buses
        calls = {
            "ptdf_dense": lambda: net.ptdf(solver="dense"),
            "lodf_dense": lambda: net.lodf(solver="dense"),
            "calc_branch_flow_dc": lambda: net.calc_branch_flow_dc(va),
            "calc_bus_injection_dc": lambda: net.calc_bus_injection_dc(va),
            "bprime": lambda: net.bprime(skip_zero_impedance=True),
            "bdoubleprime": lambda: net.bdoubleprime(skip_zero_impedance=True),
            "ybus_parts": lambda: net.ybus_parts(skip_zero_impedance=True),
            "lacpf": lambda: net.lacpf(skip_zero_impedance=True),
        }
        call = calls.get(what) or (lambda: getattr(net, what)())
_, hard = resource.getrlimit(resource.RLIMIT_AS)
base = vm_size()
limit = cap_mb << 20 if mode == "absolute" else base + (cap_mb << 20)
resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
try:
    out = call()
    del out
    result = "ok"
except MemoryError:
    result = "MemoryError"
except k.KelvaneError as e:
    result = "coded " + str(e.args[0] if e.args else e)[:200]
except Exception as e:
    result = "other " + type(e).__name__ + ": " + str(e)[:200]
resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
small = km._parse_memory(SMALL.encode(), "small.m")
usable = len(small._emit_memory("matpower")["artifacts"][0]["data"]) > 0
print(json.dumps({"result": result, "usable": usable, "base_mb": base >> 20}))
"""

def matpower_case(n_buses):
    """The generated case of the memory-limit tests: a ring of `n_buses`
    buses with chords."""
    sys.path.insert(0, str(REPO / "tests" / "python"))
    from test_memory_limits import matpower_case as case
    return case(n_buses)


def targets():
    sys.path.insert(0, str(REPO / "scripts"))
    import output_digest
    return output_digest.targets()


def source_case(root):
    """The 10,000-bus case as a file under `root`: its relative path."""
    if PP_JSON.is_file():
        (root / "case.json").write_bytes(PP_JSON.read_bytes())
        return "case.json"
    try:
        import pandapower as pp
        import pandapower.networks as pn
        pp.to_json(pn.case9241pegase(), str(root / "case.json"))
        return "case.json"
    except ImportError:
        (root / "case.m").write_text(matpower_case(10000))
        return "case.m"


def write_outputs(root, source):
    """Every target's output of the case, written once without a limit:
    the targets written, and {target: relative path} of those that read
    back."""
    from kelvane import _kelvane as k
    km = k._KvnModule
    module = km._parse_memory((root / source).read_bytes(), source)
    outputs, written = {}, []
    for t in targets():
        try:
            out = module._copy().sever_source()._emit_memory(t)
        except Exception as e:  # noqa: a target that cannot carry the case
            print(f"  {t}: not written ({type(e).__name__}: {str(e)[:100]})", file=sys.stderr)
            continue
        arts = out["artifacts"]
        folder = root / "out" / t.replace("@", "_")
        folder.mkdir(parents=True)
        for a in arts:
            name = str(a.get("path") or a.get("name"))
            data = a["data"]
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            (folder / name).write_bytes(data.encode() if isinstance(data, str) else data)
        written.append(t)
        first = folder / str(arts[0].get("path") or arts[0].get("name"))
        # One file, or the folder of a set (its artifacts' common parent).
        rel = str(first.relative_to(root)) if len(arts) == 1 else \
            str(Path(os.path.commonpath([str(folder / str(a.get("path") or a.get("name")))
                                         for a in arts])).relative_to(root))
        try:
            p = root / rel
            km._parse_path(str(p), format=t) if p.is_dir() else \
                km._parse_memory(p.read_bytes(), p.name, format=t)
            outputs[t] = rel
        except Exception as e:  # noqa: an output the readers cannot take back
            print(f"  {t}: does not read back ({type(e).__name__}: {str(e)[:100]})",
                  file=sys.stderr)
    ir = module._copy().sever_source()._serialize_memory()["artifacts"][0]["data"]
    (root / "case.kvn").write_bytes(ir.encode() if isinstance(ir, str) else ir)
    km._deserialize_memory((root / "case.kvn").read_bytes())
    return written, outputs


def runs(root, source, written, outputs, only):
    """(label, spec) of every run."""
    found = []
    cgmes_sets = {"cgmes": outputs.get("cgmes")}
    if PYPOWSYBL_CGMES.is_dir():
        cgmes_sets["cgmes-pypowsybl"] = str(PYPOWSYBL_CGMES)
    cases = {"case": source, **{n: p for n, p in cgmes_sets.items() if p}}
    if "read" in only:
        found.append(("read source", {"kind": "read", "what": "source", "input": source}))
        for t, rel in outputs.items():
            found.append((f"read {t}", {"kind": "read", "what": t, "input": rel, "format": t}))
        found.append(("read kvn", {"kind": "read", "what": "kvn", "input": "case.kvn",
                                   "format": "kvn"}))
        if "cgmes-pypowsybl" in cases:
            # Without a format: the set's format is found by looking at it.
            found.append(("read cgmes-pypowsybl", {"kind": "read", "what": "cgmes",
                                                   "input": cases["cgmes-pypowsybl"]}))
    for case, rel in cases.items():
        if "write" in only:
            for t in written + ["kvn"]:
                found.append((f"{case}: write {t}", {"kind": "write", "what": t, "input": rel}))
        if "matrix" in only:
            for m in MATRIX_CALLS:
                found.append((f"{case}: {m}", {"kind": "matrix", "what": m, "input": rel}))
    for _, spec in found:
        spec["root"] = str(root)
    return found


# Runs under a large limit fill what they are given (a dense matrix): one
# at a time, so that the runs together stay within the machine's memory.
LARGE_MB = 1000
large_runs = threading.Semaphore(1)


def run_one(spec, cap, mode):
    if cap >= LARGE_MB:
        with large_runs:
            return run_limited(spec, cap, mode)
    return run_limited(spec, cap, mode)


def run_limited(spec, cap, mode):
    try:
        done = subprocess.run([sys.executable, "-c", "SMALL = " + repr(matpower_case(3)) + PROBE,
                               json.dumps(spec), str(cap), mode],
                              capture_output=True, text=True, timeout=900)
    except subprocess.TimeoutExpired:
        return "timeout", None
    if done.returncode != 0:
        tail = done.stderr.strip().splitlines()[-1:] or [""]
        return f"rc {done.returncode}: {tail[0][:160]}", None
    try:
        rec = json.loads(done.stdout.strip().splitlines()[-1])
    except (ValueError, IndexError):
        return "no report: " + done.stdout[-160:], None
    result = rec["result"] if rec["usable"] else rec["result"] + " (not usable after)"
    return result, rec["base_mb"]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--caps", default=",".join(map(str, CAPS_MB)))
    ap.add_argument("--mode", default="absolute", choices=("absolute", "headroom", "both"))
    ap.add_argument("-j", type=int, default=4)
    ap.add_argument("--only", default="read,write,matrix")
    ap.add_argument("--json")
    a = ap.parse_args()
    caps = [int(c) for c in a.caps.split(",")]
    modes = ["absolute", "headroom"] if a.mode == "both" else [a.mode]
    with tempfile.TemporaryDirectory(prefix="memory_caps_") as tmp:
        root = Path(tmp)
        source = source_case(root)
        print(f"case: {source}; writing every target once", file=sys.stderr)
        written, outputs = write_outputs(root, source)
        work = runs(root, source, written, outputs, set(a.only.split(",")))
        # A first run of each call with room to spare (but bounded: a dense
        # LODF of the case would take the machine's memory): what it gives
        # when memory is plenty.
        jobs = [(label, spec, BASELINE_MB, "absolute") for label, spec in work]
        jobs += [(label, spec, cap, mode) for mode in modes for label, spec in work for cap in caps]
        print(f"{len(jobs)} runs", file=sys.stderr)
        with ThreadPoolExecutor(a.j) as pool:
            results = list(pool.map(lambda j: run_one(j[1], j[2], j[3]), jobs))
    table, plain = {}, {}
    for (label, _, cap, mode), (result, base) in zip(jobs, results):
        if cap == BASELINE_MB:
            plain[label] = (result, base)
        else:
            table.setdefault(mode, {}).setdefault(label, {})[cap] = result
    failures = 0
    for mode, rows in table.items():
        print(f"\n## limit: {mode} (MB); {BASELINE_MB}: the run with room to spare, with the MB "
              "mapped at the call\n")
        print(f"| call | {BASELINE_MB} | " + " | ".join(map(str, caps)) + " |")
        print("|---|---|" + "---|" * len(caps))
        for label, by_cap in rows.items():
            result, base = plain[label]
            ended = {"ok": "ok", "MemoryError": "ME"}.get(result, "**" + result + "**")
            cells = [f"{ended} ({base})"]
            failures += result not in ("ok", "MemoryError")
            for cap in caps:
                r = by_cap[cap]
                cells.append({"ok": "ok", "MemoryError": "ME"}.get(r, "**" + r + "**"))
                failures += r not in ("ok", "MemoryError")
            print(f"| {label} | " + " | ".join(cells) + " |")
    print(f"\n{failures} run(s) ended otherwise than done or MemoryError")
    if a.json:
        Path(a.json).write_text(json.dumps(table, indent=1))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
