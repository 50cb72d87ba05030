#!/usr/bin/env python3
"""Writes the size seeds of the text-reader fuzzers: one wide record and one
long table per reader, each under 1 MB, so that runs with -max_len 1100000
reach faults that grow with record width or row count (EGRET also has a long
name, nestings around the depth limit and a long series; OpenDSS long names
and included files).

    python3 fuzz/make_scale_seeds.py /tmp/seeds
    build/fuzz/fuzz/fuzz_matpower -max_len=1100000 /tmp/corpus /tmp/seeds/matpower
"""
import os
import sys

MP_HEAD = "function mpc = s\nmpc.version = '2';\nmpc.baseMVA = 100;\n"


def matpower():
    wide = " 0" * 150_000
    yield "wide", (MP_HEAD + f"mpc.bus = [1 3 0 0 0 0 1 1 0 230 1 1.1 0.9{wide}];\n"
                   "mpc.gen = [];\nmpc.branch = [];\n")
    bus = "".join(f"{i} 1 1 0 0 0 1 1 0 230 1 1.1 0.9;\n" for i in range(1, 15_001))
    br = "".join(f"{i} {i + 1} 0.01 0.1 0 0 0 0 0 0 1 -360 360;\n" for i in range(1, 5_001))
    yield "long", (MP_HEAD + f"mpc.bus = [\n{bus}];\nmpc.gen = [1 0 0 0 0 1 100 1 0 0];\n"
                   f"mpc.branch = [\n{br}];\nmpc.areas = [\n" + "1 1;\n" * 15_000 + "];\n")


def powermodels():
    def doc(buses, extras=""):
        rows = ", ".join(
            f'"{i}": {{"bus_i": {i}, "bus_type": 1, "vm": 1.0, "va": 0.0, "base_kv": 230.0,'
            f' "vmax": 1.1, "vmin": 0.9, "area": 1, "zone": 1, "index": {i}{extras}}}'
            for i in range(1, buses + 1))
        return ('{"baseMVA": 100.0, "per_unit": true, "name": "s", "bus": {' + rows +
                '}, "branch": {}, "gen": {}, "load": {}, "shunt": {}, "storage": {},'
                ' "switch": {}, "dcline": {}}')
    yield "wide", doc(1, "".join(f', "x{j}": {j}' for j in range(60_000)))
    yield "long", doc(5_000)


def psse():
    head = "0, 100.00, 33, 0, 1, 60.00\ncase\n\n"
    bus = "".join(f"{i},'B{i}',230.0,1,1,1,1,1.0,0.0\n" for i in range(1, 20_001))
    yield "long", head + bus + "0 / END OF BUS DATA\nQ\n"
    yield "wide", head + "1,'B1',230.0,1,1,1,1,1.0,0.0" + ",0" * 300_000 + "\n0 / END OF BUS DATA\nQ\n"


def ucte():
    nodes = "".join(f"XN{i:05d}11 B{i:<11} 0 2 400.00 0.00000 0.00000 0.00000 0.00000\n"
                    for i in range(15_000))
    yield "long", "##C 2007.05.01\n##N\n##ZXX\n" + nodes
    yield "wide", "##C 2007.05.01\n" + "comment " * 120_000 + "\n##N\n"


