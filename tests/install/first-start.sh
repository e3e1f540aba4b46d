#!/usr/bin/env bash
# A new user's first and second start, as from the desktop menu (run under a window manager by
# tests/support/with-window-manager.sh): the first start asks for the folder, proposing Quirella
# in the documents folder; the sample data is chosen with the keyboard and the program opens
# there. The second start opens the same folder without asking. The start-up timing switch ends
# the program after its window's first paint.
set -euo pipefail
build=$(cd "${1:?usage: first-start.sh BUILD}" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home QUIRELLA_TEMPI_AVVIO=1
unset XDG_CONFIG_HOME QT_QPA_PLATFORM
mkdir -p "$home/.config"
printf 'XDG_DOCUMENTS_DIR="$HOME/Documenti"\n' > "$home/.config/user-dirs.dirs"
folder=$home/Documenti/Quirella
fail() { echo "first-start: $*" >&2; exit 1; }
cd "$home"

"$build/quirella-avvio" </dev/null 2>"$home/marks1" &
pid=$!
dialog=""
for _ in $(seq 600); do
  dialog=$(xdotool search --onlyvisible --name '^Quirella$' 2>/dev/null | head -1) && [ -n "$dialog" ] && break
  sleep 0.2
done
[ -n "$dialog" ] || fail "no folder dialog on the first start"
xdotool windowactivate --sync "$dialog"
# The window manager names the dialog active when it asks it to take the focus; the keys go
# where the focus is once the program has taken it.
for _ in $(seq 600); do
  [ "$(xdotool getwindowfocus 2>/dev/null)" = "$dialog" ] && break
  sleep 0.1
done
xdotool key --clearmodifiers alt+e
xdotool key --clearmodifiers alt+a
for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$pid" 2>/dev/null && { kill "$pid"; fail "the first start did not end"; }
wait "$pid" || fail "the first start failed: $(cat "$home/marks1")"
grep -q " paint " "$home/marks1" || fail "no main window on the first start"
[ "$(cat "$home/.config/quirella/cartella")" = "$folder" ] || fail "the folder was not remembered"
for f in schedario.mdb schedario_backup.mdb stampe/elenco_clienti.frf word/lettera_commerciale.docx manuale.pdf; do
  [ -s "$folder/$f" ] || fail "$f missing in the new folder"
done
"$build/quirella-archivio" controlla "$folder" | grep -q "^Schede: 300$" || fail "no sample data"

# The second start asks nothing: it would wait for an answer and not end by itself.
rm "$folder/schedario_backup.mdb"
timeout 120 "$build/quirella-avvio" </dev/null 2>"$home/marks2" || fail "the second start did not end by itself"
grep -q " paint " "$home/marks2" || fail "no main window on the second start"
[ -s "$folder/schedario_backup.mdb" ] || fail "the second start did not open $folder"
echo "first-start: asked once, opened the sample folder twice"
