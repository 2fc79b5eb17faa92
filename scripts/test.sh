#!/usr/bin/env bash
# Builds Quorrel with its tests and runs every test on a virtual X server;
# makes the Debian package from that build, checks it, installs it, runs it
# as an unprivileged user and purges it (tests/package_check.sh); then
# builds and runs the tests once more under AddressSanitizer and
# UndefinedBehaviorSanitizer. Run as root (as CI does), the chat test and the
# unreadable-file cases run as an unprivileged user (tests/as_user.sh).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export QT_QPA_PLATFORM=xcb
# The tests count the bitmaps they give the program: none of the user's own
# (XDG_DATA_HOME/quorrel/bitmaps) joins them.
XDG_DATA_HOME="$(mktemp -d)"
export XDG_DATA_HOME
trap 'rm -rf "$XDG_DATA_HOME"' EXIT

run_suite() {
    local title="$1" build="$2"; shift 2
    echo "=== $title ==="
    "$here/scripts/setup.sh" "$build" test "$@"
    # One X server for the whole suite; the tests run one at a time, since
    # they read the screen back. As a desktop's server does, it stays as it
    # is between them: left with no client, it would reset itself and drop
    # the next test's connection if it came in the same moment.
    (cd "$build" && xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp -noreset" \
        ctest --output-on-failure --timeout 300)
}

run_suite "Pass 1 of 2: the plain build, benchmarks included" "$here/build"
if [ "${QUORREL_SKIP_PACKAGE:-}" != 1 ]; then
    echo "=== The Debian package ==="
    xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp -noreset" \
        "$here/tests/package_check.sh" "$here/build"
else
    echo "=== The Debian package skipped: QUORREL_SKIP_PACKAGE=1 ==="
fi
if [ "${QUORREL_SKIP_SANITIZERS:-}" != 1 ]; then
    # Leaks are not checked: Qt and fontconfig keep caches for the life of
    # the process. Chromium's own code, inside Qt WebEngine, frees some
    # objects through a base of another size; that report is about it, not
    # about us, so it is turned off.
    ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0 UBSAN_OPTIONS=print_stacktrace=1 \
        run_suite "Pass 2 of 2: under AddressSanitizer and UndefinedBehaviorSanitizer" \
        "$here/build-sanitize" -DQUORREL_SANITIZE=ON -DQUORREL_BENCH=OFF
else
    echo "=== Pass 2 of 2 (AddressSanitizer and UndefinedBehaviorSanitizer) skipped: QUORREL_SKIP_SANITIZERS=1 ==="
fi
