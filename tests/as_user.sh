#!/usr/bin/env bash
# Runs a command as an unprivileged user, so that what it starts (the
# browser's sandbox above all) runs as it does for a user. Run as root, it
# makes sure the user exists and lends it the X display, a home and a
# temporary folder of its own; run as anyone else, it runs the command as is.
# Usage: tests/as_user.sh COMMAND [ARGS...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then exec "$@"; fi

user=quorrel-test
if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
            --shell /usr/sbin/nologin "$user" 2>/dev/null || id -u "$user" >/dev/null
fi

home="$(mktemp -d /tmp/quorrel-test-home.XXXXXX)"
trap 'rm -rf "$home"' EXIT
mkdir "$home/tmp" "$home/run"
# The X server's cookie, readable by the user.
if [ -n "${XAUTHORITY:-}" ] && [ -r "$XAUTHORITY" ]; then
    cp "$XAUTHORITY" "$home/.Xauthority"
    export XAUTHORITY="$home/.Xauthority"
fi
chown -R "$user:$user" "$home"
chmod 700 "$home" "$home/run"
HOME="$home" TMPDIR="$home/tmp" USER="$user" LOGNAME="$user" XDG_RUNTIME_DIR="$home/run" \
    setpriv --reuid="$user" --regid="$user" --init-groups -- "$@"
