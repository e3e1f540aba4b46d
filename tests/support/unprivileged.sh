#!/bin/sh
# Runs a test program as an ordinary user: itself when the suite already runs as one, and as
# nobody when it runs as root (as CI does), so that what root may do anyway (write into a
# read-only folder, read a file of mode 0) is refused as it is for the program's users.
# Usage: unprivileged.sh PROGRAM ARGS...
set -eu
if [ "$(id -u)" -ne 0 ]; then
  exec "$@"
fi
program=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# The build tree may lie in a folder nobody cannot enter (root's home): run a copy.
cp "$program" "$work/"
mkdir "$work/home"
chown nobody "$work/home"
cd "$work/home"
setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env \
  env HOME="$work/home" LC_ALL="${LC_ALL:-C.UTF-8}" QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" \
  QT_LOGGING_RULES="${QT_LOGGING_RULES:-}" ASAN_OPTIONS="${ASAN_OPTIONS:-}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" TMPDIR=/tmp \
  "$work/$(basename "$program")" "$@"
