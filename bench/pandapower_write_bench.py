#!/usr/bin/env python3
"""pandapower JSON write against pandapower's own `to_json`, the two taking
turns in one process: in every round our write of the network and
`to_json` of the network pandapower reads from our document run one after
the other, so a change of the machine's load meets both; the figures are
the medians of --rounds rounds (7 by default), with the load average.

Inputs: the public MATPOWER cases of bench/writers_bench.py and case2869pegase
tiled 4 and 35 times (34.7 MB of JSON), or the files given.

    PYTHONPATH=build/test/python python3 bench/pandapower_write_bench.py \\
        [--rounds N] [--quick] [FILE ...]

With --base OTHER_PYTHONPATH the same rounds run, in turn, in a worker of
each build (ours first), and both builds' times are printed beside the
peer's of the same worker.
"""
import argparse
import json
import logging
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time
import warnings

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))


def worker(paths, rounds):
    """One JSON line per input: the medians of our write and of to_json."""
    logging.disable(logging.WARNING)
    warnings.filterwarnings("ignore")
    import pandapower as pdp

    from kelvane import _kelvane as k

    for path in paths:
        module = k._KvnModule._parse_path(str(path)).sever_source()
        data = module._emit_memory("pandapower")["artifacts"][0]["data"]
        data = data.encode() if isinstance(data, str) else bytes(data)
        with tempfile.NamedTemporaryFile("wb", suffix=".json", delete=False) as f:
            f.write(data)
        try:
            net = pdp.from_json(f.name)
        finally:
            os.unlink(f.name)
        ours, peer = [], []
        for _ in range(rounds):
            start = time.perf_counter()
            out = module._emit_memory("pandapower")
            ours.append(time.perf_counter() - start)
            del out
            start = time.perf_counter()
            out = pdp.to_json(net)
            peer.append(time.perf_counter() - start)
            del out
        print(json.dumps({"input": str(path), "bytes": len(data),
                          "ours": statistics.median(ours), "peer": statistics.median(peer)}))
        sys.stdout.flush()


def run(pythonpath, paths, rounds):
    env = dict(os.environ)
    if pythonpath:
        env["PYTHONPATH"] = pythonpath
    done = subprocess.run([sys.executable, __file__, "--worker", "--rounds", str(rounds)]
                          + [str(p) for p in paths], env=env, capture_output=True, text=True,
                          check=True)
    return {r["input"]: r for r in map(json.loads, done.stdout.splitlines())}


def inputs(tmp, quick):
    import first_formats_bench
    import writers_bench

    testdata = writers_bench.find_testdata()
    if testdata is None:
        return []
    out = [testdata / "matpower" / n for n in writers_bench.PUBLIC
           if (testdata / "matpower" / n).exists()]
    src = testdata / "matpower" / writers_bench.TILED_FROM
    if src.exists():
        for copies in (4,) if quick else (4, 35):
            p = tmp / f"tiled{copies}x_{src.stem}.m"
            p.write_text(first_formats_bench.tile(src.read_text(), copies))
            out.append(p)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--worker", action="store_true")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--base")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("paths", nargs="*")
    args = ap.parse_args()
    if args.worker:
        worker(args.paths, args.rounds)
        return
    with tempfile.TemporaryDirectory() as tmp:
        paths = [pathlib.Path(p) for p in args.paths] or inputs(pathlib.Path(tmp), args.quick)
        ours = run(None, paths, args.rounds)
        base = run(args.base, paths, args.rounds) if args.base else {}
    print(f"load: {os.getloadavg()[0]:.1f} (1-minute average, {os.cpu_count()} cores); "
          f"medians of {args.rounds} rounds")
    head = f"{'input':30} {'out MB':>7} {'ours ms':>8} {'MB/s':>6} {'to_json ms':>10} {'ratio':>6}"
    if args.base:
        head += f" {'base ms':>8} {'MB/s':>6} {'to_json ms':>10} {'ratio':>6}"
    print(head)
    for p in paths:
        r = ours[str(p)]
        mb = r["bytes"] / 1e6
        line = (f"{p.name:30} {mb:7.2f} {r['ours'] * 1e3:8.1f} {mb / r['ours']:6.0f} "
                f"{r['peer'] * 1e3:10.1f} {r['peer'] / r['ours']:6.2f}")
        if args.base:
            b = base[str(p)]
            line += (f" {b['ours'] * 1e3:8.1f} {mb / b['ours']:6.0f} {b['peer'] * 1e3:10.1f} "
                     f"{b['peer'] / b['ours']:6.2f}")
        print(line)


if __name__ == "__main__":
    main()
