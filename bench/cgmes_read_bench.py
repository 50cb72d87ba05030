"""CGMES read: Kelvane against pypowsybl.network.load in the same run.

Sets: the conformity sets under the shared test data's cgmes/ folder, and
sets that pypowsybl exports from its IEEE 300-bus network (CIM16 and CIM100,
with and without the TP profile) when pypowsybl is installed. Each set is
read as a folder and as a ZIP archive; MB/s are of profile text.

    PYTHONPATH=build/test/python python3 bench/cgmes_read_bench.py

With --sets FOLDER... only the given set folders are read, each in fresh
processes: the best time of --runs reads and the peak resident memory the
read adds over the process before it (the high-water mark of
/proc/self/status, reset after a warm-up read of --warm or the smallest
set), with its ratio to the input size. --base PYTHONPATH reads every set with a second
build as well, its runs interleaved with this build's, so that a shared
machine's load falls on both alike; pypowsybl and this build then read each
set as a ZIP archive in the same run.
"""

import argparse
import io
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import zipfile

from kelvane import _kelvane as k

HERE = pathlib.Path(__file__).resolve().parent.parent
ROOTS = [HERE.parent / "shared" / "testdata" / "cgmes", HERE.parent.parent / "shared" / "testdata" / "cgmes"]

try:
    import pypowsybl as pp
except ImportError:  # compared only when installed
    pp = None


def best(f, n):
    """The best of n wall times of f(); each result is dropped after its
    time is taken (dropping a network is not part of reading it)."""
    times = []
    for _ in range(n):
        t = time.perf_counter()
        result = f()
        times.append(time.perf_counter() - t)
        del result
    return min(times)


def zip_folder(folder, target):
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        for f in sorted(folder.iterdir()):
            if f.suffix.lower() == ".xml":
                z.write(f, f.name)


def exported_sets(tmp):
    if pp is None:
        return []
    net = pp.network.create_ieee300()
    out = []
    for version in ("16", "100"):
        for profiles in ("EQ,TP,SSH,SV", "EQ,SSH,SV"):
            folder = tmp / f"ieee300-cim{version}-{'tp' if 'TP' in profiles else 'notp'}"
            folder.mkdir()
            try:
                net.save(str(folder / "ieee300"), format="CGMES",
                         parameters={"iidm.export.cgmes.cim-version": version,
                                     "iidm.export.cgmes.profiles": profiles})
            except Exception as e:  # noqa: BLE001 - a version pypowsybl cannot write
                print(f"{folder.name}: pypowsybl export failed: {e}")
                continue
            out.append(folder)
    return out


CHILD = r"""
import json, os, sys, time
from kelvane import _kelvane as k
warm, folder, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024
k._KvnModule._parse_path(warm, format="cgmes")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS:")
t = time.perf_counter()
m = k._KvnModule._parse_path(folder, format="cgmes")
first = time.perf_counter() - t
peak = status("VmHWM:") - before
del m
times = [first]
for _ in range(runs - 1):
    t = time.perf_counter()
    m = k._KvnModule._parse_path(folder, format="cgmes")
    times.append(time.perf_counter() - t)
    del m
print(json.dumps({"time": min(times), "peak": peak}))
"""


def child_read(pythonpath, warm, folder, runs):
    env = dict(os.environ, PYTHONPATH=pythonpath)
    out = subprocess.run([sys.executable, "-c", CHILD, str(warm), str(folder), str(runs)],
                         env=env, capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def set_size(folder):
    return sum(f.stat().st_size for f in folder.iterdir() if f.suffix.lower() == ".xml")


def measure_sets(args):
    folders = [pathlib.Path(f) for f in args.sets]
    warm = pathlib.Path(args.warm) if args.warm else min(folders, key=set_size)
    ours = os.environ.get("PYTHONPATH", "")
    builds = [("this", ours)] + ([("base", args.base)] if args.base else [])
    for folder in folders:
        mb = set_size(folder) / 1e6
        fastest = {}
        for _ in range(args.rounds):
            for name, path in builds:
                r = child_read(path, warm, folder, args.runs)
                b = fastest.setdefault(name, {"time": r["time"], "peak": r["peak"]})
                b["time"] = min(b["time"], r["time"])
                b["peak"] = min(b["peak"], r["peak"])
        line = f"{folder.name:28s} {mb:7.1f} MB"
        for name, _ in builds:
            b = fastest[name]
            line += (f" | {name} {mb / b['time']:6.1f} MB/s {b['time']:6.3f} s, peak"
                     f" {b['peak'] / 1e6:7.1f} MB ({b['peak'] / 1e6 / mb:4.2f}x)")
        if pp is not None and not args.no_pypowsybl:
            with tempfile.TemporaryDirectory() as tmp:
                archive = pathlib.Path(tmp) / f"{folder.name}.zip"
                zip_folder(folder, archive)
                t_pp = best(lambda: pp.network.load(str(archive)), 2)
                # Like for like: this build reads the same archive.
                t_zip = child_read(ours, warm, archive, args.runs)["time"]
            line += (f" | zip: this {mb / t_zip:6.1f} MB/s, pypowsybl {mb / t_pp:6.2f} MB/s"
                     f" ({t_pp / t_zip:4.1f}x)")
        print(line, flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sets", nargs="*")
    ap.add_argument("--base", help="PYTHONPATH of a second build to compare")
    ap.add_argument("--warm", help="set read before the measured read (default: the smallest)")
    ap.add_argument("--runs", type=int, default=3, help="reads per process")
    ap.add_argument("--rounds", type=int, default=2, help="fresh processes per build")
    ap.add_argument("--no-pypowsybl", action="store_true")
    args = ap.parse_args()
    if args.sets:
        measure_sets(args)
        return
    sets = []
    for root in ROOTS:
        if root.is_dir():
            sets = sorted(p for p in root.iterdir() if p.is_dir())
            break
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        sets += exported_sets(tmp)
        for folder in sets:
            size = sum(f.stat().st_size for f in folder.iterdir() if f.suffix.lower() == ".xml")
            archive = tmp / f"{folder.name}.zip"
            zip_folder(folder, archive)
            mb = size / 1e6
            line = f"{folder.name:28s} {mb:6.2f} MB"
            try:
                t_dir = best(lambda: k._KvnModule._parse_path(str(folder), format="cgmes"), 10)
                t_zip = best(lambda: k._KvnModule._parse_path(str(archive)), 10)
                line += f" | kelvane folder {mb / t_dir:7.1f} MB/s, zip {mb / t_zip:7.1f} MB/s"
            except k.KelvaneError as e:
                line += f" | kelvane: {str(e)[:120]}"
                t_zip = None
            if pp is not None:
                try:
                    t_pp = best(lambda: pp.network.load(str(archive)), 3)
                    line += f" | pypowsybl {mb / t_pp:6.2f} MB/s"
                    if t_zip:
                        line += f" | {t_pp / t_zip:6.1f}x"
                except Exception as e:  # noqa: BLE001
                    line += f" | pypowsybl: {str(e)[:80]}"
            print(line)


if __name__ == "__main__":
    main()
