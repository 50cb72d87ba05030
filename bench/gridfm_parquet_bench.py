"""The Parquet codec beside pyarrow on one GridFM-shaped table (17 columns,
1,000,000 rows: a 10,000-bus grid in 100 scenarios), Snappy, one thread.

Usage: python bench/gridfm_parquet_bench.py <build>/bench/bench_parquet
"""
import subprocess
import sys
import time

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

ROWS, REPS = 1_000_000, 5


def main():
    pa.set_cpu_count(1)
    pa.set_io_thread_count(1)
    i = np.arange(ROWS, dtype=np.int64)
    cols = {"i0": i // 10000, "i1": i % 10000, "i2": (i % 7 == 0).astype(np.int64),
            "i3": (i % 5 == 0).astype(np.int64), "i4": (i % 10000 == 0).astype(np.int64)}
    for c in range(12):
        cols[f"f{c}"] = 1.0 + 0.001 * ((i * (c + 3)) % 997)
    table = pa.table(cols)
    best_w = best_r = float("inf")
    for _ in range(REPS):
        sink = pa.BufferOutputStream()
        t0 = time.perf_counter()
        pq.write_table(table, sink, compression="snappy", use_dictionary=False,
                       write_statistics=False)
        buf = sink.getvalue()
        t1 = time.perf_counter()
        pq.read_table(pa.BufferReader(buf), use_threads=False)
        t2 = time.perf_counter()
        best_w, best_r = min(best_w, t1 - t0), min(best_r, t2 - t1)
    print(f"pyarrow {pa.__version__}: {ROWS} rows x 17 columns, {buf.size} bytes, "
          f"write {best_w * 1e3:.1f} ms, read {best_r * 1e3:.1f} ms")
    if len(sys.argv) > 1:
        print(subprocess.run([sys.argv[1], str(ROWS), str(REPS)], check=True,
                             capture_output=True, text=True).stdout.strip())


if __name__ == "__main__":
    main()
