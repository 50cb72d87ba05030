#!/usr/bin/env bash
# Builds the library, its C++ tests and the extension, then runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
./scripts/deps.sh --test
PY=${PYTHON:-python3}
BUILD=${KELVANE_BUILD_DIR:-build/test}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKELVANE_BUILD_TESTS=ON -DKELVANE_BUILD_PYTHON=ON -DPython_EXECUTABLE="$(command -v "$PY")"
cmake --build "$BUILD"
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"
PYTHONPATH="$here/$BUILD/python" "$PY" -m pytest -q tests/python
