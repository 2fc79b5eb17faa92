#!/usr/bin/env bash
# Makes the Debian package from a build, checks its files with the tools of
# their ecosystems (lintian, appstreamcli, desktop-file-validate), installs it
# as a user would (apt-get install ./quorrel_*.deb), runs the installed
# program from /usr/bin as an unprivileged user, then purges the package and
# checks that none of its files is left.
#
# Usage: tests/package_check.sh BUILD_DIR
# Needs root or sudo without a password (the package is installed on this
# machine for the length of the check) and an X display for the self-test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$1" && pwd)"

fail() { echo "package check: $*" >&2; exit 1; }

if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif sudo -n true 2>/dev/null; then
    sudo=(sudo -n)
else
    fail "installing the package needs root or sudo without a password"
fi
# dpkg need not sync every file to disk for a package that is installed for
# a minute: on a busy machine that is most of the time it takes.
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600
     -o Dpkg::Options::=--force-unsafe-io -y -qq)

# The package is one for the whole machine: one check at a time installs it
# and purges it. Any user may read the lock file, which is all flock needs.
lock=/tmp/quorrel-package-check.lock
[ -e "$lock" ] || (umask 022 && : >>"$lock")
exec 9<"$lock"
flock 9

if dpkg-query -W -f='${Status}' quorrel 2>/dev/null | grep -q "ok installed"; then
    fail "the package quorrel is installed on this machine already; the check would remove it, so it stops (remove it with: apt-get purge quorrel)"
fi

