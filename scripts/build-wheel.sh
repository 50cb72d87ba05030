#!/usr/bin/env bash
# Builds a binary wheel of the package in dist/ (KELVANE_WHEEL_DIR sets the
# folder): one abi3 wheel for CPython 3.11 and later, that installs with
# `pip install dist/kelvane-*.whl` where the Debian development packages are
# absent. pip builds it through scikit-build-core (in build/<wheel tag>, as
# `pip install .` does, and reused by the next run); auditwheel then copies
# the shared libraries the extension needs (mimalloc, OpenSSL's libcrypto,
# zstd, snappy; zlib is one the manylinux policy takes from the system) into
# the wheel's kelvane.libs/ under mangled names and, with patchelf, points
# the extension at those copies. The platform tag is the oldest manylinux
# one whose C library has every symbol version the wheel uses.
#
#   scripts/build-wheel.sh          builds the wheel
#   scripts/build-wheel.sh --test   and runs tests/python/test_wheel.py on it
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
./scripts/deps.sh --wheel
. scripts/python-env.sh
kelvane_python_path
# patchelf is a program in the scripts folder of the environment that holds
# it: the virtual environment's, or its base interpreter's.
PATH="$PATH:$("$PY" -c 'import sys, sysconfig; print(sysconfig.get_path("scripts", vars={"base": sys.base_prefix}))')"
out=${KELVANE_WHEEL_DIR:-dist}
mkdir -p "$out"
plain=$(mktemp -d)
trap 'rm -rf "$plain"' EXIT
# JOBS sets the parallel compile jobs (all cores).
CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-$(nproc)} \
  "$PY" -m pip wheel -q --no-deps --no-build-isolation -w "$plain" .
built=$(ls "$plain"/kelvane-*.whl)
# The build folder pyproject.toml names: build/<wheel tag>, the tag of the
# wheel before its repair (shared with `pip install .`).
tag=$(basename "$built" .whl)
tree="build/${tag#kelvane-*-}"
"$PY" -m auditwheel repair -w "$plain/repaired" "$built"
repaired=$(ls "$plain"/repaired/kelvane-*.whl)
wheel="$out/$(basename "$repaired")"
mv -f "$repaired" "$wheel"
"$PY" -m auditwheel show "$wheel"
echo "wheel: $wheel"
if [ "${1:-}" = "--test" ]; then
  # The tests import the extension of the wheel's own build tree beside the
  # installed wheel, to compare the two.
  KELVANE_WHEEL="$(realpath "$wheel")" PYTHONPATH="$here/$tree/python" \
    "$PY" -m pytest -q tests/python/test_wheel.py
fi
