// A sample save killed at random moments: the WAV and its sidecar are each whole, in their old
// or their new version, at most one temporary file per target is left, and the next save
// succeeds and removes it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "app/save_sample.h"
#include "io/audio_file.h"
#include "prefs/sidecar.h"
#include "support/kill_while_saving.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFrames = 96000;  // two seconds at 48 kHz

float level(int version) { return static_cast<float>(version % 4096 + 1) / 4096.0f; }

// Saves version `version` of a stereo sample with one marker named after the version. The
// window is built here, in the process that saves.
bool save(const fs::path& folder, int version) {
    TestServices fakes;
    fakes.paths.config = folder / "cfg";
    AppState app(fakes.services());
    auto doc = std::make_shared<Doc>();
    doc->sample_rate = 48000;
    doc->depth = Depth::Float32;
    doc->channels.clear();
    for (int c = 0; c < 2; ++c) doc->channels.emplace_back(std::vector<float>(kFrames, level(version)));
    doc->markers = {make_marker(1000, std::nullopt, "v" + std::to_string(version))};
    app.doc = doc;
    const SaveSampleOutcome outcome = save_sample_to(app, (folder / "loop.wav").string(), false, false);
    return outcome.wav_written && outcome.sidecar_written;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != "cfg") names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(SaveSampleCrash, EveryKillLeavesWholeFilesAndTheNextSaveCleansUp) {
    test::TempFolder folder;
    const auto started = std::chrono::steady_clock::now();
    for (int v = 0; v < 3; ++v) ASSERT_TRUE(save(folder.path(), v));
    const auto one_save = (std::chrono::steady_clock::now() - started) / 3;

    test::KillMoments moments(one_save);
    for (int kill = 0; kill < 50; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        ASSERT_TRUE(test::kill_while_saving([&](int v) { return save(folder.path(), v); }, 100 + kill * 40,
                                            moments.next()))
            << "a save in the child failed";

        const std::set<std::string> left = names_in(folder.path());
        for (const auto& name : left) {
            EXPECT_TRUE(name == "loop.wav" || name == "loop.wav.tmp" || name == "loop.plx" || name == "loop.plx.tmp")
                << name;
        }
        // Both files whole: the audio of one version throughout, the sidecar readable.
        auto doc = load_audio_file(folder / "loop.wav");
        ASSERT_TRUE(doc) << doc.error();
        ASSERT_EQ(doc->length(), kFrames);
        const float first = doc->channels[0][0];
        for (const Channel& c : doc->channels)
            for (float s : c.samples()) ASSERT_EQ(s, first);
        const SidecarResult sidecar = read_sidecar((folder / "loop.wav").string(), *doc);
        ASSERT_EQ(sidecar.kind, SidecarResult::Kind::Applied) << sidecar.warning;
        ASSERT_EQ(doc->markers.size(), 1u);

        // The next save succeeds and leaves no temporary file.
        ASSERT_TRUE(save(folder.path(), 99));
        EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"loop.plx", "loop.wav"}));
    }
}

// The version of the saved audio and of its sidecar's marker.
std::pair<int, std::string> saved_versions(const fs::path& folder) {
    auto doc = load_audio_file(folder / "loop.wav");
    if (!doc || doc->channels.empty()) return {-1, ""};
    const int audio = static_cast<int>(std::lround(doc->channels[0][0] * 4096.0f)) - 1;
    const SidecarResult sidecar = read_sidecar((folder / "loop.wav").string(), *doc);
    if (sidecar.kind != SidecarResult::Kind::Applied || doc->markers.empty()) return {audio, ""};
    return {audio, doc->markers[0].name};
}

// Killed at each step of the save in turn: until the first rename both files are old, after
// the last both are new. Only a kill between the two renames (one system call apart) pairs new
// audio with the old sidecar.
TEST(SaveSampleCrash, BothFilesAreFlushedBeforeEitherIsRenamed) {
    test::TempFolder folder;
    ASSERT_TRUE(save(folder.path(), 1));
    const struct {
        int step;  // after: 1 audio flushed, 2 sidecar flushed, 3 audio renamed, 4 sidecar renamed
        int audio;
        const char* marker;
    } cases[] = {{1, 1, "v1"}, {2, 1, "v1"}, {3, 2, "v1"}, {4, 2, "v2"}, {5, 2, "v2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("killed after step " + std::to_string(c.step));
        ASSERT_TRUE(save(folder.path(), 1));
        ASSERT_TRUE(test::kill_at_step([&](int v) { return save(folder.path(), v); }, 2, c.step));
        EXPECT_EQ(saved_versions(folder.path()), std::make_pair(c.audio, std::string(c.marker)));
    }
}

}  // namespace
}  // namespace dz