def egret():
    def doc(buses, extras="", keys=None):
        rows = ", ".join(
            f'"{i}": {{"matpower_bustype": "{"ref" if i == 1 else "PQ"}", "base_kv": 230.0,'
            f' "vm": 1.0, "va": 0.0, "v_min": 0.9, "v_max": 1.1, "area": "1", "zone": "1"{extras}}}'
            for i in range(1, buses + 1))
        lines = ", ".join(
            f'"{i}": {{"from_bus": "{i}", "to_bus": "{i + 1}", "resistance": 0.01, "reactance": 0.1,'
            f' "charging_susceptance": 0.0, "rating_long_term": 100.0, "in_service": true}}'
            for i in range(1, buses))
        system = '"baseMVA": 100.0, "reference_bus": "1", "reference_bus_angle": 0.0'
        if keys is not None:
            system += ', "time_keys": [' + ", ".join(f'"T{t}"' for t in range(keys)) + "]"
        return (f'{{"elements": {{"bus": {{{rows}}}, "branch": {{{lines}}}, "load": {{}}, '
                f'"generator": {{}}, "shunt": {{}}}}, "system": {{{system}}}}}')
    yield "wide", doc(1, "".join(f', "x{j}": {j}' for j in range(60_000)))
    yield "long", doc(3_000)
    points = 20_000
    series = ", ".join(f"{30 + t % 17}.5" for t in range(points))
    text = doc(2, keys=points)
    load = (f'"load": {{"l1": {{"bus": "2", "p_load": {{"data_type": "time_series", "values": '
            f'[{series}]}}, "q_load": 0.0, "in_service": true}}}}')
    yield "series", text.replace('"load": {}', load)
    # A model name and a bus name near the size limit.
    name = "N" * 600_000
    text = doc(2).replace('"elements"', f'"model_name": "{name[:400_000]}", "elements"', 1)
    yield "long_name", text.replace('"zone": "1"}', f'"zone": "1", "name": "{name}"}}', 1)
    # A kept member nested up to the depth the reader allows (the document,
    # its elements, the table and the record hold four levels) and one past.
    for total in (127, 128):
        deep = "[" * (total - 4) + "]" * (total - 4)
        yield f"deep_{total}", doc(2, f', "deep": {deep}')
    # A skipped member nested far deeper than any kept one may be.
    yield "deep_skipped", doc(2).replace('"elements"', '"extra": ' + "[" * 200_000 + "]" * 200_000
                                         + ', "elements"', 1)
    # Several loads over a long series, the file near the size limit.
    points = 40_000
    values = ", ".join(f"{t % 97}.25" for t in range(points))
    text = doc(2, keys=points)
    loads = ", ".join(f'"l{i}": {{"bus": "{i}", "p_load": {{"data_type": "time_series", "values": '
                      f'[{values}]}}, "q_load": 0.0, "in_service": true}}' for i in (1, 2))
    yield "series_long", text.replace('"load": {}', '"load": {' + loads + "}")


def dss():
    # Pieces apart at NUL bytes: the case, then the included files a.dss, b.dss.
    head = "Clear\nNew Circuit.s basekv=12.47 bus1=b0\n"
    rows = "".join(f"New Line.l{i} bus1=b{i - 1} bus2=b{i} phases=3 r1=0.1 x1=0.2 length=0.1\n"
                   f"New Load.d{i} bus1=b{i}.1.2.3 kv=12.47 kw=10 kvar=3\n"
                   for i in range(1, 6_001))
    yield "long", head + rows
    yield "wide", head + "New Line.w bus1=b0 bus2=b1" + " r1=0.1" * 120_000 + "\n"
    name = "n" * 200_000
    yield "names", head + f"New Line.{name} bus1=b0 bus2=b{name}\nNew Load.{name} bus1=b{name}\n"
    yield "redirects", (head + "Redirect a.dss\n\0" + rows[:400_000] + "Redirect b.dss\n\0" +
                        "New Line.p bus1=b0 bus2=q phases=64 r1=1\n" * 200)


READERS = {"matpower": matpower, "powermodels": powermodels, "psse": psse, "ucte": ucte,
           "egret": egret, "dss": dss}


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "/tmp/kelvane-scale-seeds"
    for name, make in READERS.items():
        os.makedirs(os.path.join(root, name), exist_ok=True)
        for label, text in make():
            data = text.encode()
            assert len(data) < 1_100_000, (name, label, len(data))
            with open(os.path.join(root, name, label), "wb") as f:
                f.write(data)
            print(f"{name}/{label}: {len(data):,} bytes")


if __name__ == "__main__":
    main()
