#!/bin/sh
# Runs a command on a fresh X server (xvfb-run, 1920x1080) with openbox managing its
# windows, so that window states and pointer events behave as on a desktop. The window
# manager is stopped when the command ends; the command's exit status is kept.
set -u
if [ "${1:-}" != "--inner" ]; then
  # A random first display number keeps parallel runs from racing for the same one.
  first=$(( 100 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 3000 ))
  exec xvfb-run -a -n "$first" -s "-screen 0 1920x1080x24 -nolisten tcp" "$0" --inner "$@"
fi
shift
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# Ready once it has claimed the screen.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ] || ! kill -0 "$wm" 2>/dev/null; then
    echo "with-window-manager.sh: openbox did not start" >&2
    kill "$wm" 2>/dev/null
    exit 2
  fi
  sleep 0.05
done
"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit "$status"
