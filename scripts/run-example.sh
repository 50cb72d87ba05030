#!/usr/bin/env bash
# Installs the package with pip and runs the example on the bundled case.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
./scripts/deps.sh
PY=${PYTHON:-python3}
"$PY" -m pip install -q .
"$PY" examples/read_case.py "${@:-examples/data/case9.m}"
