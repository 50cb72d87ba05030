#!/usr/bin/env python3
"""OpenDSS reads of scripts of many elements, by construct: N line codes and
one line overriding its code's matrix ("codes"), N lines naming one code
("lines"), N loads ("loads"), N line codes each used by one line
("codeline"). Prints the user and system CPU time of a read (median of the
repeats, each in the same process) and the exponent of the user time
between consecutive counts: near 1 for a read linear in the count.

    PYTHONPATH=build/test/python python3 bench/dss_counts.py [--counts 10000,100000] [--repeat 3]

System time is mostly the kernel's first touch of the pages the read
allocates; on a virtual machine it varies from run to run by far more than
the read itself, so the exponent is of the user time alone.
"""
import argparse
import math
import resource
import statistics
import tempfile
from pathlib import Path

HEAD = ["Clear", "New Circuit.bench basekv=12.47 bus1=a pu=1.0"]
CODE = "nphases=3 r1=0.1 x1=0.2 units=km"


def codes(n):
    return HEAD + [f"New Linecode.id{i:014d} {CODE}" for i in range(n)] + [
        f"New Line.l0 bus1=a bus2=b linecode=id{n - 1:014d} "
        "rmatrix=[0.1|0.01 0.1|0.01 0.01 0.1] length=1 units=km"]


def lines(n):
    return HEAD + [f"New Linecode.c {CODE}"] + [
        f"New Line.l{i} bus1=b{i} bus2=b{i + 1} linecode=c length=1 units=km" for i in range(n)]


def loads(n):
    return HEAD + [f"New Load.ld{i} bus1=b{i} kV=12.47 kW=10 kvar=1" for i in range(n)]


def codeline(n):
    out = HEAD[:]
    for i in range(n):
        out.append(f"New Linecode.c{i} {CODE}")
        out.append(f"New Line.l{i} bus1=b{i} bus2=b{i + 1} linecode=c{i} length=1 units=km")
    return out


KINDS = {"codes": codes, "lines": lines, "loads": loads, "codeline": codeline}


def read_times(k, path, repeat):
    user, system = [], []
    for _ in range(repeat):
        a = resource.getrusage(resource.RUSAGE_SELF)
        k._KvnModule._parse_path(str(path), format="dss")
        b = resource.getrusage(resource.RUSAGE_SELF)
        user.append(b.ru_utime - a.ru_utime)
        system.append(b.ru_stime - a.ru_stime)
    return statistics.median(user), statistics.median(system)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--counts", default="10000,30000,100000,300000")
    ap.add_argument("--kinds", default=",".join(KINDS))
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    from kelvane import _kelvane as k
    counts = [int(c) for c in args.counts.split(",")]
    print(f"{'construct':9} {'count':>7} {'user s':>8} {'sys s':>7} {'exponent':>8}")
    with tempfile.TemporaryDirectory() as tmp:
        for kind in args.kinds.split(","):
            prev = None
            for n in counts:
                path = Path(tmp) / f"{kind}_{n}.dss"
                path.write_text("\n".join(KINDS[kind](n)) + "\n", encoding="utf-8")
                user, system = read_times(k, path, args.repeat)
                exp = (f"{math.log(user / prev[1]) / math.log(n / prev[0]):8.2f}"
                       if prev and prev[1] > 0 and user > 0 else "")
                print(f"{kind:9} {n:7} {user:8.3f} {system:7.3f} {exp:>8}", flush=True)
                prev = (n, user)
                path.unlink()


if __name__ == "__main__":
    main()
