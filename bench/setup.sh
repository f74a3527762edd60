#!/usr/bin/env bash
# Installs the programs the comparison benchmarks measure us against:
# libvterm (emulator core) and tmux, GNU screen and dtach (session keepers).
# Only the benchmarks need them, so CI's tools/setup.sh does not install them.
set -euo pipefail

packages=(libvterm-dev tmux screen dtach python3)

exec "$(dirname "$0")/../tools/install_missing_packages.sh" "${packages[@]}"
