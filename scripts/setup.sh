#!/usr/bin/env bash
# Installs what Quorrel needs from Debian's archive (only what is missing) and
# builds it. Safe to run again: nothing is installed or configured twice.
# Quiet unless something goes wrong: the build's output is kept in
# BUILD_DIR/build.log and shown when the build fails or warns.
#
# Usage: scripts/setup.sh BUILD_DIR [test] [cmake options...]
#   without "test": only what running the program needs;
#   with "test": the tests and benchmarks too, and what they need.
#        scripts/setup.sh --test-packages   lists the packages only the tests need.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# To build and run the program. Qt Charts, Qt OpenGL and Mesa's software
# renderer (llvmpipe, for machines without a GPU) are for the endurance chart
# and the GPU test, which draws on the chosen card through EGL's device
# platform (EGL's headers and Mesa's EGL); the Vulkan loader, the GLSL
# compiler and Mesa's Vulkan drivers (lavapipe, for machines without a GPU)
# for the VRAM test.
run_packages=(cmake ninja-build g++ pkg-config
              qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-webengine-dev
              libqt6webenginecore6-bin qt6-charts-dev libqt6opengl6-dev
              libgl-dev libgl1-mesa-dri libx11-dev libxcb1-dev libxcb-screensaver0-dev
              libxcb-dri3-dev
              fonts-liberation libvulkan-dev glslang-tools mesa-vulkan-drivers
              libegl-dev libegl-mesa0)
# Only for the tests and benchmarks: a virtual X server, a window manager,
# X tools and Google Benchmark; weston with Xwayland, the X server of a
# Wayland desktop, and a bus of the tests' own for the desktop's services;
# and what makes and checks the Debian package (dpkg-shlibdeps, lintian,
# appstreamcli, desktop-file-validate, man).
test_packages=(xvfb xauth openbox x11-utils x11-xserver-utils xdotool picom libxcb-composite0-dev
               libbenchmark-dev weston xwayland dbus-daemon
               dpkg-dev lintian appstream desktop-file-utils man-db)

if [ "${1:-}" = --test-packages ]; then
    echo "${test_packages[*]}"
    exit 0
fi
build_dir="$1"; shift
with_tests=no
if [ "${1:-}" = test ]; then with_tests=yes; shift; fi

packages=("${run_packages[@]}")
if [ "$with_tests" = yes ]; then
    packages+=("${test_packages[@]}")
    options=(-DBUILD_TESTING=ON -DQUORREL_BENCH=ON)
else
    options=(-DBUILD_TESTING=OFF -DQUORREL_BENCH=OFF)
fi

installed="$(dpkg-query -W -f='${Package}\t${Status}\n' "${packages[@]}" 2>/dev/null |
    awk -F'\t' '$2 == "install ok installed" { print $1 }' || true)"
missing=()
for p in "${packages[@]}"; do
    grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -eq 0 ]; then sudo=(); elif command -v sudo >/dev/null; then sudo=(sudo); else
        echo "These Debian packages are missing and there is neither root nor sudo: ${missing[*]}" >&2
        exit 1
    fi
    apt_log="$(mktemp)"
    trap 'rm -f "$apt_log"' EXIT
    # Another apt-get may hold the lock for a while; wait for it.
    if ! { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
               update -qq &&
           "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
               install -y -qq "${missing[@]}"; } >"$apt_log" 2>&1; then
        cat "$apt_log" >&2
        echo "Installing ${missing[*]} failed." >&2
        exit 1
    fi
fi

fresh=no
[ -f "$build_dir/build.ninja" ] || fresh=yes
if [ "$fresh" = yes ]; then
    echo "Building Quorrel in $build_dir (the first build takes a few minutes)..."
fi
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" "$@" \
    >/dev/null
log="$build_dir/build.log"
if ! cmake --build "$build_dir" >"$log" 2>&1; then
    cat "$log" >&2
    echo "The build failed; its output is in $log." >&2
    exit 1
fi
if grep -q "warning:" "$log"; then
    cat "$log" >&2
fi
