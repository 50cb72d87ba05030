"""Reading UCTE-DEF and IEEE CDF cases and writing UCTE-DEF, against
pypowsybl in the same run (skipped when it is not installed).

Cases: a synthetic European-size UCTE-DEF model (20,000 nodes, written by
Kelvane's own writer from a synthetic network), the public UCTE-DEF samples
and IEEE CDF cases in ../shared/testdata, and a synthetic CDF case of 9,999
buses and 40,000 branches (a CDF bus number has four columns).

    PYTHONPATH=build/test/python python3 bench/ucte_cdf_bench.py [testdata-dir]
"""

import os
import sys
import tempfile
import time
from pathlib import Path

from kelvane import _kelvane as k

KM = k._KvnModule


def best_of(f, repeat=5, min_time=0.2):
    best = float("inf")
    for _ in range(repeat):
        runs, start = 0, time.perf_counter()
        while True:
            f()
            runs += 1
            elapsed = time.perf_counter() - start
            if elapsed >= min_time:
                break
        best = min(best, elapsed / runs)
    return best


def place(line, col, text):
    line = line.ljust(col - 1 + len(text))
    return line[:col - 1] + text + line[col - 1 + len(text):]


def synthetic_cdf(buses=9999):
    out = [" 12/16/26 SYNTHETIC            100.0  2026 W Synthetic case",
           f"BUS DATA FOLLOWS                            {buses} ITEMS"]
    for i in range(1, buses + 1):
        t = 3 if i == 1 else (2 if i % 10 == 0 else 0)
        fields = [(1, f"{i:4d}"), (6, f"Bus {i:<8d}"), (19, " 1"), (21, "  1"), (25, f"{t:2d}"),
                  (28, f"{1 + (i % 7) * 0.004:6.3f}"), (34, f"{-(i % 300) * 0.05:7.2f}"),
                  (41, f"{(i % 97) * 1.25:9.1f}"), (50, f"{(i % 31) * 0.5:9.1f}"),
                  (59, f"{(50 + i % 100) if t else 0:9.1f}"), (68, f"{0:8.1f}"),
                  (77, f"{345:7.1f}"), (85, f"{1.02 if t else 0:6.3f}"),
                  (91, f"{300 if t else 0:8.1f}"), (99, f"{-300 if t else 0:8.1f}"),
                  (107, f"{0:8.2f}"), (115, f"{0.19 if i % 17 == 0 else 0:8.2f}"), (124, "   0")]
        line = ""
        for col, text in fields:
            line = place(line, col, text)
        out.append(line)
    out += ["-999", "BRANCH DATA FOLLOWS                         ITEMS"]
    for kk in range(4 * buses):
        i = kk % buses + 1
        j = (i + 8 * (kk // buses)) % buses + 1
        line = ""
        for col, text in [(1, f"{i:4d}"), (6, f"{j:4d}"), (11, " 1"), (14, " 1"), (17, "1"),
                          (19, "0"), (20, f"{0.001 + (i % 13) * 1e-4:10.5f}"),
                          (30, f"{0.01 + (i % 17) * 1e-3:10.5f}"), (41, f"{0.02 * (i % 5):9.4f}"),
                          (51, "  500"), (57, "  550"), (63, "  600"), (77, " 0.000")]:
            line = place(line, col, text)
        out.append(line)
    out += ["-999", "END OF DATA", ""]
    return "\n".join(out).encode()


def synthetic_uct(nodes=20000):
    """A 20,000-node model written by Kelvane: the CDF ring above read as a
    network, renumbered and written as UCTE-DEF is too small, so the nodes
    are laid out here directly and the text is passed once through the
    writer."""
    countries = ["D", "F", "B", "N", "O", "S", "I", "E"]
    codes = {}
    lines = ["##C 2007.05.01", "synthetic", "##N"]
    per = nodes // len(countries) + 1
    for c, letter in enumerate(countries):
        lines.append("##Z" + {"D": "DE", "F": "FR", "B": "BE", "N": "NL", "O": "AT", "S": "CH",
                              "I": "IT", "E": "ES"}[letter])
        for i in range(c * per + 1, min(nodes, (c + 1) * per) + 1):
            code = f"{letter}{i:05d}{2 if i % 10 == 0 else 1}1"
            codes[i] = code
            gen = i % 5 == 1
            line = ""
            for col, text in [(1, code), (10, f"N{i}"), (23, "0"), (25, "2" if gen else "0"),
                              (27, "400.00" if gen else ""), (34, f"{20 + i % 80:7.3f}"),
                              (42, f"{5 + i % 13:7.4f}"),
                              (50, f"{-(100 + i % 300):7.2f}" if gen else "0.00000"),
                              (58, "0.00000"), (66, "-50.000" if gen else ""),
                              (74, "-900.00" if gen else ""), (82, "300.000" if gen else ""),
                              (90, "-300.00" if gen else "")]:
                line = place(line, col, text)
            lines.append(line)
    lines.append("##L")
    for i in range(1, nodes + 1):
        if i % 10 == 0:
            continue
        j = i + 1
        while j <= nodes and j % 10 == 0:
            j += 1
        if j > nodes:
            j = 1
        lines.append(f"{codes[i]} {codes[j]} 1 0 0.5000 10.000 100.0000   2000")
        if i % 4 == 0 and i + 37 <= nodes and (i + 37) % 10:
            lines.append(f"{codes[i]} {codes[i + 37]} 1 0 0.7000 12.000 120.0000   2000")
    lines.append("##T")
    regs = ["##R"]
    for i in range(10, nodes + 1, 10):
        lines.append(f"{codes[i]} {codes[i - 1]} 1 0 220.0 380.0 600.0 0.2000 20.000 0.000000"
                     f" 0.0000   1500")
        regs.append(f"{codes[i]} {codes[i - 1]} 1 1.250 16   0 220.0")
    text = "\n".join(lines + regs + [""]).encode()
    written = KM._parse_memory(text, "synthetic.uct")._copy().sever_source()._emit_memory("ucte")
    return written["artifacts"][0]["data"]


def main():
    testdata = Path(sys.argv[1] if len(sys.argv) > 1 else
                    Path(__file__).resolve().parents[1].parent / "shared" / "testdata")
    try:
        import pypowsybl.network as pn  # noqa: F401
        import logging
        logging.getLogger("powsybl").setLevel(logging.ERROR)
    except ImportError:
        pn = None
        print("pypowsybl not installed: Kelvane figures only")

    tmp = Path(tempfile.mkdtemp())
    cases = []
    uct = synthetic_uct()
    (tmp / "synthetic.uct").write_bytes(uct)
    cases.append(tmp / "synthetic.uct")
    cdf = synthetic_cdf()
    (tmp / "synthetic.txt").write_bytes(cdf)
    cases.append(tmp / "synthetic.txt")
    cases += sorted((testdata / "ucte").glob("*.uct"))
    cases += sorted(p for p in (testdata / "ieee-cdf").glob("*.txt") if p.name != "LICENSE.txt")

    print(f"{'case':34} {'MB':>7} {'kelvane ms':>11} {'MB/s':>8} {'pypowsybl ms':>13} {'ratio':>7}")
    for path in cases:
        data = path.read_bytes()
        t_k = best_of(lambda: KM._parse_memory(data, path.name))
        line = f"{path.name:34} {len(data) / 1e6:7.2f} {t_k * 1e3:11.2f} {len(data) / 1e6 / t_k:8.1f}"
        if pn is not None:
            try:
                t_p = best_of(lambda: pn.load(str(path)), repeat=3)
                line += f" {t_p * 1e3:13.2f} {t_p / t_k:7.1f}"
            except Exception as e:  # pypowsybl refuses some samples
                line += f" {'refused: ' + type(e).__name__:>21}"
        print(line)

    # Writing UCTE-DEF.
    module = KM._parse_memory(uct, "synthetic.uct")._copy().sever_source()
    t_k = best_of(lambda: module._emit_memory("ucte"))
    line = f"{'write synthetic.uct':34} {len(uct) / 1e6:7.2f} {t_k * 1e3:11.2f} {len(uct) / 1e6 / t_k:8.1f}"
    if pn is not None:
        network = pn.load(str(tmp / "synthetic.uct"))
        out = tmp / "out"
        t_p = best_of(lambda: network.save(str(out), format="UCTE"), repeat=3)
        line += f" {t_p * 1e3:13.2f} {t_p / t_k:7.1f}"
    print(line)
    for p in tmp.iterdir():
        if p.is_file():
            p.unlink()


if __name__ == "__main__":
    main()
