#!/usr/bin/env bash
# Builds the C++ tests with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang, the system allocator) and runs the whole suite under them. Run it
# before resolving work on anything that reads outside input; it is not part
# of the CI run (a clean build takes a while).
#
#   scripts/sanitize.sh [ctest arguments...]     e.g. scripts/sanitize.sh -R Egret
#
# The build goes to $KELVANE_SANITIZE_DIR (build/sanitize by default) with
# $JOBS parallel jobs (3 by default); a finding stops its test with the
# sanitizer's report.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
./scripts/deps.sh --sanitize
BUILD=${KELVANE_SANITIZE_DIR:-build/sanitize}
JOBS=${JOBS:-3}
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS=-gline-tables-only -DKELVANE_SANITIZE=ON \
  -DKELVANE_BUILD_TESTS=ON -DKELVANE_BUILD_PYTHON=OFF
cmake --build "$BUILD" -j "$JOBS"
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" "$@"
