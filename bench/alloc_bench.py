#!/usr/bin/env python3
"""The big reads in fresh processes, for comparing allocator settings and builds.

Each case runs as a process of its own, pinned to one CPU, and reports its
wall time, user and system CPU (the best run and the median), minor page
faults and peak resident memory (from the kernel's accounting of the
process); the builds named alternate run by run, so a busy machine weighs on
all of them alike. The cases:

- iidm:       bench_iidm, three reads of a 100,000-bus XIIDM document;
- raw_nb:     bench_rawx --profile-read, one read of a 100,000-bus RAW 35
              document with a node-breaker substation per bus;
- dss:        bench_dss 100000 read, one read of a 100,000-bus feeder;
- json:       bench_json --only parse --reps 10, ten parses of the 66 MB tree;
- iidm_py:    from Python, three reads of the 100,000-bus XIIDM document
              (the extension, which loads mimalloc privately);
- matpower:   from Python, twenty reads of a ~11,500-bus MATPOWER text
              (case2869pegase tiled four times);
- ptdf:       from Python, the dense PTDF of case1354pegase, with its peak
              resident memory over the size of the Python objects returned
              (the rule: at most 1.5);
- idle:       from Python, the resident memory after the XIIDM read, after
              the network is dropped, and after a second of idling and a
              small read (what a long-lived process holds after one big case).

    python3 bench/alloc_bench.py [--build NAME=DIR ...] [--env NAME=K=V ...]
        [--cases iidm,raw_nb,...] [--runs 3] [--cpu 3] [--data DIR] [--testdata DIR]

A build DIR holds bench/ (the C++ benches) and python/ (the extension); by
default main's reference builds and this worktree's build. `--env` adds an
environment variable to one build's runs, so one build can be compared with
itself under other allocator settings (`--build a=build --build b=build
--env b=MIMALLOC_ALLOW_DECOMMIT=0`). The documents are made in DIR
(/tmp/alloc_bench by default) on first use.

The figures behind the allocator's settings (src/alloc), as these benches
measured them when each was chosen (peak resident memory and minor faults):

- Large blocks from 1 MiB (kLargeBlock). Serving 1-2 MiB blocks from
  mimalloc's pages instead lowered the 100,000-bus IIDM read's peak from 710
  to 678 MB, but raised the JSON and transform benches' peaks by 11 and
  17 MB, as mimalloc holds the freed pages of those sizes apart.
- A last 2 MiB filled to under three quarters takes small pages
  (kSmallTail). With a sixteenth, and 1-2 MiB blocks on huge pages, the
  part-filled huge pages of the MATPOWER, RAWX and BMOPF reads left them
  2-8 MB over a shared heap's peak; with every last 2 MiB on small pages the
  programs that reuse their tables (GridFM, contingency) took up to 18 times
  the faults, 3-4 us each. Three quarters costs a block at most 384 faults
  and brings those reads under a shared heap's peak (a half left RAWX and
  BMOPF 0.3-0.5 MB over it), with 2-50 % more faults on the programs that
  reuse their tables.
- mimalloc gives back its freed pages before a large block is taken: the
  row bench's peak 272 -> 249 MB, the geographic one's 352 -> 303 MB, at
  most 0.1 % more instructions.
"""
import argparse
import ast
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent

MATPOWER_PROBE = r"""
import sys, time
from kelvane import _kelvane as k
text = open(sys.argv[1], "rb").read()
best = 1e9
for _ in range(20):
    t0 = time.thread_time()
    k._KvnModule._parse_memory(text, "tiled.m")
    best = min(best, time.thread_time() - t0)
print(f"best read {best:.4f} s, {len(text) / 1e6 / best:.1f} MB/s")
"""

IIDM_PROBE = r"""
import sys, time
from kelvane import _kelvane as k
best = 1e9
for _ in range(3):
    t0 = time.thread_time()
    k._KvnModule._parse_path(sys.argv[1]).as_balanced_network().n_buses
    best = min(best, time.thread_time() - t0)
print(f"best read {best:.3f} s")
"""

IDLE_PROBE = r"""
import gc, sys, time
from kelvane import _kelvane as k
def rss():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
m = k._KvnModule._parse_path(sys.argv[1])
m.as_balanced_network().n_buses
read = rss()
del m
gc.collect()
freed = rss()
time.sleep(1)
k._KvnModule._parse_path(sys.argv[2])
print(f"resident MB: after the read {read:.0f}, dropped {freed:.0f}, idle {rss():.0f}")
"""


def memory_probe():
    """sensitivity_bench.py's probe of one call's peak resident memory against
    the size of the Python objects it returns (it prints peak, size, entries)."""
    tree = ast.parse((HERE / "sensitivity_bench.py").read_text())
    for node in tree.body:
        if isinstance(node, ast.Assign) and getattr(node.targets[0], "id", "") == "MEMORY_PROBE":
            return ast.literal_eval(node.value)
    sys.exit("sensitivity_bench.py has no MEMORY_PROBE")


