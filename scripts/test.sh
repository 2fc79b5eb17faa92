#!/usr/bin/env bash
# Builds Quorrel with its tests and runs every test on a virtual X server;
# then does the same once more under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export QTWEBENGINE_DISABLE_SANDBOX=1   # the tests may run as root
export QT_QPA_PLATFORM=xcb

run_suite() {
    local build="$1"; shift
    "$here/scripts/setup.sh" "$build" test "$@"
    # One X server for the whole suite; the tests run one at a time, since
    # they read the screen back.
    xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
        ctest --test-dir "$build" --output-on-failure --timeout 300
}

run_suite "$here/build"
if [ "${QUORREL_SKIP_SANITIZERS:-}" != 1 ]; then
    # Leaks are not checked: Qt and fontconfig keep caches for the life of
    # the process. Chromium's own code, inside Qt WebEngine, frees some
    # objects through a base of another size; that report is about it, not
    # about us, so it is turned off.
    ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0 UBSAN_OPTIONS=print_stacktrace=1 \
        run_suite "$here/build-sanitize" -DQUORREL_SANITIZE=ON -DQUORREL_BENCH=OFF
fi
