#!/usr/bin/env python3
"""Scaling of the inputs that repeat one thing many times: generators that
share a bus and a machine id (PSS/E RAW and RAWX readers, the RAW and RAWX
writers), XIIDM areas that all claim one voltage level of many
buses, and an OpenDSS feeder whose lines are listed from the far end towards
the source (the voltage estimates of the distribution write). Each doubling
of the count should roughly double the time (ratio near 2).

    PYTHONPATH=build/test/python python3 bench/repeat_scaling.py [--steps N] [--only TEXT]

Times are the best of three calls through the Python entry point.
"""
import argparse
import json
import re
import time

from kelvane import _kelvane as k

KM = k._KvnModule


def one_bus_generators(n):
    """A MATPOWER case of two buses whose n generators all stand at bus 1."""
    gens = "".join(f"1 {i % 7} 0 10 -10 1 100 1 50 0;\n" for i in range(n))
    return ("function mpc = s\nmpc.version = '2';\nmpc.baseMVA = 100;\n"
            "mpc.bus = [1 3 0 0 0 0 1 1 0 230 1 1.1 0.9;\n2 1 10 0 0 0 1 1 0 230 1 1.1 0.9;\n];\n"
            f"mpc.gen = [\n{gens}];\nmpc.branch = [1 2 0.01 0.1 0 0 0 0 0 0 1 -360 360;\n];\n")


def written(fmt, n):
    m = KM._parse_memory(one_bus_generators(n).encode(), "s.m").sever_source()
    return m._emit_memory(fmt)["artifacts"][0]["data"]


def raw_same_id(n):
    """RAW text whose n generator records all name bus 1 and machine id '1'."""
    text = written("psse33", n).decode()
    head, rest = text.split("BEGIN GENERATOR DATA", 1)
    gens, tail = rest.split("0 / END OF GENERATOR DATA", 1)
    gens = re.sub(r"^(\s*1,)\s*'[^']*'", r"\1'1 '", gens, flags=re.M)
    return (head + "BEGIN GENERATOR DATA" + gens + "0 / END OF GENERATOR DATA" + tail).encode(), \
        "s.raw"


def rawx_same_id(n):
    doc = json.loads(written("psse-rawx", n))
    table = doc["network"]["generator"]
    at = table["fields"].index("machid")
    for row in table["data"]:
        row[at] = "1"
    return json.dumps(doc).encode(), "s.rawx"


def iidm_shared_level(n):
    """n areas that all list one bus-breaker voltage level of n buses."""
    buses = "".join(f'<iidm:bus id="B{i}"/>' for i in range(n))
    areas = "".join(f'<iidm:area id="a{i}" areaType="Other"><iidm:voltageLevelRef id="VL"/>'
                    "</iidm:area>" for i in range(n))
    return ('<?xml version="1.0"?>\n<iidm:network xmlns:iidm="http://www.powsybl.org/schema/'
            'iidm/1_12" id="N" caseDate="2024-01-01T00:00:00Z" forecastDistance="0" '
            'sourceFormat="t" minimumValidationLevel="STEADY_STATE_HYPOTHESIS">'
            '<iidm:substation id="S"><iidm:voltageLevel id="VL" nominalV="400" '
            f'topologyKind="BUS_BREAKER"><iidm:busBreakerTopology>{buses}'
            "</iidm:busBreakerTopology></iidm:voltageLevel></iidm:substation>"
            f"{areas}</iidm:network>").encode(), "s.xiidm"


def dss_reversed_chain(n):
    lines = "".join(f"New Line.l{i} bus1=b{i} bus2=b{i + 1} phases=3 length=0.1\n"
                    for i in reversed(range(n)))
    return ("Clear\nNew Circuit.c bus1=b0 basekv=12.47 pu=1.0\n" + lines +
            "New Load.x bus1=b{} kw=10 kv=12.47\nSolve\n".format(n)).encode(), "s.dss"


def best(call):
    t = float("inf")
    for _ in range(3):
        s = time.perf_counter()
        call()
        t = min(t, time.perf_counter() - s)
    return t


def reading(make):
    def run(n):
        data, name = make(n)
        return best(lambda: KM._parse_memory(data, name)), len(data)
    return run


def writing(fmt):
    def run(n):
        m = KM._parse_memory(one_bus_generators(n).encode(), "s.m").sever_source()
        return best(lambda: m._emit_memory(fmt)), n
    return run


def writing_read(make, fmt):
    def run(n):
        data, name = make(n)
        m = KM._parse_memory(data, name).sever_source()
        return best(lambda: m._emit_memory(fmt)), len(data)
    return run


SERIES = [
    ("psse33 read, generators repeating bus and machine id", reading(raw_same_id), 2_000),
    ("psse-rawx read, generators repeating bus and machine id", reading(rawx_same_id), 2_000),
    ("psse33 write, generators at one bus", writing("psse33"), 2_000),
    ("psse-rawx write, generators at one bus", writing("psse-rawx"), 2_000),
    ("xiidm read, areas sharing a voltage level of as many buses", reading(iidm_shared_level),
     500),
    ("dss write, a feeder listed from its far end", writing_read(dss_reversed_chain, "dss"), 2_000),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--steps", type=int, default=4)
    ap.add_argument("--only", default="", help="run the series whose label holds this text")
    args = ap.parse_args()
    for label, run, start in SERIES:
        if args.only not in label:
            continue
        print(f"{label}:")
        prev, n = None, start
        for _ in range(args.steps):
            try:
                t, size = run(n)
            except k.KelvaneError as e:
                print(f"  n={n:>9,}  stopped: {str(e)[:100]}")
                break
            ratio = f"x{t / prev:.2f}" if prev else ""
            print(f"  n={n:>9,}  {size:>11,} B  {t * 1e3:9.2f} ms  {ratio}", flush=True)
            prev, n = t, n * 2


if __name__ == "__main__":
    main()
