// A project save killed at random moments: every file of the project is whole, in its old or
// its new version, at most one temporary file per target is left, and the next save succeeds
// and removes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "project/project_file.h"
#include "support/kill_while_saving.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFrames = 24000;  // half a second at 48 kHz

// Every sample of a version's take holds one level, so a mix of two versions shows.
float level(int version, int take) { return static_cast<float>(version % 4096 + 1) / (4096.0f * static_cast<float>(take)); }

std::shared_ptr<Doc> take_doc(int version, int take) {
    auto doc = std::make_shared<Doc>();
    doc->sample_rate = 48000;
    doc->depth = Depth::Float32;
    doc->title = "v" + std::to_string(version);
    doc->channels.clear();
    for (int c = 0; c < 2; ++c) doc->channels.emplace_back(std::vector<float>(kFrames, level(version, take)));
    return doc;
}

bool save(const std::string& path, int version) {
    auto one = take_doc(version, 1);
    auto two = take_doc(version, 2);
    ProjectWrite w;
    w.path = path;
    w.takes = {{1, one.get()}, {2, two.get()}};
    w.shared_markers = SharedMarkers{48000, {}};
    w.current = 1;
    w.take_counter = 2;
    return write_project_files(w).ok();
}

// The version a take's audio holds, or -1 when its samples are not all of one version.
int version_of(const Doc& doc, int take) {
    if (doc.channels.size() != 2 || doc.length() != kFrames) return -1;
    const float first = doc.channels[0][0];
    for (const Channel& c : doc.channels)
        for (float s : c.samples())
            if (s != first) return -1;
    for (int v = 0; v < 4096; ++v)
        if (level(v, take) == first) return v;
    return -1;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

bool subset(const std::set<std::string>& names, const std::set<std::string>& allowed) {
    return std::includes(allowed.begin(), allowed.end(), names.begin(), names.end());
}

TEST(ProjectCrash, EveryKillLeavesWholeFilesAndTheNextSaveCleansUp) {
    test::TempFolder dir;
    const std::string path = dir / "S/S.dezoruv";
    const auto started = std::chrono::steady_clock::now();
    for (int v = 0; v < 3; ++v) ASSERT_TRUE(save(path, v));
    const auto one_save = (std::chrono::steady_clock::now() - started) / 3;

    test::KillMoments moments(one_save);
    for (int kill = 0; kill < 50; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const int first = 100 + kill * 40;
        ASSERT_TRUE(test::kill_while_saving([&](int v) { return save(path, v); }, first,
                                            moments.next()))
            << "a save in the child failed";

        EXPECT_TRUE(subset(names_in(dir / "S"), {"Audio Files", "S.dezoruv", "S.dezoruv.tmp"}));
        EXPECT_TRUE(subset(names_in(dir / "S/Audio Files"),
                           {"Take 1.wav", "Take 1.wav.tmp", "Take 2.wav", "Take 2.wav.tmp"}));
        auto bytes = read_regular_file(path);
        ASSERT_TRUE(bytes) << bytes.error();
        auto loaded = read_project(path, *bytes);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_GE(version_of(loaded->doc, 1), 0);
        ASSERT_EQ(loaded->takes.size(), 1u);
        EXPECT_GE(version_of(loaded->takes[0].second, 2), 0);
        EXPECT_EQ(loaded->doc.title.front(), 'v');

        // The next save succeeds and leaves no temporary file.
        ASSERT_TRUE(save(path, 99));
        EXPECT_EQ(names_in(dir / "S"), (std::set<std::string>{"Audio Files", "S.dezoruv"}));
        EXPECT_EQ(names_in(dir / "S/Audio Files"), (std::set<std::string>{"Take 1.wav", "Take 2.wav"}));
    }
}

// Killed at each step of the save in turn: nothing is renamed before every file is flushed, the
// takes go into place before the project file, and the project file last.
TEST(ProjectCrash, EveryFileIsFlushedBeforeTheFirstRenameAndTheProjectFileGoesLast) {
    test::TempFolder dir;
    const std::string path = dir / "S/S.dezoruv";
    const struct {
        int step;  // 1-3 take 1, take 2, project flushed; 4-6 renamed in that order
        int take1, take2, project;
    } cases[] = {{1, 1, 1, 1}, {2, 1, 1, 1}, {3, 1, 1, 1}, {4, 2, 1, 1}, {5, 2, 2, 1}, {6, 2, 2, 2}, {7, 2, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE("killed after step " + std::to_string(c.step));
        ASSERT_TRUE(save(path, 1));
        ASSERT_TRUE(test::kill_at_step([&](int v) { return save(path, v); }, 2, c.step));
        auto bytes = read_regular_file(path);
        ASSERT_TRUE(bytes);
        auto loaded = read_project(path, *bytes);
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_EQ(loaded->takes.size(), 1u);
        EXPECT_EQ(version_of(loaded->doc, 1), c.take1);
        EXPECT_EQ(version_of(loaded->takes[0].second, 2), c.take2);
        EXPECT_EQ(loaded->doc.title, "v" + std::to_string(c.project));
    }
}

}  // namespace
}  // namespace dz
