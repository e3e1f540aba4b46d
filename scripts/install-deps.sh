#!/usr/bin/env bash
# Installs what Quirella needs to build, run and test on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format clang ccache
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
  libsqlcipher-dev sqlcipher libpq-dev postgresql openssl libssl-dev tcl libsimpleini-dev libbenchmark-dev mdbtools-dev
  libreoffice-writer libreoffice-calc libreoffice-dev
  xvfb xauth x11-utils openbox xdotool fonts-dejavu-core fonts-liberation2 poppler-utils
  locales qt6-translations-l10n python3-vobject python3-icalendar
  dbus-daemon dbus-bin at-spi2-core gir1.2-atspi-2.0 python3-gi
  librsvg2-bin desktop-file-utils appstream dpkg-dev fakeroot file xdg-user-dirs xdg-utils
  lintian
)
# A name counts as present when a package of that name is installed, or an installed package
# provides it (a virtual name is never "installed" itself): then a second run needs no network.
provided=" $(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Provides}\n' 2>/dev/null |
  awk '$1 ~ /^.i/ { $1 = ""; print }' | sed 's/([^)]*)//g; s/,/ /g' | tr -s ' \n' '  ') "
missing=()
for p in "${PACKAGES[@]}"; do
  case "$provided" in *" $p "*) ;; *) missing+=("$p") ;; esac
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
