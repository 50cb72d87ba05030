"""OpenDSS reading from Python against opendssdirect.py's compile step.

Reads the IEEE 8500-node feeder (../shared/testdata/dss/ when present) and a
synthetic 100,000-bus feeder over Redirect files (written to a temporary
directory, no Solve lines) with kelvane, then has opendssdirect compile the
same scripts in the same run when it is installed.
"""

import os
import sys
import tempfile
import time

import kelvane._kelvane as k

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "shared", "testdata")


def synthetic(directory, n=100_000, per_file=10_000):
    main = ["Clear", "New Circuit.synthetic basekv=12.47 bus1=b0",
            "New Linecode.lc nphases=3 r1=0.1 x1=0.2 r0=0.3 x0=0.6 units=km"]
    for part in range(0, n, per_file):
        name = f"part{part // per_file}.dss"
        with open(os.path.join(directory, name), "w") as f:
            for i in range(part + 1, min(n, part + per_file) + 1):
                f.write(f"New Line.l{i} bus1=b{i - 1} bus2=b{i} linecode=lc length=0.1 units=km\n"
                        f"New Load.d{i} bus1=b{i} kv=12.47 kw=10 kvar=3\n")
        main.append(f"Redirect {name}")
    path = os.path.join(directory, "master.dss")
    with open(path, "w") as f:
        f.write("\n".join(main) + "\n")
    return path


def script_bytes(path):
    d = os.path.dirname(path)
    return sum(os.path.getsize(os.path.join(d, f)) for f in os.listdir(d) if f.endswith(".dss"))


def run(label, path, repeat=5):
    # The first read of the process pays its page faults and first
    # allocations; the best of `repeat` reads is the steady figure.
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        m = k._KvnModule._parse_path(path)
        times.append(time.perf_counter() - t0)
    t = min(times)
    mb = script_bytes(path) / 1e6
    print(f"{label}: kelvane {t:.3f} s ({mb / t:.1f} MB/s) best of {repeat}; "
          f"first read {times[0]:.3f} s ({mb / times[0]:.1f} MB/s)")
    t0 = time.perf_counter()
    out = m._emit_memory("dss")
    tw = time.perf_counter() - t0
    wmb = sum(len(a["data"]) for a in out["artifacts"]) / 1e6
    print(f"{label}: kelvane write {tw:.3f} s ({wmb:.2f} MB, {wmb / tw:.1f} MB/s)")
    try:
        import opendssdirect as dss
    except ImportError:
        print(f"{label}: opendssdirect not installed; comparison skipped")
        return
    t0 = time.perf_counter()
    dss.Text.Command(f"compile [{path}]")
    t2 = time.perf_counter() - t0
    print(f"{label}: opendssdirect compile {t2:.3f} s; ratio {t2 / times[0]:.1f}x "
          f"(against the first read)")


def main():
    feeder = os.path.join(DATA, "dss", "ieee8500", "Master.dss")
    if os.path.exists(feeder):
        run("IEEE 8500", feeder)
    else:
        print("IEEE 8500-node feeder not present; skipped")
    with tempfile.TemporaryDirectory() as d:
        run("synthetic 100,000 buses", synthetic(d))


if __name__ == "__main__":
    sys.exit(main())