scratch="$(mktemp -d)"
installed=no
cleanup() {
    if [ "$installed" = yes ]; then "${apt[@]}" purge quorrel >/dev/null 2>&1 || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

rm -f "$build"/quorrel_*.deb
if ! (cd "$build" && cpack -G DEB) >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    fail "cpack could not make the package"
fi
debs=("$build"/quorrel_*_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one quorrel_*.deb in $build, found: ${debs[*]}"
deb="${debs[0]}"
version="$(dpkg-deb -f "$deb" Version)"
arch="$(dpkg-deb -f "$deb" Architecture)"
[ "$(basename "$deb")" = "quorrel_${version}_${arch}.deb" ] || fail "the package is named $(basename "$deb")"
# Its dependencies come from the libraries the program links (shlibdeps).
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libqt6core6 libqt6widgets6 libc6; do
    grep -q "\b$library\b" <<<"$depends" || fail "Depends names no $library: $depends"
done

# Its files, each where the system looks for it, and no debug information.
dpkg-deb -x "$deb" "$scratch/root"
root="$scratch/root"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
for f in usr/bin/quorrel \
         "usr/lib/$multiarch/quorrel/libquorrel_chat.so" \
         "usr/lib/$multiarch/quorrel/libquorrel_browser_gl.so" \
         "usr/lib/$multiarch/quorrel/libquorrel_chart.so" \
         "usr/lib/$multiarch/quorrel/libquorrel_vram.so" \
         usr/share/quorrel/bitmaps/colourbars.bmp usr/share/quorrel/bitmaps/gradient.bmp \
         usr/share/quorrel/bitmaps/noise.bmp usr/share/quorrel/chat.htm \
         usr/share/applications/quorrel.desktop usr/share/icons/hicolor/128x128/apps/quorrel.png \
         usr/share/metainfo/example.quorrel.Quorrel.metainfo.xml usr/share/man/man1/quorrel.1.gz \
         usr/share/bash-completion/completions/quorrel usr/share/doc/quorrel/copyright; do
    [ -f "$root/$f" ] || fail "the package lacks /$f"
done
for f in "$root/usr/bin/quorrel" "$root/usr/lib/$multiarch/quorrel/"*.so; do
    if readelf -S --wide "$f" | grep -q '\.debug_info'; then fail "${f#"$root"} is not stripped"; fi
done
LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/quorrel.1.gz" >/dev/null 2>"$scratch/man.log" || true
[ ! -s "$scratch/man.log" ] || { cat "$scratch/man.log" >&2; fail "the manual page has faults"; }
bash -n "$root/usr/share/bash-completion/completions/quorrel" || fail "the bash completion does not parse"

# The screenshot the metainfo shows is the suite's own picture of the main
# window after a run (test_windows), published beside the package.
shot="$build/screenshots/after-a-run.png"
[ "$(head -c 4 "$shot" 2>/dev/null | od -An -c | tr -d ' ')" = '211PNG' ] ||
    fail "the suite made no screenshot at $shot"
grep -q '<image>https://quorrel.example/screenshots/after-a-run.png</image>' \
    "$root/usr/share/metainfo/example.quorrel.Quorrel.metainfo.xml" ||
    fail "the metainfo does not show the suite's screenshot"

desktop-file-validate "$root/usr/share/applications/quorrel.desktop" ||
    fail "desktop-file-validate found faults in the menu entry"
appstreamcli validate --no-net --explain "$root/usr/share/metainfo/example.quorrel.Quorrel.metainfo.xml" \
    >"$scratch/appstream.log" 2>&1 || { cat "$scratch/appstream.log" >&2; fail "appstreamcli validate found faults"; }
# lintian takes a while; it reads only the package file, so it runs while
# the package is installed and tried.
lintian --fail-on error --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 &
lintian_pid=$!

# Installed as a user installs it. Its dependencies are on the machine
# already: the build needed them.
installed=yes
"${apt[@]}" install "$deb" >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log" >&2; fail "apt-get install $deb failed"; }

# Run from /usr/bin as an unprivileged user.
as_user="$here/tests/as_user.sh"
out="$(cd / && "$as_user" /usr/bin/quorrel --version)" || fail "quorrel --version failed"
[ "$out" = "quorrel 3 (Corvane 1.0 Engine)" ] || fail "quorrel --version says: $out"
(cd / && "$as_user" /usr/bin/quorrel --self-test) >"$scratch/self-test.log" 2>&1 ||
    { cat "$scratch/self-test.log" >&2; fail "quorrel --self-test failed"; }
# The display test finds the shipped bitmaps and the user's own, from their
# standard places; its report, on standard output, names them.
(cd / && "$as_user" sh -c '
    mkdir -p "$HOME/.local/share/quorrel/bitmaps" &&
    cp /usr/share/quorrel/bitmaps/gradient.bmp "$HOME/.local/share/quorrel/bitmaps/mine.bmp" &&
    /usr/bin/quorrel --test --allow-software --report -') >"$scratch/display.json" 2>"$scratch/display.log" ||
    { cat "$scratch/display.log" >&2; fail "quorrel --test failed"; }
for name in colourbars.bmp gradient.bmp noise.bmp mine.bmp; do
    grep -q "\"file\": \"$name\"" "$scratch/display.json" ||
        { cat "$scratch/display.json" >&2; fail "quorrel --test did not test $name"; }
done

# lintian runs as root too, and says that is not recommended.
wait "$lintian_pid" || { cat "$scratch/lintian.log" >&2; fail "lintian found errors"; }
grep '^[EW]:' "$scratch/lintian.log" >&2 || true

# Purged, nothing of it is left.
"${apt[@]}" purge quorrel >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log" >&2; fail "apt-get purge quorrel failed"; }
installed=no
if dpkg-query -W -f='${Status}' quorrel 2>/dev/null | grep -q "installed"; then
    fail "quorrel is still known to dpkg after the purge"
fi
left=()
while IFS= read -r path; do
    path="/${path#./}"
    case "$path" in
        /usr/share/quorrel* | /usr/lib/*/quorrel* | /usr/share/doc/quorrel* | /usr/bin/quorrel | \
        /usr/share/man/man1/quorrel* | /usr/share/bash-completion/completions/quorrel | \
        /usr/share/applications/quorrel* | /usr/share/metainfo/*Quorrel* | \
        /usr/share/icons/hicolor/128x128/apps/quorrel*)
            { [ -e "$path" ] || [ -L "$path" ]; } && left+=("$path") ;;
    esac
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's:/$::')
[ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
echo "package $(basename "$deb"): built, checked, installed, run as a user, purged: ok"
