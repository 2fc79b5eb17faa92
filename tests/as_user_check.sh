#!/usr/bin/env bash
# Checks tests/as_user.sh: as root it hands the command to a user who is not
# root, with a writable home and temporary folder and the X display, even when
# the command lies in a folder only root may enter (a clone inside a private
# temporary folder), and the rest of that tree stays in reach.
set -euo pipefail
as_user="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/as_user.sh"

"$as_user" sh -c '[ "$(id -u)" -ne 0 ] || [ "$1" != root ]' - "$(id -un)" || {
    echo "the command ran as root"; exit 1; }
"$as_user" sh -c 'touch "$HOME/w" "${TMPDIR:-/tmp}/w"' || { echo "no writable home or temporary folder"; exit 1; }
"$as_user" xdpyinfo >/dev/null || { echo "no X display"; exit 1; }

tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/clone/build/tests" "$tree/clone/build/bin"
echo sample >"$tree/clone/build/bin/sample"
printf '#!/bin/sh\ncat "%s" && [ -w "$HOME" ]\n' "$tree/clone/build/bin/sample" >"$tree/clone/build/tests/check"
chmod -R a+rX "$tree/clone"
chmod +x "$tree/clone/build/tests/check"
[ "$(cd "$tree/clone/build/tests" && "$as_user" ./check)" = sample ] || {
    echo "a command in a private folder could not reach its own tree"; exit 1; }
echo "as_user.sh: ok"
