"""IIDM read: Kelvane against pypowsybl.network.load in the same run.

Documents: the synthetic 100,000-bus network of bus-breaker and node-breaker
voltage levels (bench/iidm_synthetic.py), and the largest MATPOWER cases of
the shared test data written as IIDM by pypowsybl (when installed), each as
XIIDM and as JIIDM, in IIDM 1.12, which both readers take. MB/s are of
document text per second of process CPU time (all threads), as the machine
may be shared; the ratios are pypowsybl's time over Kelvane's in the same
run, of the best of five runs (warm) and of the first runs (cold): pypowsybl's
times swing widely from run to run, so the best of three was not steady.

    PYTHONPATH=build/test/python python3 bench/iidm_bench.py
    # without the extension: KELVANE_BENCH_IIDM=build/bench/bench/bench_iidm python3 bench/iidm_bench.py

Before and after a change: with KELVANE_BENCH_IIDM_BASE naming the
bench_iidm of another build (and KELVANE_BENCH_IIDM this build's), each
round runs both binaries and pypowsybl on every document in turn, and the
table gives the medians over the rounds (KELVANE_BENCH_ROUNDS, 5) of each
binary's best of three and of pypowsybl's single loads.
"""

import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import iidm_synthetic  # noqa: E402

ROOTS = [HERE.parent.parent / "shared" / "testdata", HERE.parent.parent.parent / "shared" / "testdata"]
CASES = ["case2746wp.m", "case3375wp.m", "case2869pegase.m", "case_ACTIVSg2000.m"]

try:
    from kelvane import _kelvane as k
except ImportError:
    k = None
try:
    import pypowsybl as pp
except ImportError:  # compared only when installed
    pp = None


def runs(f, n=5):
    """The first and the best of n process CPU times (the machine may be
    shared and loaded): the first run pays the first-use costs (fresh memory
    of the process, and for pypowsybl its own warm-up), the best does not.
    Each network read is dropped after its time is taken, for both readers:
    dropping it is not part of reading it."""
    times = []
    for _ in range(n):
        t = time.process_time()
        network = f()
        times.append(time.process_time() - t)
        del network
    return times[0], min(times)


def kelvane_times(paths):
    if k is not None:
        times = {}
        for p in paths:
            try:
                times[p] = runs(lambda: k._KvnModule._parse_path(str(p)))
            except k.KelvaneError as e:  # for example the infinite limits pypowsybl writes
                print(f"{p.name}: {e}")
        return times
    binary = os.environ.get("KELVANE_BENCH_IIDM")
    if not binary:
        sys.exit("neither the kelvane extension nor KELVANE_BENCH_IIDM is available")
    out = subprocess.run([binary, *map(str, paths)], capture_output=True, text=True, check=True).stdout
    times = {}
    for line in out.splitlines():
        fields = line.split("\t")
        if fields[1] == "ERROR":
            print(line)
            continue
        best_time = float(fields[3].split()[0])
        times[pathlib.Path(fields[0])] = (best_time, best_time)  # the binary reports the best only
    return times


def matrix(text, name):
    m = re.search(r"mpc\." + name + r"\s*=\s*\[(.*?)\];", text, re.S)
    rows = []
    for line in m.group(1).splitlines():
        line = line.split("%")[0].strip().rstrip(";").strip()
        if line:
            rows.append([float(x) for x in line.replace(";", " ").split()])
    return rows


def matpower_as_iidm(path, stem):
    """The case through pypowsybl's MATPOWER importer, saved as IIDM 1.12."""
    import numpy as np
    import scipy.io

    text = path.read_text()
    base = float(re.search(r"mpc\.baseMVA\s*=\s*([0-9.]+)", text).group(1))
    mat = stem.with_suffix(".mat")
    scipy.io.savemat(str(mat), {"mpc": {"version": "2", "baseMVA": base,
                                        "bus": np.array(matrix(text, "bus")),
                                        "gen": np.array(matrix(text, "gen")),
                                        "branch": np.array(matrix(text, "branch"))}})
    net = pp.network.load(str(mat))
    out = []
    for fmt, ext in (("XIIDM", ".xiidm"), ("JIIDM", ".jiidm")):
        target = stem.with_suffix(ext)
        # The JSON exporter takes the version under the XML exporter's name.
        net.save(str(target), format=fmt, parameters={"iidm.export.xml.version": "1.12"})
        if not target.exists():  # some versions append their own extension
            for p in stem.parent.glob(stem.name + "*" + (".xiidm" if fmt == "XIIDM" else ".jiidm")):
                p.rename(target)
        out.append(target)
    return out


