"""CGMES read: Kelvane against pypowsybl.network.load in the same run.

Sets: the conformity sets under the shared test data's cgmes/ folder, and
sets that pypowsybl exports from its IEEE 300-bus network (CIM16 and CIM100,
with and without the TP profile) when pypowsybl is installed. Each set is
read as a folder and as a ZIP archive; MB/s are of profile text.

    PYTHONPATH=build/test/python python3 bench/cgmes_read_bench.py
"""

import io
import os
import pathlib
import tempfile
import time
import zipfile

from kelvane import _kelvane as k

HERE = pathlib.Path(__file__).resolve().parent.parent
ROOTS = [HERE.parent / "shared" / "testdata" / "cgmes", HERE.parent.parent / "shared" / "testdata" / "cgmes"]

try:
    import pypowsybl as pp
except ImportError:  # compared only when installed
    pp = None


def best(f, n):
    times = []
    for _ in range(n):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def zip_folder(folder, target):
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        for f in sorted(folder.iterdir()):
            if f.suffix.lower() == ".xml":
                z.write(f, f.name)


def exported_sets(tmp):
    if pp is None:
        return []
    net = pp.network.create_ieee300()
    out = []
    for version in ("16", "100"):
        for profiles in ("EQ,TP,SSH,SV", "EQ,SSH,SV"):
            folder = tmp / f"ieee300-cim{version}-{'tp' if 'TP' in profiles else 'notp'}"
            folder.mkdir()
            try:
                net.save(str(folder / "ieee300"), format="CGMES",
                         parameters={"iidm.export.cgmes.cim-version": version,
                                     "iidm.export.cgmes.profiles": profiles})
            except Exception as e:  # noqa: BLE001 - a version pypowsybl cannot write
                print(f"{folder.name}: pypowsybl export failed: {e}")
                continue
            out.append(folder)
    return out


def main():
    sets = []
    for root in ROOTS:
        if root.is_dir():
            sets = sorted(p for p in root.iterdir() if p.is_dir())
            break
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        sets += exported_sets(tmp)
        for folder in sets:
            size = sum(f.stat().st_size for f in folder.iterdir() if f.suffix.lower() == ".xml")
            archive = tmp / f"{folder.name}.zip"
            zip_folder(folder, archive)
            mb = size / 1e6
            line = f"{folder.name:28s} {mb:6.2f} MB"
            try:
                t_dir = best(lambda: k._KvnModule._parse_path(str(folder), format="cgmes"), 10)
                t_zip = best(lambda: k._KvnModule._parse_path(str(archive)), 10)
                line += f" | kelvane folder {mb / t_dir:7.1f} MB/s, zip {mb / t_zip:7.1f} MB/s"
            except k.KelvaneError as e:
                line += f" | kelvane: {str(e)[:120]}"
                t_zip = None
            if pp is not None:
                try:
                    t_pp = best(lambda: pp.network.load(str(archive)), 3)
                    line += f" | pypowsybl {mb / t_pp:6.2f} MB/s"
                    if t_zip:
                        line += f" | {t_pp / t_zip:6.1f}x"
                except Exception as e:  # noqa: BLE001
                    line += f" | pypowsybl: {str(e)[:80]}"
            print(line)


if __name__ == "__main__":
    main()
