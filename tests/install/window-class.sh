#!/usr/bin/env bash
# The desktop matches a window to its menu entry by the window's class: under a real X server
# the class quirella sets must be the entry's StartupWMClass, and the entry's file name the
# desktop file name the program gives (its id on Wayland).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: window-class.sh BUILD DESKTOP_FILE}" && pwd)
entry=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/quirella-archivio" nuovo "$work" >/dev/null
want=$(sed -n 's/^StartupWMClass=//p' "$entry")
cd "$work"
# The program gets the X platform from the wrapper even when the caller runs offscreen.
got=$(sh "$here/../support/with-window-manager.sh" bash -c '
  "$0/quirella" 2>/dev/null & pid=$!
  for _ in $(seq 600); do
    w=$(xdotool search --all --pid "$pid" --name Quirella 2>/dev/null | head -1) && [ -n "$w" ] && break
    sleep 0.2
  done
  [ -n "$w" ] && xprop -id "$w" WM_CLASS
  sleep 2; kill -TERM "$pid"; wait "$pid" || true' "$build")
echo "window: $got; entry: StartupWMClass=$want"
[[ "$got" == *"\"$want\""* ]] || { echo "the window's class is not the entry's StartupWMClass" >&2; exit 1; }
name=$(grep -o 'setDesktopFileName(u"[^"]*' "$here/../../app/programsetup.cpp" | sed 's/.*u"//')
[ "$(basename "$entry" .desktop)" = "$name" ] || { echo "desktop file name $name is not the entry's" >&2; exit 1; }
