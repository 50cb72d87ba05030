"""pandapower JSON and PyPSA CSV folders against the PyPI packages in the
same run: pandapower (`from_json`, `to_json`) and pypsa (`Network(folder)`,
`export_to_csv_folder`) on a 10,000-bus network, and PyPSA folders of 8,760
snapshots with load and generator series: profiles that never repeat, and
the same folder with values repeating every 10 snapshots. A package that is
not installed is skipped.

Times are the process's CPU time (best of several runs), so a machine
shared with other work does not skew either side; the series reads also
give their wall time, as ours makes its snapshots on a few threads.

Run with the extension importable, e.g.
    PYTHONPATH=build/test/python python3 bench/pandapower_pypsa_bench.py
`--inputs DIR` only writes the inputs under DIR (for bench_pandapower_pypsa).
"""

import json
import logging
import math
import os
import random
import sys
import tempfile
import time

from kelvane import _kelvane as k

KM = k._KvnModule


def best(f, reps=5):
    return best_both(f, reps)[0]


def best_both(f, reps=5):
    """Best CPU time and best wall time; the series read spreads its work
    over a few threads, so its CPU time is the sum of theirs."""
    cpu = wall = float("inf")
    for _ in range(reps):
        t0, w0 = time.process_time(), time.perf_counter()
        f()
        cpu = min(cpu, time.process_time() - t0)
        wall = min(wall, time.perf_counter() - w0)
    return cpu, wall


def frame(columns, rows):
    payload = {"columns": columns, "index": list(range(len(rows))), "data": rows}
    return {"_module": "pandas.core.frame", "_class": "DataFrame", "orient": "split",
            "_object": json.dumps(payload), "dtype": {c: "float64" for c in columns},
            "is_multiindex": False, "is_multicolumn": False}


def pandapower_document(buses):
    bus = [[f"b{i}", 110.0, "b", 1.0, True, 1.1, 0.9] for i in range(buses)]
    line = [[None, None, i, (i + 1) % buses, 1.0, 0.1 + (i % 7) * 0.01, 0.4, 10.0, 0.0, 0.5,
             1.0, 1, None, True] for i in range(buses)]
    load = [[None, i, (i % 97) * 0.5, (i % 31) * 0.2, 0, 0, None, 1.0, True, "wye"]
            for i in range(buses)]
    gen = [[None, i, 50.0, 1.01, 100.0, -50.0, 50.0, 1.0, i == 0, True, True, 0.0, 100.0]
           for i in range(0, buses, 10)]
    net = {
        "bus": frame(["name", "vn_kv", "type", "zone", "in_service", "max_vm_pu", "min_vm_pu"],
                     bus),
        "line": frame(["name", "std_type", "from_bus", "to_bus", "length_km", "r_ohm_per_km",
                       "x_ohm_per_km", "c_nf_per_km", "g_us_per_km", "max_i_ka", "df",
                       "parallel", "type", "in_service"], line),
        "load": frame(["name", "bus", "p_mw", "q_mvar", "const_z_percent", "const_i_percent",
                       "sn_mva", "scaling", "in_service", "type"], load),
        "gen": frame(["name", "bus", "p_mw", "vm_pu", "sn_mva", "min_q_mvar", "max_q_mvar",
                      "scaling", "slack", "controllable", "in_service", "min_p_mw",
                      "max_p_mw"], gen),
        "sn_mva": 100.0, "f_hz": 50.0, "name": "bench", "version": "3.0.0",
        "format_version": "3.0.0",
    }
    return json.dumps({"_module": "pandapower.auxiliary", "_class": "pandapowerNet",
                       "_object": net})


