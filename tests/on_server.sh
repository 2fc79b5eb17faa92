#!/usr/bin/env bash
# Runs a command on an X server of its own and ends the server after it:
#   tests/on_server.sh xvfb WIDTHxHEIGHT COMMAND [ARGS...]
#   tests/on_server.sh xwayland WIDTHxHEIGHT COMMAND [ARGS...]
# "xwayland" is a Wayland desktop with no monitor: weston's headless backend
# with Xwayland, as GNOME and KDE run X programs on Wayland. The command sees
# DISPLAY, and on Xwayland also WAYLAND_DISPLAY and XDG_SESSION_TYPE=wayland,
# as it would in such a session. The exit status is the command's; 125 when
# the server could not be started.
set -uo pipefail
server="$1" size="$2"; shift 2
width="${size%x*}" height="${size#*x}"

work="$(mktemp -d)"
chmod 700 "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# Waits until FILE has a line matching PATTERN, while process PID lives, at
# most 60 s; prints the line's first match of the display number.
await_display() {
    local file="$1" pattern="$2" pid="$3"
    for _ in $(seq 600); do
        if line="$(grep -m1 -oE "$pattern" "$file" 2>/dev/null)"; then
            grep -oE '[0-9]+$' <<<"$line"
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

case "$server" in
xvfb)
    Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp -noreset \
        3>"$work/display" 2>"$work/server.log" &
    pids+=($!)
    number="$(await_display "$work/display" '^[0-9]+' "${pids[0]}")" || {
        echo "on_server: Xvfb did not start" >&2; cat "$work/server.log" >&2; exit 125; }
    export DISPLAY=":$number"
    unset WAYLAND_DISPLAY
    ;;
xwayland)
    # The X sockets' folder is the X servers' own; Xvfb makes it when it is
    # missing, weston does not.
    mkdir -p /tmp/.X11-unix 2>/dev/null && chmod 1777 /tmp/.X11-unix 2>/dev/null
    export XDG_RUNTIME_DIR="$work"
    socket="quorrel-$$"
    weston --backend=headless-backend.so --xwayland --no-config --idle-time=0 \
        --socket="$socket" --width="$width" --height="$height" >"$work/server.log" 2>&1 &
    pids+=($!)
    number="$(await_display "$work/server.log" 'xserver listening on display :[0-9]+' \
        "${pids[0]}")" || {
        echo "on_server: weston with Xwayland did not start" >&2; cat "$work/server.log" >&2
        exit 125; }
    export DISPLAY=":$number" WAYLAND_DISPLAY="$socket" XDG_SESSION_TYPE=wayland
    # Xwayland itself starts at the first X client; wait until it answers.
    for _ in $(seq 600); do
        xdpyinfo >/dev/null 2>&1 && break
        kill -0 "${pids[0]}" 2>/dev/null || { cat "$work/server.log" >&2; exit 125; }
        sleep 0.1
    done
    xdpyinfo >/dev/null 2>&1 || { echo "on_server: Xwayland did not answer" >&2; exit 125; }
    ;;
*)
    echo "on_server: unknown server $server" >&2
    exit 125
    ;;
esac

"$@"
status=$?
if [ "$status" -ne 0 ] && [ -s "$work/server.log" ]; then
    echo "on_server: the server's log:" >&2
    tail -n 30 "$work/server.log" >&2
fi
exit "$status"
