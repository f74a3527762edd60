#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages. Does
# nothing when all of them are present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libhwy-dev zlib1g-dev libsodium-dev libcurl4-openssl-dev nlohmann-json3-dev
  python3-cbor2 python3-nacl
  less
)

exec "$(dirname "$0")/install_missing_packages.sh" "${packages[@]}"
