#!/usr/bin/env python3
"""Reader scaling: each text reader on inputs that double in row count, in
record width and in nesting depth. A reader is linear when every doubling
roughly doubles its time (ratio near 2); a ratio that keeps growing with the
size is a fault to chase.

    PYTHONPATH=build/test/python python3 bench/reader_scaling.py [--steps N]

Times are the best of three reads through the Python entry point. With
--memory each input is also read once in a fresh process, which prints the
peak resident memory the read adds over the process's size before it (the
high-water mark of /proc/self/status, reset before the read) and its ratio
to the input size: a reader holds its peak under 10x the input unless the
structure it builds needs more. The peak counts the pages of the module's
own code that the read runs for the first time in the process (a few
hundred KB for a format's reader, whatever the input): they are printed
after it, with the ratio the read's data alone makes. A second fresh process
first reads a small input of the same series (a sixteenth of its first
count), so that the format's code and the tables every read of it sets up
are in place, and then prints the peak the measured read adds ("warm"): the
memory that grows with the input.
"""
import argparse
import io
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

from kelvane import _kelvane as k

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

MP_HEAD = "function mpc = s\nmpc.version = '2';\nmpc.baseMVA = 100;\n"


def matpower_rows(n):
    # One area per bus: repeated area rows would make every area name every
    # bus, a quadratic input for the writers that list area members.
    bus = "".join(f"{i} 1 1 0 0 0 {i} 1 0 230 1 1.1 0.9;\n" for i in range(1, n + 1))
    br = "".join(f"{i} {i + 1} 0.01 0.1 0 0 0 0 0 0 1 -360 360;\n" for i in range(1, n))
    return (MP_HEAD + f"mpc.bus = [\n{bus}];\nmpc.gen = [1 0 0 0 0 1 100 1 0 0];\n"
            f"mpc.branch = [\n{br}];\nmpc.areas = [\n" +
            "".join(f"{i} {i};\n" for i in range(1, n + 1)) + "];\n"), "s.m"


def matpower_width(n):
    extra = " 0" * n
    bus = "".join(f"{i} 1 1 0 0 0 1 1 0 230 1 1.1 0.9{extra};\n" for i in range(1, 201))
    return MP_HEAD + f"mpc.bus = [\n{bus}];\nmpc.gen = [];\nmpc.branch = [];\n", "s.m"


def nested(depth):
    """A value `depth` objects deep, for the nesting series."""
    inner = "1"
    for _ in range(depth):
        inner = "{\"a\": " + inner + "}"
    return inner


def pm_doc(buses, extras="", nest=0):
    inner = nested(nest)
    rows = ", ".join(
        f'"{i}": {{"bus_i": {i}, "bus_type": 1, "vm": 1.0, "va": 0.0, "base_kv": 230.0,'
        f' "vmax": 1.1, "vmin": 0.9, "area": 1, "zone": 1, "index": {i}{extras},'
        f' "deep": {inner}}}' for i in range(1, buses + 1))
    return ('{"baseMVA": 100.0, "per_unit": true, "name": "s", "bus": {' + rows +
            '}, "branch": {}, "gen": {}, "load": {}, "shunt": {}, "storage": {},'
            ' "switch": {}, "dcline": {}}'), "s.json"


def pm_rows(n):
    return pm_doc(n)


def pm_width(n):
    return pm_doc(4, "".join(f', "x{j}": {j}' for j in range(n)))


def pm_nest(n):
    return pm_doc(4, nest=min(n, 120))


def egret_doc(buses, extras="", nest=0, points=0):
    inner = nested(nest)
    rows = ", ".join(
        f'"{i}": {{"matpower_bus_type": "{"ref" if i == 1 else "PQ"}", "base_kv": 230.0,'
        f' "vm": 1.0, "va": 0.0, "v_min": 0.9, "v_max": 1.1, "area": "1", "zone": "1"{extras},'
        f' "deep": {inner}}}' for i in range(1, buses + 1))
    system = '"baseMVA": 100.0, "reference_bus": "1", "reference_bus_angle": 0.0'
    load = ""
    if points:
        system += ', "time_keys": [' + ", ".join(f'"T{t}"' for t in range(points)) + "]"
        values = ", ".join(f"{30 + t % 17}.5" for t in range(points))
        load = (f'"l1": {{"bus": "2", "p_load": {{"data_type": "time_series", "values": [{values}]}},'
                ' "q_load": 0.0, "in_service": true}')
    return (f'{{"elements": {{"bus": {{{rows}}}, "branch": {{}}, "load": {{{load}}}, "generator": {{}},'
            f' "shunt": {{}}}}, "system": {{{system}}}}}'), "s.json"


