#!/usr/bin/env bash
# Builds Quorrel (only what running it needs) and starts it from its
# application folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh" "$here/build"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Quorrel is built ($here/build/bin/quorrel), but there is no display to show it on:" >&2
    echo "run this command again from a desktop session." >&2
    exit 2
fi
exec "$here/build/bin/quorrel"
