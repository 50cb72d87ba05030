#!/usr/bin/env python3
"""IIDM read scaling: XIIDM and JIIDM documents that double in bus count (the
synthetic network of bench/iidm_synthetic.py at 10k to 80k buses), in row
width (extra attributes and properties on every load, generator and line)
and in nesting (an unknown extension on every load, nested deeper and
deeper). The read is linear when the time per MB stays flat along a series
(each doubling near 2x the time); memory is bounded when the peak the read
adds stays a small multiple of the text.

    PYTHONPATH=build/test/python python3 bench/iidm_scaling.py [--steps N] [--keep DIR]

Each document is read in a fresh process: the best of three reads' CPU time,
and the process's peak resident size over its size before the first read.
"""
import argparse
import json
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import iidm_synthetic  # noqa: E402

EXT_NS = "http://example.org/unknown"
# The sizes come from the process's own memory map: getrusage's peak starts
# from the parent's size at fork (which holds the generated network), while
# the high-water mark of /proc/self/status belongs to the new program alone.
READ = """
import sys, time
from kelvane import _kelvane as k
def kb(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))
before = kb("VmRSS")
times = []
for _ in range(3):
    t = time.process_time()
    m = k._KvnModule._parse_path(sys.argv[1])
    times.append(time.process_time() - t)
    del m
print(min(times), before, kb("VmHWM"))
"""


def widened(net, extras):
    """Every load, generator and line with `extras` more fields: half of them
    attributes the reader does not know, half properties."""
    def widen(rec):
        for j in range(extras // 2):
            rec[f"extra{j}"] = 0.5 + j
        rec["properties"] = [{"name": f"p{j}", "value": f"value {j}"} for j in range(extras - extras // 2)]

    for sub in net["substations"]:
        for vl in sub["voltageLevels"]:
            for rec in vl.get("loads", []) + vl.get("generators", []):
                widen(rec)
    for rec in net["lines"]:
        widen(rec)
    return net


def nested(net, depth):
    """An unknown extension on every load, its content `depth` elements deep."""
    exts = []
    for sub in net["substations"]:
        for vl in sub["voltageLevels"]:
            for rec in vl.get("loads", []):
                inner = {"v": 1.0}
                for _ in range(depth - 1):
                    inner = {"v": 1.0, "x": inner}
                exts.append({"id": rec["id"], "unknownExtension": inner})
    net["extensions"] = exts
    return net


def xml_extension(ext, out):
    out.append(f'<iidm:extension id="{ext["id"]}">')
    inner, depth = ext["unknownExtension"], 0
    while inner is not None:
        out.append(f'<e:x v="{inner["v"]}">')
        inner, depth = inner.get("x"), depth + 1
    out.append("</e:x>" * depth + "</iidm:extension>\n")


def write(net, stem):
    """The network as STEM.xiidm and STEM.jiidm, as bench/iidm_synthetic.py
    writes them, with properties and unknown extensions."""
    iidm_synthetic.SINGULAR.setdefault("properties", "property")
    with open(stem.with_suffix(".jiidm"), "w") as f:
        json.dump(net, f, separators=(",", ":"))
    root = {k: v for k, v in net.items() if k not in ("version", "extensions")}
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n',
           f'<iidm:network xmlns:iidm="{iidm_synthetic.NS}" xmlns:e="{EXT_NS}"'
           f'{iidm_synthetic.attrs(root)}>\n']
    for k, v in root.items():
        if isinstance(v, list):
            for item in v:
                iidm_synthetic.write_xml(iidm_synthetic.SINGULAR[k], item, out, 1)
    for ext in net.get("extensions", []):
        xml_extension(ext, out)
    out.append("</iidm:network>\n")
    with open(stem.with_suffix(".xiidm"), "w") as f:
        f.write("".join(out))
    return [stem.with_suffix(".xiidm"), stem.with_suffix(".jiidm")]


def measure(path):
    out = subprocess.run([sys.executable, "-c", READ, str(path)], capture_output=True, text=True)
    if out.returncode != 0:
        return None, out.stderr.strip().splitlines()[-1]
    best, before, after = out.stdout.split()
    return (float(best), int(before) / 1024, int(after) / 1024), None


def series(name, label, docs):
    print(f"\n{name}")
    print(f"{'document':18} {label:>6} {'MB':>7} {'s':>8} {'ms/MB':>7} {'x prev':>7} "
          f"{'peak MB':>8} {'added MB':>9} {'added/text':>10}")
    prev = {}
    for step, files in docs:
        for path in files:
            size = path.stat().st_size / 1e6
            got, error = measure(path)
            form = path.suffix[1:]
            if got is None:
                print(f"{form:18} {step:>6} {size:7.1f} {error}")
                continue
            best, before, after = got
            ratio = f"{best / prev[form]:7.2f}" if form in prev else f"{'':>7}"
            prev[form] = best
            added = after - before
            print(f"{form:18} {step:>6} {size:7.1f} {best:8.3f} {best * 1e3 / size:7.1f} {ratio} "
                  f"{after:8.1f} {added:9.1f} {added / size:10.2f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--steps", type=int, default=4, help="doublings in each series")
    ap.add_argument("--keep", help="write the documents here and keep them")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(args.keep or tmp)
        root.mkdir(parents=True, exist_ok=True)

        def made(tag, net):
            return write(net, root / tag)

        series("rows: buses", "buses",
               ((b, made(f"rows{b}", iidm_synthetic.network(b)))
                for b in (10_000 * 2 ** i for i in range(args.steps))))
        series("width: extra fields on every load, generator and line (5k buses)", "extras",
               ((w, made(f"width{w}", widened(iidm_synthetic.network(5_000), w)))
                for w in (4 * 2 ** i for i in range(args.steps))))
        series("nesting: an unknown extension on every load, elements deep (5k buses)", "depth",
               ((d, made(f"nest{d}", nested(iidm_synthetic.network(5_000), d)))
                for d in (8 * 2 ** i for i in range(args.steps))))


if __name__ == "__main__":
    main()
