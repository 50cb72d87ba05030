"""CGMES 3.0 write: Kelvane against pypowsybl's CGMES export in the same run.

Networks: the synthetic 100,000-bus IIDM network of iidm_synthetic.py (half
bus-breaker, half node-breaker voltage levels) and the largest public
MATPOWER cases, each saved as XIIDM first so that both tools load the same
file. Kelvane's time includes the self-check (the four documents read back
through the CGMES reader); MB/s are of the written profile text. Both wall
and process CPU times are given (best of the runs each): on a busy machine
the wall times wait for a core, and pypowsybl's export runs on several
threads, so the CPU ratio is the steadier one.

    PYTHONPATH=build/test/python python3 bench/cgmes_write_bench.py [BUSES]
"""

import pathlib
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import iidm_bench  # noqa: E402
import iidm_synthetic  # noqa: E402

from kelvane import _kelvane as k  # noqa: E402

try:
    import pypowsybl as pp
except ImportError:  # compared only when installed
    pp = None


def best(f, n):
    """The best wall and the best process CPU time of n runs."""
    walls, cpus = [], []
    for _ in range(n):
        t, c = time.perf_counter(), time.process_time()
        f()
        walls.append(time.perf_counter() - t)
        cpus.append(time.process_time() - c)
    return min(walls), min(cpus)


def main():
    buses = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        stem = tmp / f"synthetic{buses // 1000}k"
        sys.argv = ["iidm_synthetic.py", str(buses), str(stem)]
        iidm_synthetic.main()
        files = [stem.with_suffix(".xiidm")]
        if pp is not None:
            for root in iidm_bench.ROOTS:
                found = False
                for name in iidm_bench.CASES:
                    case = root / "matpower" / name
                    if case.exists():
                        found = True
                        try:
                            files.append(iidm_bench.matpower_as_iidm(case, tmp / case.stem)[0])
                        except Exception as e:  # noqa: BLE001 - a case pypowsybl cannot import
                            print(f"{name}: pypowsybl could not write it: {e}")
                if found:
                    break
        print(f"{'network':28} {'buses':>7} {'MB':>7} {'kelvane s':>10} {'cpu s':>7} "
              f"{'MB/s cpu':>9} {'pypowsybl s':>12} {'cpu s':>7} {'ratio':>6} {'cpu ratio':>9}")
        for f in files:
            try:
                module = k._KvnModule._parse_path(str(f))._copy().sever_source()
            except k.KelvaneError as e:  # for example the infinite limits pypowsybl writes
                print(f"{f.stem}: {e}")
                continue
            out = module._emit_memory("cgmes")
            size = sum(len(a["data"]) for a in out["artifacts"]) / 1e6
            tk, ck = best(lambda: module._emit_memory("cgmes"), 3)
            n = len(module.as_balanced_network().buses)
            line = f"{f.stem:28} {n:7d} {size:7.1f} {tk:10.3f} {ck:7.3f} {size / ck:9.1f}"
            if pp is not None:
                net = pp.network.load(str(f))
                target = tmp / f"{f.stem}_pp"
                tp, cp = best(lambda: net.save(str(target), format="CGMES"), 1)
                line += f" {tp:12.3f} {cp:7.3f} {tp / tk:6.1f} {cp / ck:9.1f}"
            print(line, flush=True)


if __name__ == "__main__":
    main()
