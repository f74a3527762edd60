#!/usr/bin/env bash
# Sets up, builds in release mode and attaches to (or creates) the default session.
# VOSTRA_JOBS sets the number of build jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=${VOSTRA_JOBS:-$(nproc)}
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVOSTRA_TESTS=OFF -DVOSTRA_BENCH=OFF >/dev/null
cmake --build build/release -j "$jobs"
exec build/release/keeper/vostra "${XDG_RUNTIME_DIR:-/tmp}/vostra-$(id -u)/default"
