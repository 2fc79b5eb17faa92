#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that each file lies
# in its standard place (the program on the path, its modules in the
# multiarch library folder, its bitmaps and page in share/quorrel/), with a
# menu entry and an icon, and that the installed program starts and finds its
# bitmaps there.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
modules="$(echo "$prefix"/lib/*/quorrel)"
data="$prefix/share/quorrel"
for f in bin/quorrel share/man/man1/quorrel.1.gz share/bash-completion/completions/quorrel \
         share/metainfo/example.quorrel.Quorrel.metainfo.xml share/doc/quorrel/copyright; do
    [ -f "$prefix/$f" ] || { echo "missing: $f"; exit 1; }
done
for f in libquorrel_chat.so libquorrel_browser_gl.so libquorrel_chart.so libquorrel_vram.so; do
    [ -f "$modules/$f" ] || { echo "missing in the module folder $modules: $f"; exit 1; }
done
for f in bitmaps/colourbars.bmp bitmaps/gradient.bmp bitmaps/noise.bmp chat.htm; do
    [ -f "$data/$f" ] || { echo "missing in the data folder: $f"; exit 1; }
done
grep -qx "Exec=quorrel" "$prefix/share/applications/quorrel.desktop" || { echo "bad menu entry"; exit 1; }
grep -qx "Icon=quorrel" "$prefix/share/applications/quorrel.desktop" || { echo "bad menu entry"; exit 1; }
# Exactly one of freedesktop.org's main menu categories, or some menus list
# the program twice.
main_categories="$(grep '^Categories=' "$prefix/share/applications/quorrel.desktop" | cut -d= -f2 |
    tr ';' '\n' | grep -cxE 'AudioVideo|Audio|Video|Development|Education|Game|Graphics|Network|Office|Science|Settings|System|Utility' || true)"
[ "$main_categories" -eq 1 ] || { echo "the menu entry names $main_categories main categories"; exit 1; }
file_type="$(head -c 8 "$prefix/share/icons/hicolor/128x128/apps/quorrel.png" | od -An -c | tr -d ' ')"
[ "$file_type" = '211PNG\r\n032\n' ] || { echo "the icon is not a PNG: $file_type"; exit 1; }
# Started through its launcher, the program finds its bitmaps and stays up.
set +e
timeout 3 "$prefix/bin/quorrel" 2>/dev/null
status=$?
set -e
[ "$status" -eq 124 ] || { echo "the installed program ended with status $status"; exit 1; }
echo "install layout and launch: ok"