def egret_width(n):
    return egret_doc(4, "".join(f', "x{j}": {j}' for j in range(n)))


def egret_nest(n):
    return egret_doc(4, nest=min(n, 120))


def egret_points(n):
    return egret_doc(4, points=n)


# Every other text reader, on the text our own writer makes of a growing
# radial network (rows), so the doubling runs through each reader's own
# record and table handling.
WRITTEN = [
    ("psse33", "s.raw"), ("psse35", "s.raw"), ("psse-rawx", "s.rawx"),
    ("pslf", "s.epc"), ("egret-json", "s.json"), ("vexil", "s.json"),
    ("ucte", "s.uct"), ("xiidm", "s.xiidm"), ("jiidm", "s.jiidm"),
    ("pandapower", "s.json"), ("powerworld", "s.aux"),
]


def written_rows(fmt, name):
    def make(n):
        text, mname = matpower_rows(n)
        module = k._KvnModule._parse_memory(text.encode(), mname).sever_source()
        data = module._emit_memory(fmt)["artifacts"][0]["data"]
        return data.decode(), name
    return make


def named_rows(width):
    """A 200-bus radial case whose bus names are `width` characters each."""
    text, name = matpower_rows(200)
    names = "".join(f"'{i:06d}{'n' * width}';\n" for i in range(1, 201))
    return text + f"mpc.bus_name = {{\n{names}}};\n", name


def written(fmt, name, source):
    """The text (or, for a set of documents, the ZIP) our writer makes of
    `source(n)` in `fmt`, named `name`."""
    def make(n):
        text, mname = source(n)
        module = k._KvnModule._parse_memory(text.encode(), mname).sever_source()
        artifacts = module._emit_memory(fmt)["artifacts"]
        if len(artifacts) == 1:
            data = artifacts[0]["data"]
            return (data.decode() if isinstance(data, (bytes, bytearray)) else data), name
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
            for a in artifacts:
                z.writestr(os.path.basename(a["name"]), a["data"])
        return out.getvalue(), name
    return make


def testdata():
    for p in (os.environ.get("KELVANE_TESTDATA"), HERE.parent.parent / "shared" / "testdata",
              HERE.parent.parent.parent / "shared" / "testdata"):
        if p and pathlib.Path(p).is_dir():
            return pathlib.Path(p)
    return None


def tiled(copies):
    """case2869pegase tiled `copies` times (2,869 buses a copy, as
    bench/first_formats_bench.py tiles it): a meshed network whose records
    name their buses in no particular order."""
    import first_formats_bench

    root = testdata()
    if root is None or not (root / "matpower" / "case2869pegase.m").exists():
        raise LookupError("case2869pegase.m not found (set KELVANE_TESTDATA)")
    return first_formats_bench.tile((root / "matpower" / "case2869pegase.m").read_text(),
                                    copies), "s.m"


def written_folder(fmt, source):
    """The files our writer makes of `source(n)` in `fmt` (a folder format),
    by name; read from a folder holding them."""
    def make(n):
        text, mname = source(n)
        module = k._KvnModule._parse_memory(text.encode(), mname).sever_source()
        return {os.path.basename(a["name"]): as_bytes(a["data"])
                for a in module._emit_memory(fmt)["artifacts"]}, "folder"
    return make


SERIES = [
    ("matpower rows", matpower_rows, 2_000),
    ("matpower row width", matpower_width, 250),
    ("powermodels rows", pm_rows, 2_000),
    ("powermodels record width", pm_width, 2_500),
    ("powermodels nesting", pm_nest, 8),
    ("egret-json record width", egret_width, 2_500),
    ("egret-json nesting", egret_nest, 8),
    ("egret-json time points", egret_points, 1_000),
] + [(f"{fmt} rows (written)", written_rows(fmt, name), 2_000) for fmt, name in WRITTEN] + [
    ("cgmes rows (written)", written("cgmes", "s.zip", matpower_rows), 1_000),
] + [(f"{fmt} record width (written names)", written(fmt, name, named_rows), 2_000)
     for fmt, name in (("xiidm", "s.xiidm"), ("jiidm", "s.jiidm"), ("psse-rawx", "s.rawx"),
                       ("cgmes", "s.zip"))] + [
    # 11,476 to 183,616 buses.
    ("pypsa rows (written, tiled case2869pegase copies)", written_folder("pypsa", tiled), 4),
]


