#!/usr/bin/env bash
# Shows that the README's run command works on a machine that lacks every
# package only the tests need, from a fresh clone and with no display.
#
# In a mount namespace of its own, the test-only packages are hidden: dpkg's
# list of installed packages leaves them out, each folder that only they own
# is covered with an empty folder, each other file of theirs with an empty
# file nobody may run, and apt-get cannot install anything. Then
# scripts/run.sh must build the program, build no test or benchmark, and end
# with its message that there is no display (status 2); run again, it must
# say only that. Nothing outside the namespace changes.
#
# Usage: .ci/clean_machine_run.sh     (takes a few minutes: a full build)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ "${1:-}" != --inside ]; then
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    git clone -q "$here" "$work/quorrel"
    if [ "$(id -u)" -eq 0 ]; then ns=(unshare -m); else ns=(unshare -r -m); fi
    "${ns[@]}" --propagation private -- bash "$0" --inside "$work"
    exit $?
fi

work="$2"
clone="$work/quorrel"
fail() {
    echo "clean machine: FAIL: $*" >&2
    exit 1
}

read -ra hidden <<<"$("$clone/scripts/setup.sh" --test-packages)"
echo "Hiding the packages only the tests need: ${hidden[*]}"

# dpkg no longer lists them as installed.
awk -v names=" ${hidden[*]} " 'BEGIN { RS = ""; ORS = "\n\n" }
    { split($0, lines, "\n"); name = lines[1]; sub(/^Package: /, "", name)
      if (index(names, " " name " ") == 0) print }' /var/lib/dpkg/status >"$work/status"
mount --bind "$work/status" /var/lib/dpkg/status

# Their files: a folder that no other package owns is covered whole, any other
# file by itself.
lists=()
for p in "${hidden[@]}"; do
    for l in /var/lib/dpkg/info/"$p".list /var/lib/dpkg/info/"$p":*.list; do
        [ -f "$l" ] && lists+=("$l")
    done
done
count() { sort | uniq -c | sed -E 's/^ *([0-9]+) /\1\t/'; }
cat "${lists[@]}" | count >"$work/test-counts"
cat /var/lib/dpkg/info/*.list | count >"$work/all-counts"
awk -F'\t' 'NR == FNR { n[$2] = $1; next } ($2 in n) && n[$2] == $1 { print $2 }' \
    "$work/test-counts" "$work/all-counts" >"$work/own-folders"
mkdir "$work/empty-folder"
: >"$work/empty-file"
chmod 000 "$work/empty-file"
covered=()
files=0
while IFS= read -r path; do
    [ -n "$path" ] && [ "$path" != /. ] && [ ! -L "$path" ] && [ -e "$path" ] || continue
    inside=no
    for d in "${covered[@]}"; do
        case "$path" in "$d"/*) inside=yes ;; esac
    done
    [ "$inside" = no ] || continue
    if [ -d "$path" ]; then
        if grep -qxF "$path" "$work/own-folders"; then
            mount --bind "$work/empty-folder" "$path"
            covered+=("$path")
        fi
    elif [ -f "$path" ]; then
        mount --bind "$work/empty-file" "$path"
        files=$((files + 1))
    fi
done < <(cat "${lists[@]}" | sort -u)
echo "Covered ${#covered[@]} folders and $files files."

# Nothing can be installed on the way.
mkdir "$work/no-install"
for tool in apt-get apt sudo; do
    printf '#!/bin/sh\necho "clean machine: %s was called: $*" >&2\nexit 1\n' "$tool" \
        >"$work/no-install/$tool"
    chmod +x "$work/no-install/$tool"
done
export PATH="$work/no-install:$PATH"

# The hiding holds.
for p in "${hidden[@]}"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        fail "$p still looks installed"
    fi
done
if xvfb-run true 2>/dev/null; then fail "xvfb-run still runs"; fi
if [ -s /usr/include/benchmark/benchmark.h ]; then fail "Google Benchmark's header is still there"; fi

unset DISPLAY WAYLAND_DISPLAY XAUTHORITY
cd "$clone"
run() {
    set +e
    scripts/run.sh >"$work/out" 2>"$work/err"
    status=$?
    set -e
}
run
cat "$work/out" "$work/err"
[ "$status" -eq 2 ] || fail "scripts/run.sh ended with status $status, not 2"
grep -q "there is no display to show it on" "$work/err" || fail "no message about the display"
[ -x build/bin/quorrel ] || fail "the program was not built"
for dir in build/tests build/bench; do
    if [ -d "$dir" ] && find "$dir" -maxdepth 1 -type f -perm -u+x | grep -q .; then
        fail "test or benchmark programs were built in $dir"
    fi
done

# A second run has nothing to do and says only what is wrong.
run
[ "$status" -eq 2 ] || fail "the second run ended with status $status"
[ ! -s "$work/out" ] || fail "the second run printed: $(cat "$work/out")"
[ "$(wc -l <"$work/err")" -eq 2 ] || fail "the second run printed more than its message: $(cat "$work/err")"

# The program itself says there is no display.
set +e
build/bin/quorrel 2>"$work/err"
status=$?
set -e
[ "$status" -eq 2 ] && grep -q "no X display" "$work/err" || fail "the program did not say there is no display"

echo "clean machine: ok"
