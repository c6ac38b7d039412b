// The real program under xvfb-run with SDL's dummy audio: its window title for a new sample
// and for a WAV named on the command line, and status 0 after a close request. Skipped where
// xvfb-run, xdotool or the built program are missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "io/wav_writer.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

bool have_program(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// The build folder holds this test at tests/app and the program at src/main.
fs::path build_root() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path(); }

// Starts the program with `argument` (may be empty), waits for its title to become `title`,
// asks the window to close and checks the exit status. Prints "PASS" or what failed.
constexpr const char* kScript = R"SH(#!/bin/bash
set -u
program=$1; closer=$2; work=$3; expected=$4; shift 4
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" SDL_AUDIODRIVER=dummy
# The display and D-Bus libraries keep allocations to the end of the process; a sanitizer
# build of the program would report them and exit with an error.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
mkdir -p "$HOME"
"$program" "$@" 2>"$work/stderr" &
pid=$!
# Deadlines, not fixed waits: on a busy machine the first frame (fonts, shaders) takes long.
# Each wait counts seconds, not tries: under load one xdotool call alone can take a second.
window=
deadline=$((SECONDS + 90))
while [ "$SECONDS" -lt "$deadline" ]; do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "FAIL: ended early"; cat "$work/stderr"; exit 1; }
    sleep 0.1
done
[ -n "$window" ] || { echo "FAIL: no window"; kill "$pid"; exit 1; }
title=
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ]; do
    title=$(xdotool getwindowname "$window")
    [ "$title" = "$expected" ] && break
    sleep 0.1
done
[ "$title" = "$expected" ] || { echo "FAIL: title \"$title\""; kill "$pid"; exit 1; }
xprop -id "$window" WM_NORMAL_HINTS | grep -q 'minimum size: 1167 by 345' || { echo "FAIL: minimum size"; kill "$pid"; exit 1; }
if [ -x "$closer" ]; then "$closer" "$window"; else kill -TERM "$pid"; fi
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ]; do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && { echo "FAIL: still running"; kill -9 "$pid"; exit 1; }
wait "$pid"; status=$?
[ "$status" -eq 0 ] || { echo "FAIL: status $status"; cat "$work/stderr"; exit 1; }
echo PASS
)SH";

class ProgramStart : public ::testing::Test {
protected:
    void SetUp() override {
        program = build_root() / "src" / "main" / "dezoruv";
        closer = build_root() / "tests" / "platform" / "x11_close_request";
        if (!have_program("xvfb-run") || !have_program("xdotool") || !have_program("xprop") ||
            !fs::exists(program))
            GTEST_SKIP() << "needs xvfb-run, xdotool, xprop and the built program";
        work = fs::temp_directory_path() / ("dz_program_start_" + std::to_string(::getpid()));
        fs::create_directories(work);
        script = work / "run.sh";
        std::ofstream(script) << kScript;
        fs::permissions(script, fs::perms::owner_all);
    }
    void TearDown() override {
        if (!work.empty()) fs::remove_all(work);
    }
    // Runs the program and returns the script's last line.
    std::string run(const std::string& expected_title, const std::string& argument) {
        const fs::path out = work / "out.txt";
        std::string command = "'" DZ_TEST_DATA_DIR "/../support/xvfb_run.sh' '" + script.string() + "' '" + program.string() + "' '" +
                              closer.string() + "' '" + work.string() + "' '" + expected_title + "'";
        if (!argument.empty()) command += " '" + argument + "'";
        command += " >'" + out.string() + "' 2>&1";
        std::system(command.c_str());
        std::ifstream in(out);
        std::string line, last;
        while (std::getline(in, line))
            if (!line.empty()) last = line;
        return last;
    }

    fs::path program, closer, work, script;
};

TEST_F(ProgramStart, NewSampleTitleAndCleanExit) {
    EXPECT_EQ(run("Dezoruv \xE2\x80\x93 Recording 01", ""), "PASS");
}

TEST_F(ProgramStart, LoadsTheFirstArgument) {
    const std::vector<std::vector<float>> audio(2, std::vector<float>(4410, 0.25f));
    const fs::path wav = work / "Beat.wav";
    ASSERT_TRUE(write_wav(wav, 44100, audio, WavFormat::int16()).ok());
    EXPECT_EQ(run("Dezoruv \xE2\x80\x93 Beat", wav.string()), "PASS");
}

}  // namespace
}  // namespace dz