def series_folder(root, snapshots=8760, elements=50, repeating=False):
    """A PyPSA folder of `snapshots` hourly snapshots with load (p_set) and
    generator (p_max_pu) series. With `repeating`, the values cycle every 10
    snapshots; otherwise each element follows a daily and yearly shape of its
    own with noise, so no two snapshots share values."""
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "network.csv"), "w") as f:
        f.write("name\nseries\n")
    with open(os.path.join(root, "buses.csv"), "w") as f:
        f.write("name,v_nom\n" + "".join(f"b{i},110\n" for i in range(elements)))
    with open(os.path.join(root, "loads.csv"), "w") as f:
        f.write("name,bus,p_set\n" + "".join(f"l{i},b{i},10\n" for i in range(elements)))
    with open(os.path.join(root, "generators.csv"), "w") as f:
        f.write("name,bus,control,p_nom\n" +
                "".join(f"g{i},b{i},{'Slack' if i == 0 else 'PV'},100\n" for i in range(elements)))
    with open(os.path.join(root, "lines.csv"), "w") as f:
        f.write("name,bus0,bus1,x,r,s_nom\n" +
                "".join(f"ln{i},b{i},b{(i + 1) % elements},1,0.1,100\n" for i in range(elements)))
    labels = [f"2026-01-01 {h % 24:02d}:00:{h // 24:04d}" for h in range(snapshots)]
    with open(os.path.join(root, "snapshots.csv"), "w") as f:
        f.write("snapshot\n" + "".join(f"{s}\n" for s in labels))
    rng = random.Random(8760)
    phase = [rng.uniform(0, 2 * math.pi) for _ in range(elements)]

    def load(h, i):
        if repeating:
            return str(10 * (0.5 + ((h + i) % 10) / 20))
        day = 1 + 0.3 * math.sin(2 * math.pi * (h % 24) / 24 + phase[i])
        year = 1 + 0.2 * math.cos(2 * math.pi * h / 8760)
        return f"{10 * day * year * (1 + rng.gauss(0, 0.05)):.4f}"

    def gen(h, i):
        if repeating:
            return str(0.5 + ((h + i) % 10) / 20)
        sun = max(0.0, math.sin(math.pi * ((h % 24) - 6) / 12))
        wind = 0.5 + 0.4 * math.sin(2 * math.pi * h / 200 + phase[i])
        v = (sun if i % 2 else wind) * (1 + rng.gauss(0, 0.1))
        return f"{min(1.0, max(0.0, v)):.4f}"

    for name, prefix, value in (("loads-p_set.csv", "l", load),
                                ("generators-p_max_pu.csv", "g", gen)):
        with open(os.path.join(root, name), "w") as f:
            f.write("snapshot," + ",".join(f"{prefix}{i}" for i in range(elements)) + "\n")
            for h, s in enumerate(labels):
                f.write(s + "," + ",".join(value(h, i) for i in range(elements)) + "\n")


def make_inputs(tmp):
    """Writes the bench inputs under `tmp`: the pandapower document, the
    static PyPSA folder written from it, and the two series folders."""
    doc_path = os.path.join(tmp, "net.json")
    with open(doc_path, "w") as f:
        f.write(pandapower_document(10_000))
    severed = KM._parse_path(doc_path)._copy().sever_source()
    folder = os.path.join(tmp, "static")
    severed._emit_path("pypsa-csv", folder)
    series_folder(os.path.join(tmp, "series"))
    series_folder(os.path.join(tmp, "series_repeating"), repeating=True)
    return doc_path, folder, severed


def report(name, ours, theirs):
    ratio = f"{theirs / ours:7.1f}x" if theirs else "   (skipped)"
    print(f"{name:42s} kelvane {ours * 1e3:9.1f} ms   package "
          f"{(theirs or 0) * 1e3:9.1f} ms   {ratio}")


def main():
    try:
        import pandapower as pp
    except ImportError:
        pp = None
    try:
        import pypsa
    except ImportError:
        pypsa = None
    logging.getLogger("pypsa").setLevel(logging.ERROR)
    if len(sys.argv) > 2 and sys.argv[1] == "--inputs":
        make_inputs(sys.argv[2])
        return
    tmp = tempfile.mkdtemp()
    doc_path, folder, severed = make_inputs(tmp)
    ours = best(lambda: KM._parse_path(doc_path))
    theirs = best(lambda: pp.from_json(doc_path), 2) if pp else None
    report("pandapower read, 10,000 buses", ours, theirs)
    ours = best(lambda: severed._emit_memory("pandapower-json"))
    if pp:
        net = pp.from_json(doc_path)
        theirs = best(lambda: pp.to_json(net, os.path.join(tmp, "pp_out.json")), 3)
    else:
        theirs = None
    report("pandapower write, 10,000 buses", ours, theirs)

    ours = best(lambda: KM._parse_path(folder))
    theirs = best(lambda: pypsa.Network(folder), 2) if pypsa else None
    report("PyPSA static read, 10,000 buses", ours, theirs)
    counter = iter(range(1000))
    ours = best(lambda: severed._emit_path("pypsa-csv", os.path.join(tmp, f"w{next(counter)}")))
    if pypsa:
        pn = pypsa.Network(folder)
        theirs = best(lambda: pn.export_to_csv_folder(os.path.join(tmp, f"x{next(counter)}")), 2)
    else:
        theirs = None
    report("PyPSA static write, 10,000 buses", ours, theirs)

    for name, label in (("series", "PyPSA series read, 8,760 snapshots"),
                        ("series_repeating", "  the same, values repeating every 10")):
        series = os.path.join(tmp, name)
        ours, ours_wall = best_both(lambda: KM._parse_path(series), 3)
        theirs, theirs_wall = best_both(lambda: pypsa.Network(series), 2) if pypsa else (None, None)
        report(label, ours, theirs)
        report("    wall time", ours_wall, theirs_wall)


if __name__ == "__main__":
    main()
