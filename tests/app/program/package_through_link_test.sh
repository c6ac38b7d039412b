#!/bin/bash
# The real program on a virtual display (run under xvfb-run), as a user meets a folder "S" someone
# sent, whose "S.dezoruv" is a link to the user's notes: a window with a sample and no project yet,
# Ctrl+Shift+S (Package project), and in the GTK panel "Package project" the name of that link
# typed in full. The save asks first: the notes are unchanged while the question waits, Escape
# closes it and the notes are still unchanged, and no take was written; asked again, Return
# replaces the file the link leads to with the project file, the link stays, and the take lies
# in the folder S.
# Usage: package_through_link_test.sh <dezoruv> <x11_wait_settled>
set -u
program=$1
settled=$2
. "$(dirname "$0")/../../support/program_session.sh"

sample="$work/Tone.wav"
python3 "$(dirname "$0")/../../support/wide_sample.py" "$sample" 1 4410 || fail "no sample"
notes="$HOME/notes.txt"
printf 'my notes\n' >"$notes"
cp "$notes" "$work/notes as they were"
received="$work/received/S"
mkdir -p "$received"
ln -s "$notes" "$received/S.dezoruv"

notes_unchanged() { cmp -s "$notes" "$work/notes as they were"; }
# Whether nothing of a save lies in S: the link alone, still leading to the notes.
nothing_saved() {
    [ "$(ls -A "$received")" = "S.dezoruv" ] && [ "$(readlink "$received/S.dezoruv")" = "$notes" ]
}
focus() { xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"; }
# The panel's window (--all: of the program and so named; xdotool's default takes either).
panels() { xdotool search --all --onlyvisible --pid "$pid" --name '^Package project$' 2>/dev/null; }
panel_shown() { panel=$(panels | head -n 1); [ -n "$panel" ]; }
panel_gone() { [ -z "$(panels)" ]; }

: >"$work/stderr"
"$program" "$sample" 2>"$work/stderr" &
pid=$!
window=$(wait_for_window) || exit 1
wait_for_file_shown "$window" Tone

# Ctrl+Shift+S, the link's path typed into the panel and taken: waits until the panel is gone
# and the window has settled with what it shows then.
package_into_the_link() {
    focus "$window"
    xdotool key --clearmodifiers ctrl+shift+s
    panel=
    wait_until panel_shown || fail "no panel \"Package project\" appeared"
    focus "$panel"
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 30 "$received/S.dezoruv"
    xdotool key --clearmodifiers Return
    wait_until panel_gone || fail "the panel did not take the name"
    "$settled" "$window" || fail "the window's picture never settled after the panel"
    focus "$window"
}

# 1. The question shows and nothing is written while it waits; Escape cancels it.
package_into_the_link
notes_unchanged || fail "the notes were replaced without a question: $(head -c 200 "$notes")"
nothing_saved || fail "the save wrote into S without a question: $(ls -A "$received")"
changes_window "$window" xdotool key --clearmodifiers Escape || fail "Escape closed no question"
notes_unchanged || fail "Escape replaced the notes"
nothing_saved || fail "Escape left a save in S: $(ls -A "$received")"

# 2. Asked again and confirmed: the file the link leads to is the project file, the take in S.
package_into_the_link
notes_unchanged || fail "the notes were replaced before the second answer"
xdotool key --clearmodifiers Return
project_written() { grep -q '"format": "dezoruv-project"' "$notes"; }
wait_until project_written || fail "Return did not save the project through the link"
[ -L "$received/S.dezoruv" ] && [ "$(readlink "$received/S.dezoruv")" = "$notes" ] || fail "the link was replaced"
wait_until test -f "$received/Audio Files/Take 1.wav" || fail "no take in S"
echo "PASS"
