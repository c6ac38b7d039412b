#!/bin/bash
# The real program on a virtual display (run under xvfb-run), as a user meets a folder "S" someone
# sent, whose "S.dezoruv" is a link to the user's notes: a window with a sample and no project yet,
# Ctrl+Shift+S (Package project), and in the GTK panel "Package project" the name of that link
# typed in full. The save asks first: the notes are unchanged while the question waits, Escape
# closes it and the notes are still unchanged, and no take was written; asked again, Return
# replaces the file the link leads to with the project file, the link stays, and the take lies
# in the folder S. Then, in a window started again, into another folder "S" whose link leads to
# the user's draft, turned by someone else to the user's thesis while the question is up: Return
# brings the question again, the very card a save asks afresh about the thesis, and nothing is
# written; Return again replaces the thesis, and the draft stays as it was.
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

# Ctrl+Shift+S, the link's path (`$1`, the one in "received" when none) typed into the panel and
# taken: waits until the panel is gone and the window has settled with what it shows then.
package_into_the_link() {
    focus "$window"
    xdotool key --clearmodifiers ctrl+shift+s
    panel=
    wait_until panel_shown || fail "no panel \"Package project\" appeared"
    focus "$panel"
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 30 "${1:-$received/S.dezoruv}"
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

# A sum of window `$1`'s pixels as they are now, to tell two pictures the same: all but the status
# bar at the bottom, whose message fades with time.
picture_sum() {
    python3 - "$1" <<'PY'
import ctypes, hashlib, sys
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
class Image(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in ("width", "height", "xoffset", "format")] + [
        ("data", ctypes.c_void_p)] + [(name, ctypes.c_int) for name in (
        "byte_order", "bitmap_unit", "bitmap_bit_order", "bitmap_pad", "depth", "bytes_per_line")]
display = x11.XOpenDisplay(None)
window = int(sys.argv[1], 0)
root, place, size = ctypes.c_ulong(), (ctypes.c_int * 2)(), (ctypes.c_uint * 4)()
x11.XGetGeometry(display, window, ctypes.byref(root), ctypes.byref(place, 0), ctypes.byref(place, 4),
                 ctypes.byref(size, 0), ctypes.byref(size, 4), ctypes.byref(size, 8), ctypes.byref(size, 12))
pointer = x11.XGetImage(display, window, 0, 0, size[0], size[1], 0xFFFFFFFF, 2)
if not pointer:
    sys.exit(1)
image = Image.from_address(pointer)
status_bar = 32
print(hashlib.sha256(ctypes.string_at(image.data, image.bytes_per_line * max(image.height - status_bar, 0))).hexdigest())
PY
}

# 3. Someone turns the link while the question is up. The window is started again, without a
#    project (Ctrl+Shift+S would now save the one it has). The card a save asks afresh about the
#    thesis is seen first, then Escape, and the link turned back to the draft.
kill -9 "$pid"
wait "$pid" 2>/dev/null
"$program" "$sample" 2>>"$work/stderr" &
pid=$!
window=$(wait_for_window) || exit 1
wait_for_file_shown "$window" Tone
draft="$HOME/draft.txt"
thesis="$HOME/thesis.txt"
printf 'my draft\n' >"$draft"
printf 'my thesis\n' >"$thesis"
cp "$draft" "$work/draft as it was"
cp "$thesis" "$work/thesis as it was"
turned="$work/turned/S"
mkdir -p "$turned"
ln -s "$thesis" "$turned/S.dezoruv"
package_into_the_link "$turned/S.dezoruv"
thesis_card=$(picture_sum "$window") || fail "the window's picture could not be read"
changes_window "$window" xdotool key --clearmodifiers Escape || fail "Escape closed no question about the thesis"
ln -sfn "$draft" "$turned/S.dezoruv"
package_into_the_link "$turned/S.dezoruv"
[ "$(picture_sum "$window")" != "$thesis_card" ] || fail "the question about the draft looks like the one about the thesis"
ln -sfn "$thesis" "$turned/S.dezoruv"
# Return answers the question about the draft: the question comes again, naming the thesis.
changes_window "$window" xdotool key --clearmodifiers Return || fail "Return changed nothing in the window"
mine_unchanged() { cmp -s "$draft" "$work/draft as it was" && cmp -s "$thesis" "$work/thesis as it was"; }
mine_unchanged || fail "the answer about the draft replaced a file: $(head -c 200 "$thesis")"
[ "$(ls -A "$turned")" = "S.dezoruv" ] || fail "the answer about the draft wrote into S: $(ls -A "$turned")"
[ "$(picture_sum "$window")" = "$thesis_card" ] || fail "the answer brought no question naming the thesis"
# Return again answers the question about the thesis: the thesis is the project file now.
xdotool key --clearmodifiers Return
thesis_written() { grep -q '"format": "dezoruv-project"' "$thesis"; }
wait_until thesis_written || fail "Return did not save the project into the thesis"
cmp -s "$draft" "$work/draft as it was" || fail "the draft was replaced"
[ "$(readlink "$turned/S.dezoruv")" = "$thesis" ] || fail "the link was replaced"
wait_until test -f "$turned/Audio Files/Take 1.wav" || fail "no take in the second S"
echo "PASS"
