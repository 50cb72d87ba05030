"""A 10,000-bus network exported as 100 GridFM scenarios and read back,
beside pyarrow (read_table, and write_table with Snappy, one thread) on the
very files the export wrote.

Times are CPU seconds (the machine may be shared).

Usage: python bench/gridfm_dataset_bench.py <build>/bench/bench_gridfm
"""
import pathlib
import subprocess
import sys
import tempfile
import time

import pyarrow as pa
import pyarrow.parquet as pq

REPS = 3


def main():
    pa.set_cpu_count(1)
    pa.set_io_thread_count(1)
    with tempfile.TemporaryDirectory() as tmp:
        print(subprocess.run([sys.argv[1], tmp], check=True, capture_output=True,
                             text=True).stdout.strip())
        files = sorted(pathlib.Path(tmp, "raw").glob("*.parquet"))
        blobs = [f.read_bytes() for f in files]
        best_r = best_w = float("inf")
        for _ in range(REPS):
            t0 = time.process_time()
            tables = [pq.read_table(pa.BufferReader(b), use_threads=False) for b in blobs]
            t1 = time.process_time()
            for t in tables:
                sink = pa.BufferOutputStream()
                pq.write_table(t, sink, compression="snappy", use_dictionary=False,
                               write_statistics=False)
            t2 = time.process_time()
            best_r, best_w = min(best_r, t1 - t0), min(best_w, t2 - t1)
        rows = sum(t.num_rows for t in tables)
        print(f"pyarrow {pa.__version__}: {len(files)} files, {rows} rows; "
              f"read {best_r * 1e3:.1f} ms, write {best_w * 1e3:.1f} ms")


if __name__ == "__main__":
    main()
