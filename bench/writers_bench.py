#!/usr/bin/env python3
"""Every case writer on large networks, beside the tools users would pick
instead, in one run: MATPOWER, PSS/E RAW 33, UCTE-DEF, pandapower JSON and
PyPSA CSV written from

- the public MATPOWER cases at hand and the largest of them tiled to about
  10,000 and 100,000 buses (bus numbers shifted per copy, copies joined by
  one branch, as bench/first_formats_bench.py tiles them);
- the same tiled cases written as CGMES by our writer (one substation per
  bus) and read back: a network with detailed connectivity, written to
  PSS/E RAW 33 only;
- the synthetic IIDM network of bench/iidm_synthetic.py (node-breaker and
  bus-breaker voltage levels: a network with detailed connectivity) at 5,000
  to 40,000 buses, read from XIIDM.

Each input is read once and its source dropped (`sever_source`), so every
write is made afresh. Times are medians of --runs writes in each of
--rounds worker processes (with --base, the rounds of the two builds
interleaved, so that both see the same load); MB/s are of written text, by
wall clock and by the process's CPU time (which a machine shared with other
work disturbs less). The UCTE-DEF text written is read back and timed too.
For each series of tiled inputs, the exponent of the write time in the bus
count (1 for a linear writer) closes the table.

Peers, each when installed: pypowsybl writing PSS/E and UCTE-DEF from the
same XIIDM document, pandapower's `to_json` of the network it reads from our
pandapower JSON, pypsa's `export_to_csv_folder` of the network it reads from
our CSV folder. The ratio is the peer's time over ours.

    PYTHONPATH=build/test/python python3 bench/writers_bench.py [--quick]
        [--base OTHER_PYTHONPATH]   # the same writes with another build, for before/after
        [--no-peers] [--runs N] [--rounds N] [--only TEXT]

With --base, each write's output digest is compared too: a write whose bytes
differ between the two builds is flagged.
"""
import argparse
import hashlib
import json
import math
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

FORMATS = ("matpower", "psse33", "ucte", "pandapower", "pypsa")
PUBLIC = ("case118.m", "case2869pegase.m", "case3375wp.m", "case_ACTIVSg2000.m")
TILED_FROM = "case2869pegase.m"
# The writers timed on a network read from CGMES.
CGMES_FORMATS = ("psse33",)


def find_testdata():
    for p in (os.environ.get("KELVANE_TESTDATA"), ROOT.parent / "shared" / "testdata",
              ROOT.parent.parent / "shared" / "testdata"):
        if p and pathlib.Path(p).is_dir():
            return pathlib.Path(p)
    return None


def median_times(f, runs):
    """Median wall-clock and CPU seconds of `runs` calls, after a warm-up."""
    f()  # warm-up
    wall, cpu = [], []
    for _ in range(runs):
        start, start_cpu = time.perf_counter(), time.process_time()
        f()
        wall.append(time.perf_counter() - start)
        cpu.append(time.process_time() - start_cpu)
    return statistics.median(wall), statistics.median(cpu)


def median_time(f, runs):
    return median_times(f, runs)[0]


def artifacts_bytes(result):
    out = []
    for a in result["artifacts"]:
        d = a["data"]
        out.append((a.get("name", ""), d.encode() if isinstance(d, str) else bytes(d)))
    return out


def worker(inputs, formats, runs):
    """Times every writer on every input with the extension on sys.path;
    one JSON line per write."""
    from kelvane import _kelvane as k

    km = k._KvnModule
    for path in inputs:
        module = km._parse_path(str(path)).sever_source()
        for fmt in (f for f in formats if path.suffix != ".zip" or f in CGMES_FORMATS):
            try:
                arts = artifacts_bytes(module._emit_memory(fmt))
            except Exception as e:  # noqa: BLE001 - a network the format cannot carry
                print(json.dumps({"input": str(path), "format": fmt, "error": str(e)[:120]}))
                sys.stdout.flush()
                continue
            size = sum(len(d) for _, d in arts)
            digest = hashlib.sha256()
            for name, d in arts:
                digest.update(name.encode() + b"\0" + d)
            seconds, cpu = median_times(lambda: module._emit_memory(fmt), runs)
            row = {"input": str(path), "format": fmt, "bytes": size, "seconds": seconds,
                   "cpu_seconds": cpu, "digest": digest.hexdigest()}
            if fmt == "ucte":
                text = arts[0][1]
                row["read_seconds"] = median_time(lambda: km._parse_memory(text, "case.uct"), runs)
            print(json.dumps(row))
            sys.stdout.flush()


