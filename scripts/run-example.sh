#!/usr/bin/env bash
# Installs the package with pip and runs the example: on the cases named, or
# on one case of each family (examples/read_case.py says which).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
./scripts/deps.sh
. scripts/python-env.sh
kelvane_python_path
"$PY" -m pip install -q .
"$PY" examples/read_case.py "$@"
