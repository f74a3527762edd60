#!/usr/bin/env bash
# Sets up, builds in release mode and attaches to (or creates) the default session.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVOSTRA_TESTS=OFF -DVOSTRA_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
if [ ! -x build/release/keeper/vostra ]; then
  echo "vostra is not built yet; the libraries are." >&2
  exit 0
fi
exec build/release/keeper/vostra "${XDG_RUNTIME_DIR:-/tmp}/vostra-$(id -u)/default"
