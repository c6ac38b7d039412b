#!/bin/bash
# The checks that run as another user (nobody), run from a build that lies under a folder only its
# owner may enter, as a checkout in a home folder lies (root's home is 0700, and Debian 12 makes every
# home 0700): the programs of those checks, and the program itself, are copied into a new folder
# "checkout/build" below a folder of mode 0700, and each runs from there, in that folder, as CTest
# runs it from its build folder. The real window exports takes, and packages a project into a drop
# folder, as nobody; the places family's Package project as… and Export takes, the export of takes
# into a folder nobody may search, the save that fails at each of its calls in a drop folder, and a
# connection of another user to the link listener run their nobody's cases; the places and
# failing-save fuzz targets replay their seeds with TMPDIR in the closed folder. Each must pass, and
# none may leave its other user's part out.
# Root only (only root can become another user): elsewhere the check says so and is skipped.
# Usage: closed_folder_check.sh <xvfb_run.sh> <dezoruv> <places_window_check> <test_app>
#        <test_failing_calls> <test_platform> <places_fuzz> <places seeds> <failing_save_fuzz>
#        <failing-save seeds>
set -u
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: only root can run a check as another user"
    exit 77
fi
xvfb=$1 program=$2 window_check=$3 test_app=$4 failing_calls=$5 test_platform=$6
places_fuzz=$7 places_seeds=$8 failing_save_fuzz=$9 failing_save_seeds=${10}

home=$(mktemp -d "${TMPDIR:-/tmp}/dz-closed-home.XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
chmod 0700 "$home"
build="$home/checkout/build"
mkdir -p "$build/tmp"
for file in "$program" "$window_check" "$test_app" "$failing_calls" "$test_platform" "$places_fuzz" \
    "$failing_save_fuzz"; do
    cp "$file" "$build/" || exit 1
done
cp -r "$places_seeds" "$build/places_seeds" && cp -r "$failing_save_seeds" "$build/failing_save_seeds" || exit 1
cd "$build" || exit 1
echo "the build: $build (the folder $home is of mode $(stat -c %a "$home"), root's)"

failed=()
# Runs a check; it fails where it ends otherwise than with status 0, or its output says that it left
# its other user's part out (a skipped test, nobody's cases left out).
check() {
    local name=$1
    shift
    echo "== $name"
    local output status
    output=$("$@" 2>&1)
    status=$?
    printf '%s\n' "$output" | tail -n 25
    if [ "$status" -ne 0 ]; then
        failed+=("$name (status $status)")
    elif printf '%s\n' "$output" | grep -qE '^SKIP|\[  SKIPPED \]|cases are left out'; then
        failed+=("$name (it left its other user's part out)")
    fi
}

check "the real window exports takes as nobody" "$xvfb" "$build/places_window_check" "$build/dezoruv" export-closed
check "the real window packages a project into a drop folder as nobody" "$xvfb" "$build/places_window_check" \
    "$build/dezoruv" package-drop-folder
check "the places family, as nobody too" "$build/test_app" \
    --gtest_filter='Routes/PathCommandAtPlaces.*/Package_project_as_the_save_panel:Routes/PathCommandAtPlaces.*/Export_takes_the_folder_panel:TakesTest.ExportAtPlacesWhoseSearchAnswersOtherwiseSaysWhyOrFitsTheName'
check "a save that fails at each call in a drop folder, as nobody" "$build/test_failing_calls" \
    --gtest_filter='*drop_folder*'
check "another user's connection to the link" "$build/test_platform" \
    --gtest_filter='LinkSockets.RefusesAConnectionOfAnotherUser'
check "the places seeds" env TMPDIR="$build/tmp" "$build/places_fuzz" "$build/places_seeds"
check "the failing-save seeds" env TMPDIR="$build/tmp" "$build/failing_save_fuzz" "$build/failing_save_seeds"

if [ "${#failed[@]}" -ne 0 ]; then
    printf 'FAIL: %s\n' "${failed[@]}"
    exit 1
fi
echo "PASS: every check that runs as another user passed from a build under a folder of mode 0700"
