#!/usr/bin/env bash
# Installs what the build and the tests need. Safe to run again: it only
# installs what is missing.
set -euo pipefail

APT_PACKAGES=(
  build-essential
  libmimalloc-dev
  libfmt-dev
  libgtest-dev
  libgmock-dev
  libeigen3-dev
  libssl-dev
  zlib1g-dev
  libzstd-dev
  libsnappy-dev
  ccache
)

# The sanitizer build (scripts/sanitize.sh) compiles with clang.
if [ "${1:-}" = "--sanitize" ]; then
  APT_PACKAGES+=(clang)
fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

PY=${PYTHON:-python3}
PIP_PACKAGES=(
  "cmake>=3.26"
  ninja
  "scikit-build-core>=0.10"
  pytest
)
need=()
for req in "${PIP_PACKAGES[@]}"; do
  name=${req%%[<>=]*}
  if ! "$PY" -m pip show -q "$name" >/dev/null 2>&1; then need+=("$req"); fi
done
if ((${#need[@]})); then
  "$PY" -m pip install -q "${need[@]}"
fi

# Test-only packages: the reference tools the agreement tests compare with.
# They never enter the library; a test that needs one skips when it is
# absent, so a failed install here only narrows the tests.
if [ "${1:-}" = "--test" ]; then
  TEST_PACKAGES=(
    pypowsybl
    opendssdirect.py
    "pandas<3"
    pandapower
    pypsa
    pypower
    pyarrow
    orjson
  )
  need=()
  for req in "${TEST_PACKAGES[@]}"; do
    name=${req%%[<>=]*}
    if ! "$PY" -m pip show -q "$name" >/dev/null 2>&1; then need+=("$req"); fi
  done
  if ((${#need[@]})); then
    "$PY" -m pip install -q "${need[@]}" ||
      echo "deps.sh: some test-only packages could not be installed; their tests will skip" >&2
  fi
fi
