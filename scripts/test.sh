#!/usr/bin/env bash
# Builds the library, its C++ tests and the extension, then runs every test.
# Compiler warnings fail the build (KELVANE_WERROR); KELVANE_BUILD_DIR sets
# the build folder (build/test), JOBS the parallel jobs (all cores).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
./scripts/deps.sh --test
. scripts/python-env.sh
kelvane_python_path
BUILD=${KELVANE_BUILD_DIR:-build/test}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_WERROR=ON \
  -DKELVANE_BUILD_TESTS=ON -DKELVANE_BUILD_PYTHON=ON -DPython_EXECUTABLE="$PY"
cmake --build "$BUILD" -j "$JOBS"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"
PYTHONPATH="$here/$BUILD/python" "$PY" -m pytest -q tests/python