# The child reads the input once; its bytes are in memory before the mark.
PEAK = """
import sys
from kelvane import _kelvane as k
def kb(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))
data = open(sys.argv[1], "rb").read()
# A first small read sets up what every read shares (not the input's cost).
k._KvnModule._parse_memory(b"function mpc = s\\nmpc.baseMVA = 100;\\nmpc.bus = [1 3 0 0 0 0 1 1 0 "
                           b"230 1 1.1 0.9];\\nmpc.gen = [];\\nmpc.branch = [];\\n", "w.m")
if len(sys.argv) > 3:
    k._KvnModule._parse_memory(open(sys.argv[3], "rb").read(), sys.argv[2])
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before, code = kb("VmRSS"), kb("RssFile")
m = k._KvnModule._parse_memory(data, sys.argv[2])
print((kb("VmHWM") - before) * 1024, (kb("RssFile") - code) * 1024)
"""


def peak_added(data, name, warm=None):
    """The peak resident bytes one read of `data` adds, in a fresh process
    (that first reads `warm`, when given), and the bytes of code pages among
    them."""
    suffix = os.path.splitext(name)[1]
    with tempfile.NamedTemporaryFile(suffix=suffix) as f, \
            tempfile.NamedTemporaryFile(suffix=suffix) as w:
        f.write(data)
        f.flush()
        argv = [sys.executable, "-c", PEAK, f.name, name]
        if warm is not None:
            w.write(warm)
            w.flush()
            argv.append(w.name)
        out = subprocess.run(argv, capture_output=True, text=True, env=os.environ)
    if out.returncode != 0:
        return None
    peak, code = out.stdout.split()[-2:]
    return int(peak), int(code)


def as_bytes(text):
    return text if isinstance(text, bytes) else text.encode()


def best(text, name):
    if isinstance(text, dict):
        return best_folder(text)
    data = as_bytes(text)
    t = float("inf")
    for _ in range(3):
        s = time.perf_counter()
        k._KvnModule._parse_memory(data, name)
        t = min(t, time.perf_counter() - s)
    return t, len(data)


def best_folder(files):
    """The best of three reads of a folder holding `files` (name -> bytes)."""
    folder = tempfile.mkdtemp()
    try:
        for name, data in files.items():
            pathlib.Path(folder, name).write_bytes(data)
        t = float("inf")
        for _ in range(3):
            s = time.perf_counter()
            k._KvnModule._parse_path(folder)
            t = min(t, time.perf_counter() - s)
        return t, sum(len(d) for d in files.values())
    finally:
        shutil.rmtree(folder)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--steps", type=int, default=5)
    ap.add_argument("--only", default="", help="run the series whose label holds this text")
    ap.add_argument("--memory", action="store_true",
                    help="also print each read's peak added memory against the input size")
    args = ap.parse_args()
    for label, make, start in SERIES:
        if args.only not in label:
            continue
        prev = None
        print(f"{label}:")
        n = start
        # A folder's read is timed, not its memory.
        memory_too = args.memory and "pypsa" not in label
        try:
            warm = as_bytes(make(max(1, start // 16))[0]) if memory_too else None
        except LookupError as e:
            print(f"  skipped: {e}")
            continue
        for _ in range(args.steps):
            try:
                text, name = make(n)
                t, size = best(text, name)
            except LookupError as e:
                print(f"  skipped: {e}")
                break
            except k.KelvaneError as e:
                # A reader's input limit ends its series; the others go on.
                print(f"  n={n:>9,}  stopped: {str(e)[:100]}")
                break
            ratio = f"x{t / prev:.2f}" if prev else ""
            memory = ""
            if memory_too:
                added = peak_added(as_bytes(text), name)
                if added is None:
                    memory = "  peak ?"
                else:
                    peak, code = added
                    memory = (f"  peak +{peak / 1e6:8.2f} MB ({peak / size:5.1f}x input;"
                              f" code {code / 1e6:4.2f} MB, data {(peak - code) / size:5.1f}x)")
                    warmed = peak_added(as_bytes(text), name, warm)
                    if warmed is not None:
                        memory += f"  warm +{warmed[0] / 1e6:8.2f} MB ({warmed[0] / size:5.1f}x)"
            print(f"  n={n:>9,}  {size / 1e6:8.2f} MB  {t * 1e3:9.2f} ms  {ratio:6}{memory}")
            prev = t
            n *= 2


if __name__ == "__main__":
    main()
