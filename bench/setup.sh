#!/usr/bin/env bash
# Installs the programs the comparison benchmarks measure us against:
# libvterm (emulator core) and tmux, GNU screen and dtach (session keepers).
# Only the benchmarks need them, so CI's tools/setup.sh does not install them.
set -euo pipefail

packages=(libvterm-dev tmux screen dtach python3)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
