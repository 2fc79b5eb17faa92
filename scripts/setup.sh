#!/usr/bin/env bash
# Installs what Quorrel needs from Debian's archive (only what is missing) and
# builds it. Safe to run again: nothing is installed or configured twice.
# Usage: scripts/setup.sh BUILD_DIR [test] [cmake options...]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$1"; shift
with_tests=no
if [ "${1:-}" = test ]; then with_tests=yes; shift; fi

packages=(cmake ninja-build g++ pkg-config
          qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-webengine-dev libqt6webenginecore6-bin
          qt6-charts-dev
          libgl-dev libx11-dev libxcb1-dev fonts-liberation)
if [ "$with_tests" = yes ]; then
    packages+=(xvfb xauth openbox x11-utils libbenchmark-dev)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -eq 0 ]; then sudo=(); elif command -v sudo >/dev/null; then sudo=(sudo); else
        echo "These Debian packages are missing and there is neither root nor sudo: ${missing[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
fi

cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build_dir"
