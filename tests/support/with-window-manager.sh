#!/bin/sh
# Runs a command on a fresh X server (Xvfb, 1920x1080) with openbox managing its windows, so
# that window states and pointer events behave as on a desktop. The server chooses a free
# display number itself (-displayfd), so parallel runs and other X servers on the machine never
# race for one. The programs started get the X platform whatever the caller's environment says.
# The window manager and the server are stopped when the command ends; its exit status is kept.
set -u
work=$(mktemp -d)
# Only clients given the cookie may connect; the server takes it whatever number it chooses.
cookie=$(mcookie)
xauth -q -f "$work/server" add :0 . "$cookie" 2>/dev/null
# -noreset: a server resets when its last client leaves, and refuses connections meanwhile; the
# readiness checks below connect and leave while openbox may still be opening its display.
Xvfb -displayfd 3 -auth "$work/server" -screen 0 1920x1080x24 -nolisten tcp -noreset \
  3>"$work/display" >"$work/log" 2>&1 &
server=$!
cleanup() {
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$work"
}
# The bounds are generous: a loaded machine starts them late, and a dead one ends the wait.
tries=0
until [ -s "$work/display" ] && grep -q '^[0-9][0-9]*$' "$work/display"; do
  tries=$((tries + 1))
  if [ "$tries" -gt 1200 ] || ! kill -0 "$server" 2>/dev/null; then
    echo "with-window-manager.sh: Xvfb did not start" >&2
    cat "$work/log" >&2
    cleanup
    exit 2
  fi
  sleep 0.05
done
DISPLAY=:$(cat "$work/display")
xauth -q -f "$work/client" add "$DISPLAY" . "$cookie" 2>/dev/null
XAUTHORITY=$work/client
QT_QPA_PLATFORM=xcb
export DISPLAY XAUTHORITY QT_QPA_PLATFORM
unset WAYLAND_DISPLAY
openbox --sm-disable >"$work/wm-log" 2>&1 &
wm=$!
# Ready once it has claimed the screen.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  tries=$((tries + 1))
  if [ "$tries" -gt 1200 ] || ! kill -0 "$wm" 2>/dev/null; then
    echo "with-window-manager.sh: openbox did not start" >&2
    cat "$work/wm-log" >&2
    cleanup
    exit 2
  fi
  sleep 0.05
done
"$@"
status=$?
cleanup
exit "$status"