def binary_time(binary, path):
    """The best of three CPU times of one read of `path` by `binary`, or None
    where it declines the document."""
    out = subprocess.run([binary, str(path)], capture_output=True, text=True, check=True).stdout
    fields = out.split("\t")
    return None if fields[1] == "ERROR" else float(fields[3].split()[0])


def before_after(files, base, binary):
    """Interleaved rounds of the two builds' binaries and pypowsybl; the
    medians of each, per document."""
    rounds = int(os.environ.get("KELVANE_BENCH_ROUNDS", "5"))
    times = {f: ([], [], []) for f in files}
    for _ in range(rounds):
        for f in files:
            b, n = binary_time(base, f), binary_time(binary, f)
            if b is None or n is None:
                continue
            times[f][0].append(b)
            times[f][1].append(n)
            if pp is not None:
                t = time.process_time()
                network = pp.network.load(str(f))
                times[f][2].append(time.process_time() - t)
                del network
    print(f"{'document':26} {'MB':>6} {'before ms':>9} {'after ms':>9} {'before MB/s':>11} "
          f"{'after MB/s':>10} {'pypowsybl ms':>12} {'before x':>8} {'after x':>7}")
    for f in files:
        b, n, p = times[f]
        if not b:
            print(f"{f.name:26} declined")
            continue
        size = f.stat().st_size / 1e6
        b, n = statistics.median(b), statistics.median(n)
        line = f"{f.name:26} {size:6.1f} {b * 1e3:9.1f} {n * 1e3:9.1f} {size / b:11.1f} {size / n:10.1f}"
        if p:
            p = statistics.median(p)
            line += f" {p * 1e3:12.1f} {p / b:8.1f} {p / n:7.1f}"
        print(line)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        files = []
        stem = tmp / "synthetic100k"
        sys.argv = ["iidm_synthetic.py", "100000", str(stem)]
        iidm_synthetic.main()
        files += [stem.with_suffix(".xiidm"), stem.with_suffix(".jiidm")]
        if pp is not None:
            for root in ROOTS:
                found = False
                for name in CASES:
                    case = root / "matpower" / name
                    if case.exists():
                        found = True
                        try:
                            files += matpower_as_iidm(case, tmp / case.stem)
                        except Exception as e:  # noqa: BLE001 - a case pypowsybl cannot import
                            print(f"{name}: pypowsybl could not write it: {e}")
                if found:
                    break
        base = os.environ.get("KELVANE_BENCH_IIDM_BASE")
        if base:
            binary = os.environ.get("KELVANE_BENCH_IIDM")
            if not binary:
                sys.exit("KELVANE_BENCH_IIDM_BASE needs KELVANE_BENCH_IIDM, this build's bench_iidm")
            before_after(files, base, binary)
            return
        kt = kelvane_times(files)
        # MB/s of the best runs; the ratios of the best runs (warm) and of
        # the first runs (cold) of each reader on each document.
        print(f"{'document':34} {'MB':>7} {'kelvane MB/s':>13} {'pypowsybl MB/s':>15} "
              f"{'warm':>6} {'cold':>6}")
        for f in files:
            size = f.stat().st_size / 1e6
            if f not in kt:
                continue
            k_first, k_best = kt[f]
            line = f"{f.name:34} {size:7.1f} {size / k_best:13.1f}"
            if pp is not None:
                p_first, p_best = runs(lambda: pp.network.load(str(f)))
                line += f" {size / p_best:15.1f} {p_best / k_best:6.1f} {p_first / k_first:6.1f}"
            print(line)


if __name__ == "__main__":
    main()
