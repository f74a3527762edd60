#!/usr/bin/env bash
# Sets up, builds everything under AddressSanitizer and UBSan, and runs every test.
# VOSTRA_JOBS sets the number of build and test jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=${VOSTRA_JOBS:-$(nproc)}
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVOSTRA_SANITIZE=ON -DVOSTRA_BENCH=OFF >/dev/null
cmake --build build/sanitize -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