def make_documents(data, testdata, bench_dir, python_dir):
    data.mkdir(parents=True, exist_ok=True)
    if not (data / "s100k.xiidm").exists():
        subprocess.run([sys.executable, str(HERE / "iidm_synthetic.py"), "100000",
                        str(data / "s100k")], check=True)
    if not (data / "nodebreaker100000_100000.raw").exists():
        subprocess.run([str(bench_dir / "bench_rawx"), "--make", "100000", "100000", str(data)],
                       check=True)
    if not (data / "tiled.m").exists():
        env = dict(os.environ, PYTHONPATH=str(python_dir))
        code = ("import sys; sys.path.insert(0, sys.argv[1]); from first_formats_bench import tile; "
                "open(sys.argv[3], 'w').write(tile(open(sys.argv[2]).read(), 4))")
        subprocess.run([sys.executable, "-c", code, str(HERE),
                        str(testdata / "matpower" / "case2869pegase.m"), str(data / "tiled.m")],
                       check=True, env=env)


def commands(data, testdata):
    """Case name -> (road, argv); road "bench" runs a C++ bench of the build,
    "python" the interpreter with the build's extension."""
    py = sys.executable
    return {
        "iidm": ("bench", ["bench_iidm", str(data / "s100k.xiidm")]),
        "raw_nb": ("bench", ["bench_rawx", "--profile-read",
                             str(data / "nodebreaker100000_100000.raw")]),
        "dss": ("bench", ["bench_dss", "100000", "read"]),
        "json": ("bench", ["bench_json", "--only", "parse", "--reps", "10"]),
        "iidm_py": ("python", [py, "-c", IIDM_PROBE, str(data / "s100k.xiidm")]),
        "matpower": ("python", [py, "-c", MATPOWER_PROBE, str(data / "tiled.m")]),
        "ptdf": ("python", [py, "-c", memory_probe(),
                            str(testdata / "matpower" / "case1354pegase.m"), "ptdf", "dense"]),
        "idle": ("python", [py, "-c", IDLE_PROBE, str(data / "s100k.xiidm"),
                            str(testdata / "matpower" / "case14.m")]),
    }


def run_once(build, extra_env, road, argv, cpu):
    env = dict(os.environ, **extra_env)
    if road == "bench":
        argv = [str(Path(build) / "bench" / argv[0])] + argv[1:]
    else:
        env["PYTHONPATH"] = str(Path(build) / "python")
    t0 = time.perf_counter()
    proc = subprocess.Popen(["taskset", "-c", str(cpu)] + argv, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out = proc.stdout.read()
    _, status, ru = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - t0
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"{argv} failed ({proc.returncode}):\n{out}")
    last = out.strip().splitlines()[-1] if out.strip() else ""
    if argv[-1] == "dense":  # the memory probe's peak, size and entries
        peak, size = (int(x) for x in last.split()[:2])
        last = f"peak/result {peak / size:.2f}"
    return {"wall": wall, "user": ru.ru_utime, "sys": ru.ru_stime, "faults": ru.ru_minflt,
            "peak": ru.ru_maxrss / 1024, "out": last}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", action="append", default=[],
                    help="NAME=DIR (repeatable; default main=/work/main/build/bench and new=build)")
    ap.add_argument("--env", action="append", default=[], help="NAME=VAR=VALUE for one build's runs")
    ap.add_argument("--cases", default="iidm,raw_nb,dss,json,iidm_py,matpower,ptdf,idle")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--cpu", type=int, default=3)
    ap.add_argument("--data", default="/tmp/alloc_bench")
    ap.add_argument("--testdata", default=os.environ.get(
        "KELVANE_TESTDATA", str(ROOT.parent / "shared" / "testdata")))
    args = ap.parse_args()
    builds = [b.split("=", 1) for b in args.build] or [
        ["main", "/work/main/build/bench"], ["new", str(ROOT / "build")]]
    envs = {name: {} for name, _ in builds}
    for e in args.env:
        name, var, value = e.split("=", 2)
        envs[name][var] = value
    data = Path(args.data)
    testdata = Path(args.testdata)
    make_documents(data, testdata, Path(builds[0][1]) / "bench", Path(builds[0][1]) / "python")
    table = commands(data, testdata)
    print(f"{'case':9} {'build':8} {'wall s':>7} {'cpu s':>7} {'cpu med':>7} {'user s':>7} "
          f"{'sys s':>7} {'faults':>8} {'peak MB':>8}  last line (best-CPU run)")
    for case in args.cases.split(","):
        road, argv = table[case]
        got = {name: [] for name, _ in builds}
        for _ in range(args.runs):
            for name, build in builds:
                got[name].append(run_once(build, envs[name], road, argv, args.cpu))
        for name, _ in builds:
            runs = got[name]
            best = min(runs, key=lambda r: r["user"] + r["sys"])
            cpu = statistics.median(r["user"] + r["sys"] for r in runs)
            print(f"{case:9} {name:8} {min(r['wall'] for r in runs):7.2f} "
                  f"{best['user'] + best['sys']:7.2f} {cpu:7.2f} "
                  f"{min(r['user'] for r in runs):7.2f} "
                  f"{min(r['sys'] for r in runs):7.2f} {min(r['faults'] for r in runs):8d} "
                  f"{min(r['peak'] for r in runs):8.1f}  {best['out']}", flush=True)


if __name__ == "__main__":
    main()
