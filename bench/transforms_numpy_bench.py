"""The lowering benchmark and its NumPy reference in one run.

Runs bench_transforms (lowering a 10,000-bus four-wire feeder, the Kron and
sequence kernel on stacked 4x4 matrices, a DC power flow instance on a
100,000-bus network) with --dump, then does the same Kron reduction and
sequence transform with NumPy on the very matrices it dumped, checks that
both agree, and prints the speed ratio. NumPy runs on one BLAS thread.

Usage: python3 bench/transforms_numpy_bench.py [BUILD_DIR]   (default build/bench)
"""

import os

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = "1"

import json  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402

HERE = Path(__file__).resolve().parent


def fortescue():
    a = np.exp(2j * np.pi / 3)
    return np.array([[1, 1, 1], [1, a * a, a], [1, a, a * a]]) / np.sqrt(3)


def numpy_kernel(z):
    """Kron reduction of conductor 3 onto 0..2, then A^H Z A, positive sequence."""
    zaa = z[:, :3, :3]
    zan = z[:, :3, 3:]
    zna = z[:, 3:, :3]
    znn = z[:, 3:, 3:]
    reduced = zaa - zan @ np.linalg.inv(znn) @ zna
    a = fortescue()
    z012 = a.conj().T @ reduced @ a
    return z012[:, 1, 1]


def best_of(f, runs=5):
    best = float("inf")
    for _ in range(runs):
        start = time.process_time()
        f()
        best = min(best, time.process_time() - start)
    return best


def main():
    build = Path(sys.argv[1]) if len(sys.argv) > 1 else HERE.parent / "build" / "bench"
    exe = build / "bench" / "bench_transforms"
    with tempfile.TemporaryDirectory() as tmp:
        out = subprocess.run([str(exe), "--dump", tmp], check=True, capture_output=True,
                             text=True).stdout
        print(out, end="")
        figures = json.loads(next(line for line in out.splitlines() if line.startswith("{")))
        n = figures["matrices"]
        z = np.fromfile(Path(tmp) / "matrices.bin", dtype=np.complex128).reshape(n, 4, 4)
        native = np.fromfile(Path(tmp) / "results.bin", dtype=np.complex128)
    reference = numpy_kernel(z)
    worst = float(np.max(np.abs(reference - native) / np.maximum(np.abs(reference), 1e-300)))
    seconds = best_of(lambda: numpy_kernel(z))
    kelvane = figures["kernel_seconds"]
    print(f"numpy kernel: {seconds / n * 1e9:.1f} ns/matrix, {n / seconds / 1e6:.2f} M matrices/s")
    print(f"kelvane kernel is {seconds / kelvane:.1f}x numpy; largest relative difference "
          f"{worst:.2e}")


if __name__ == "__main__":
    main()