def merge_rounds(rounds):
    """One row per write: the medians of its rounds' times."""
    merged = {}
    for key in rounds[0]:
        rows = [r[key] for r in rounds if key in r]
        row = dict(rows[0])
        for field in ("seconds", "cpu_seconds", "read_seconds"):
            if field in row:
                row[field] = statistics.median(r[field] for r in rows)
        merged[key] = row
    return merged


def run_worker(pythonpath, inputs, formats, runs):
    env = dict(os.environ)
    if pythonpath:
        env["PYTHONPATH"] = pythonpath
    proc = subprocess.run(
        [sys.executable, __file__, "--worker", "--runs", str(runs), "--formats", ",".join(formats)]
        + [str(p) for p in inputs], env=env, capture_output=True, text=True, check=True)
    rows = {}
    for line in proc.stdout.splitlines():
        r = json.loads(line)
        rows[(r["input"], r["format"])] = r
    return rows


def make_inputs(tmp, testdata, quick):
    import first_formats_bench
    import iidm_synthetic
    from kelvane import _kelvane as k

    inputs = []
    if testdata:
        for name in PUBLIC:
            p = testdata / "matpower" / name
            if p.exists():
                inputs.append(p)
        src = testdata / "matpower" / TILED_FROM
        if src.exists():
            text = src.read_text()
            for copies in (4,) if quick else (4, 35):
                p = tmp / f"tiled{copies}x_{src.stem}.m"
                p.write_text(first_formats_bench.tile(text, copies))
                inputs.append(p)
            for copies in (4,) if quick else (4, 35):
                p = tmp / f"tiled{copies}x_{src.stem}.m"
                cgmes = tmp / f"tiled{copies}x_{src.stem}_cgmes.zip"
                module = k._KvnModule._parse_path(str(p)).sever_source()
                with zipfile.ZipFile(cgmes, "w", zipfile.ZIP_STORED) as z:
                    for a in module._emit_memory("cgmes")["artifacts"]:
                        z.writestr(os.path.basename(a["name"]), a["data"])
                del module
                inputs.append(cgmes)
    for buses in (5000, 10000) if quick else (5000, 10000, 20000, 40000):
        stem = tmp / f"iidm_synthetic{buses // 1000}k"
        sys.argv = ["iidm_synthetic.py", str(buses), str(stem)]
        iidm_synthetic.main()
        stem.with_suffix(".jiidm").unlink(missing_ok=True)
        inputs.append(stem.with_suffix(".xiidm"))
    return inputs


