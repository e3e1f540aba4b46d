#!/usr/bin/env bash
# Installs the build into a temporary root and runs the installed programs there.
set -euo pipefail
build=$(cd "${1:?usage: install-and-smoke.sh BUILD}" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root/usr" >/dev/null
"$(dirname "$0")/../../scripts/smoke-installed" "$root"
