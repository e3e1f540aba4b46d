#!/bin/sh
# Runs a command with a private D-Bus session bus and the accessibility bus on it, as a
# desktop with a screen reader running has them: the command's programs and a reader (the
# test) meet there and nowhere else. The command's exit status is kept.
set -u
if [ "${1:-}" != "--inner" ]; then
  exec dbus-run-session -- "$0" --inner "$@"
fi
shift
# Asking for its address starts the accessibility bus (and its registry) on this session.
tries=0
until dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
  org.a11y.Bus.GetAddress >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ "$tries" -gt 600 ]; then
    echo "with-accessibility-bus.sh: the accessibility bus did not start" >&2
    exit 2
  fi
  sleep 0.1
done
exec "$@"
