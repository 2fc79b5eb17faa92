#!/usr/bin/env bash
# Runs a command as an unprivileged user.
# Usage: tests/as_user.sh COMMAND [ARGS...]
#
# Started as root, it makes sure the user (quorrel-test, or the one named in
# QUORREL_TEST_USER) exists and runs the command as that user: the
# environment and the X display are kept, the X authority is copied where
# the user can read it, and HOME, TMPDIR and XDG_RUNTIME_DIR are folders of
# the user's own for this one run, removed afterwards. Started as anyone
# else, it just runs the command.
#
# A command run this way meets the system as a user does: Chromium starts
# its sandbox, and a file without read permission cannot be read.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
    exec "$@"
fi

user="${QUORREL_TEST_USER:-quorrel-test}"
if ! id -u "$user" >/dev/null 2>&1; then
    # Another suite may be creating the same user at this moment.
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
        --shell /usr/sbin/nologin "$user" 2>/dev/null || id -u "$user" >/dev/null 2>&1 || {
        echo "as_user.sh: could not create the user $user" >&2
        exit 1
    }
fi
uid="$(id -u "$user")"
gid="$(id -g "$user")"

scratch="$(mktemp -d /tmp/as_user.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/tmp" "$scratch/runtime"
if [ -n "${XAUTHORITY:-}" ] && [ -r "$XAUTHORITY" ]; then
    cp "$XAUTHORITY" "$scratch/Xauthority"
elif [ -r "${HOME:-/root}/.Xauthority" ]; then
    cp "${HOME:-/root}/.Xauthority" "$scratch/Xauthority"
fi
[ -e "$scratch/Xauthority" ] && export XAUTHORITY="$scratch/Xauthority"
chown -R "$uid:$gid" "$scratch"
chmod 711 "$scratch"

export HOME="$scratch/home" TMPDIR="$scratch/tmp" XDG_RUNTIME_DIR="$scratch/runtime"
export USER="$user" LOGNAME="$user"
# Root's own folders would not be writable.
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME

drop=(setpriv --reuid="$uid" --regid="$gid" --clear-groups --)
command_path="$(command -v "$1")" || {
    echo "as_user.sh: no such command: $1" >&2
    exit 127
}
# The folders the command needs: its own and the working folder.
needed=("$(dirname "$(realpath "$command_path")")" "$(realpath "$PWD")")

# A folder on the way that the user may not pass (a clone inside a private
# temporary folder, or under /root) is opened in a mount namespace of this
# run's own: it is covered with a passable empty folder into which only the
# entries on the way are bound back. Nothing outside this run sees it.
# Whether the user may pass through a folder by its own permissions, whatever
# the folders above it allow.
passable() {
    local mode owner group bits
    read -r mode owner group < <(stat -Lc '%a %u %g' "$1")
    bits=$((8#$mode))
    if [ "$owner" = "$uid" ]; then
        ((bits & 8#100))
    elif [ "$group" = "$gid" ]; then
        ((bits & 8#010))
    else
        ((bits & 8#001))
    fi
}
blocked=()
for path in "${needed[@]}"; do
    dir=/
    IFS=/ read -ra parts <<<"${path#/}"
    for part in "${parts[@]}"; do
        [ -n "$part" ] || continue
        passable "$dir" || blocked+=("$dir|$part")
        dir="${dir%/}/$part"
    done
done

if [ ${#blocked[@]} -eq 0 ]; then
    set +e
    "${drop[@]}" "$@"
    status=$?
    set -e
    exit "$status"
fi

# Deepest last, so that each cover happens on a way already opened above it.
mapfile -t blocked < <(printf '%s\n' "${blocked[@]}" | sort -u |
    awk -F'|' '{ s = $1; print gsub("/", "/", s) "\t" $0 }' | sort -n -k1,1 | cut -f2-)
set +e
unshare -m --propagation private -- bash -c '
    set -euo pipefail
    scratch="$1"; shift
    here="$1"; shift
    count="$1"; shift
    entries=("${@:1:$count}"); shift "$count"
    declare -A covered=()
    keep="$scratch/keep"; mkdir -p "$keep"
    n=0
    for entry in "${entries[@]}"; do
        dir="${entry%%|*}"
        [ -z "${covered[$dir]:-}" ] || continue
        covered[$dir]=1
        parts=()
        for e in "${entries[@]}"; do [ "${e%%|*}" = "$dir" ] && parts+=("${e#*|}"); done
        for part in "${parts[@]}"; do
            n=$((n + 1)); mkdir "$keep/$n"
            mount --bind "$dir/$part" "$keep/$n"
        done
        mount -t tmpfs -o mode=0755 as_user "$dir"
        m=$((n - ${#parts[@]}))
        for part in "${parts[@]}"; do
            m=$((m + 1)); mkdir "$dir/$part"
            mount --bind "$keep/$m" "$dir/$part"
        done
    done
    # The working folder, as it is seen through the mounts.
    cd "$here"
    exec "$@"
' as_user "$scratch" "$PWD" "${#blocked[@]}" "${blocked[@]}" "${drop[@]}" "$@"
status=$?
set -e
if [ "$status" -ne 0 ] && ! unshare -m true 2>/dev/null; then
    echo "as_user.sh: the user $user cannot reach ${needed[*]}, and no mount namespace can be made here to open the way" >&2
fi
exit "$status"
