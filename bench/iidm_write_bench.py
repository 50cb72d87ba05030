"""IIDM write: Kelvane against pypowsybl saving the same networks, in one run.

Networks: the synthetic 100,000-bus network of the read benchmark
(bench/iidm_synthetic.py) and the largest MATPOWER cases of the shared test
data, read by each tool from the same IIDM document (written by pypowsybl's
MATPOWER importer) and written as XIIDM and JIIDM. Kelvane writes afresh: its
writers never replay a source. MB/s are of written text; the ratio is
pypowsybl's time over Kelvane's. pypowsybl is timed only when importable.

    KELVANE_BENCH_IIDM_WRITE=build/bench/bench/bench_iidm_write python3 bench/iidm_write_bench.py
"""

import os
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import iidm_bench  # noqa: E402
import iidm_synthetic  # noqa: E402

pp = iidm_bench.pp


def kelvane_times(paths):
    """(path, form) -> (bytes, seconds), from the C++ write benchmark."""
    binary = os.environ.get("KELVANE_BENCH_IIDM_WRITE")
    if not binary:
        sys.exit("set KELVANE_BENCH_IIDM_WRITE to the bench_iidm_write program")
    out = subprocess.run([binary, *map(str, paths)], capture_output=True, text=True,
                         check=True).stdout
    times = {}
    for line in out.splitlines():
        fields = line.split("\t")
        if len(fields) < 6:
            print(line)
            continue
        times[(pathlib.Path(fields[0]), fields[1])] = (int(fields[3].split()[0]),
                                                       float(fields[4].split()[0]))
    return times


def pypowsybl_times(path):
    """form -> (bytes, seconds) for pypowsybl saving the network it read."""
    net = pp.network.load(str(path))
    out = {}
    for form, fmt in (("xiidm", "XIIDM"), ("jiidm", "JIIDM")):
        text = net.save_to_string(fmt)
        out[form] = (len(text.encode()), iidm_bench.best(lambda: net.save_to_string(fmt)))
    return out


def main():
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        stem = tmp / "synthetic100k"
        sys.argv = ["iidm_synthetic.py", "100000", str(stem)]
        iidm_synthetic.main()
        docs = [stem.with_suffix(".xiidm")]
        if pp is not None:
            for root in iidm_bench.ROOTS:
                found = False
                for name in iidm_bench.CASES:
                    case = root / "matpower" / name
                    if case.exists():
                        found = True
                        try:
                            docs.append(iidm_bench.matpower_as_iidm(case, tmp / case.stem)[0])
                        except Exception as e:  # noqa: BLE001 - a case pypowsybl cannot import
                            print(f"{name}: pypowsybl could not write it: {e}")
                if found:
                    break
        kt = kelvane_times(docs)
        print(f"{'network':22} {'form':5} {'MB':>6} {'kelvane MB/s':>13} "
              f"{'pypowsybl MB/s':>15} {'ratio':>6}")
        for doc in docs:
            pt = pypowsybl_times(doc) if pp is not None else {}
            for form in ("xiidm", "jiidm"):
                if (doc, form) not in kt:
                    continue
                size, t = kt[(doc, form)]
                line = f"{doc.stem:22} {form:5} {size / 1e6:6.1f} {size / 1e6 / t:13.1f}"
                if form in pt:
                    psize, ptime = pt[form]
                    line += f" {psize / 1e6 / ptime:15.1f} {ptime / t:6.1f}"
                print(line)


if __name__ == "__main__":
    main()