def peer_times(inputs, ours, runs, tmp):
    """(input, format) -> seconds of the peer's write of the same network."""
    times = {}
    try:
        import pypowsybl.network as pn
    except ImportError:
        pn = None
    try:
        import pandapower as pdp
    except ImportError:
        pdp = None
    try:
        import logging

        import pypsa

        logging.getLogger("pypsa").setLevel(logging.ERROR)
    except ImportError:
        pypsa = None
    from kelvane import _kelvane as k

    for path in inputs:
        if pn is not None and path.suffix == ".xiidm":
            n = pn.load(str(path))
            for fmt, peer_fmt in (("psse33", "PSS/E"), ("ucte", "UCTE")):
                target = tmp / ("peer_" + path.stem)
                try:
                    times[(str(path), fmt)] = median_time(
                        lambda: n.save(str(target), format=peer_fmt), runs)
                except Exception as e:  # noqa: BLE001
                    print(f"pypowsybl {peer_fmt} of {path.name}: {str(e)[:100]}")
        module = None
        if pdp is not None and (str(path), "pandapower") in ours:
            module = k._KvnModule._parse_path(str(path)).sever_source()
            doc = tmp / "peer.json"
            doc.write_bytes(artifacts_bytes(module._emit_memory("pandapower"))[0][1])
            try:
                net = pdp.from_json(str(doc))
                times[(str(path), "pandapower")] = median_time(lambda: pdp.to_json(net), runs)
            except Exception as e:  # noqa: BLE001
                print(f"pandapower of {path.name}: {str(e)[:100]}")
        if pypsa is not None and (str(path), "pypsa") in ours:
            module = module or k._KvnModule._parse_path(str(path)).sever_source()
            folder = tmp / "peer_csv"
            for name, data in artifacts_bytes(module._emit_memory("pypsa")):
                p = folder / pathlib.Path(name).name
                p.parent.mkdir(parents=True, exist_ok=True)
                p.write_bytes(data)
            try:
                net = pypsa.Network(str(folder))
                out = tmp / "peer_csv_out"
                times[(str(path), "pypsa")] = median_time(lambda: net.export_to_csv_folder(str(out)),
                                                          runs)
            except Exception as e:  # noqa: BLE001
                print(f"pypsa of {path.name}: {str(e)[:100]}")
    return times


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--worker", action="store_true")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--formats", default=",".join(FORMATS))
    ap.add_argument("--base")
    ap.add_argument("--no-peers", action="store_true")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--only")
    ap.add_argument("inputs", nargs="*")
    args = ap.parse_args()
    formats = args.formats.split(",")
    if args.worker:
        worker([pathlib.Path(p) for p in args.inputs], formats, args.runs)
        return
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        inputs = [pathlib.Path(p) for p in args.inputs] or make_inputs(tmp, find_testdata(),
                                                                        args.quick)
        if args.only:
            inputs = [p for p in inputs if args.only in p.name]
        ours_rounds, base_rounds = [], []
        for _ in range(args.rounds):
            ours_rounds.append(run_worker(None, inputs, formats, args.runs))
            if args.base:
                base_rounds.append(run_worker(args.base, inputs, formats, args.runs))
        ours = merge_rounds(ours_rounds)
        base = merge_rounds(base_rounds) if args.base else {}
        peers = {} if args.no_peers else peer_times(inputs, ours, args.runs, tmp)
        print(f"load: {os.getloadavg()[0]:.1f} (1-minute average, {os.cpu_count()} cores)")
        head = f"{'input':30} {'in MB':>6} {'format':10} {'out MB':>7} {'MB/s':>8} {'cpu MB/s':>8}"
        if args.base:
            head += f" {'base MB/s':>9} {'base cpu':>8} {'same':>5}"
        head += f" {'peer MB/s':>9} {'ratio':>6}"
        print(head)
        for path in inputs:
            in_mb = path.stat().st_size / 1e6
            for fmt in formats:
                key = (str(path), fmt)
                r = ours.get(key)
                if r is None:
                    continue
                if "error" in r:
                    print(f"{path.name:30} {in_mb:6.1f} {fmt:10} not written: {r['error']}")
                    continue
                mb = r["bytes"] / 1e6
                b = base.get(key, {})
                rows = [(fmt, r["seconds"], r["cpu_seconds"], b.get("seconds"),
                         b.get("cpu_seconds"), peers.get(key))]
                if "read_seconds" in r:
                    rows.append(("ucte read", r["read_seconds"], None, b.get("read_seconds"),
                                 None, None))
                for label, ours_s, cpu_s, base_s, base_cpu, peer_s in rows:
                    line = f"{path.name:30} {in_mb:6.1f} {label:10} {mb:7.2f} {mb / ours_s:8.1f}"
                    line += f" {mb / cpu_s:8.1f}" if cpu_s else f" {'-':>8}"
                    if args.base:
                        same = b.get("digest") == r["digest"]
                        line += f" {mb / base_s:9.1f}" if base_s else f" {'-':>9}"
                        line += f" {mb / base_cpu:8.1f}" if base_cpu else f" {'-':>8}"
                        line += f" {'yes' if same else 'NO':>5}"
                    if peer_s:
                        line += f" {mb / peer_s:9.1f} {peer_s / ours_s:6.1f}"
                    print(line)
        print_exponents(inputs, formats, ours)


def print_exponents(inputs, formats, ours):
    """The exponent of each writer's time in the bus count over each series
    of tiled copies of one case (the copies' counts stand for the buses')."""
    series = {}
    for path in inputs:
        m = re.match(r"tiled(\d+)x_(.*)$", path.name)
        if m:
            series.setdefault(m.group(2), []).append((int(m.group(1)), path))
    for name, members in sorted(series.items()):
        members.sort()
        (c0, p0), (c1, p1) = members[0], members[-1]
        if c0 == c1:
            continue
        for fmt in formats:
            a, b = ours.get((str(p0), fmt)), ours.get((str(p1), fmt))
            if not a or not b or "error" in a or "error" in b:
                continue
            e = math.log(b["seconds"] / a["seconds"]) / math.log(c1 / c0)
            e_cpu = math.log(b["cpu_seconds"] / a["cpu_seconds"]) / math.log(c1 / c0)
            print(f"exponent {name:32} {fmt:10} {c0}x -> {c1}x copies: {e:5.2f} (cpu {e_cpu:5.2f})")


if __name__ == "__main__":
    main()
