#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that it is one
# application folder with a launcher, a menu entry and an icon, and that the
# installed program starts from its launcher.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
app="$prefix/lib/quorrel"
for f in quorrel libquorrel_chat.so libquorrel_browser_gl.so libquorrel_vram.so colourbars.bmp gradient.bmp noise.bmp chat.htm; do
    [ -f "$app/$f" ] || { echo "missing in the application folder: $f"; exit 1; }
done
[ "$(readlink -f "$prefix/bin/quorrel")" = "$(readlink -f "$app/quorrel")" ] || { echo "bin/quorrel does not lead to the program"; exit 1; }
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
