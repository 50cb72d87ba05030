"""The floor any Python reader of GO Challenge 3 documents pays: json.loads
and orjson.loads of the texts bench_goc3 reads.

Usage: bench_goc3 300 --write DIR; python bench/goc3_bench.py DIR
"""
import json
import pathlib
import sys
import time

try:
    import orjson
except ImportError:  # pragma: no cover
    orjson = None


def best(f, reps=3):
    t = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter()
        f()
        t = min(t, time.perf_counter() - t0)
    return t


def main(directory):
    for path in sorted(pathlib.Path(directory).glob("*.json")):
        text = path.read_bytes()
        mb = len(text) / 1e6
        js = best(lambda: json.loads(text))
        line = f"{path.name:40s} {mb:8.1f} MB json.loads {js:7.3f} s ({mb / js:6.1f} MB/s)"
        if orjson is not None:
            oj = best(lambda: orjson.loads(text))
            line += f" orjson.loads {oj:7.3f} s ({mb / oj:6.1f} MB/s)"
        print(line)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
