// A project save killed at random moments: once the next open has settled what the kill cut
// off, the takes and the project file are all of one save, the old or the new one; at most one
// temporary file per target is left, and the next save succeeds and removes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The names in a folder, the token of a save's kept files written as "{token}".
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        const std::size_t wav = name.find(".wav.");
        if (name.ends_with(".old") && wav != std::string::npos && name.size() == wav + 5 + 16 + 4)
            name.replace(wav + 5, 16, "{token}");
        names.insert(std::move(name));
    }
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

        EXPECT_TRUE(subset(names_in(dir / "S"), {"Audio Files", "S.dezoruv", "S.dezoruv.kept", "S.dezoruv.tmp"}));
        EXPECT_TRUE(subset(names_in(dir / "S/Audio Files"),
                           {"Take 1.wav", "Take 1.wav.{token}.old", "Take 1.wav.tmp", "Take 2.wav",
                            "Take 2.wav.{token}.old", "Take 2.wav.tmp"}));
        // The next open: the switch settled, then the project read.
        ASSERT_TRUE(settle_project_switch(path));
        EXPECT_TRUE(subset(names_in(dir / "S"), {"Audio Files", "S.dezoruv", "S.dezoruv.tmp"}));
        EXPECT_TRUE(subset(names_in(dir / "S/Audio Files"),
                           {"Take 1.wav", "Take 1.wav.tmp", "Take 2.wav", "Take 2.wav.tmp"}));
        auto bytes = read_regular_file(path);
        ASSERT_TRUE(bytes) << bytes.error();
        auto loaded = read_project(path, *bytes);
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_EQ(loaded->takes.size(), 1u);
        const int project = std::atoi(loaded->doc.title.c_str() + 1);
        EXPECT_EQ(loaded->doc.title, "v" + std::to_string(project));
        EXPECT_EQ(version_of(loaded->doc, 1), project);
        EXPECT_EQ(version_of(loaded->takes[0].second, 2), project);

        // The next save succeeds and leaves no temporary file.
        ASSERT_TRUE(save(path, 99));
        EXPECT_EQ(names_in(dir / "S"), (std::set<std::string>{"Audio Files", "S.dezoruv"}));
        EXPECT_EQ(names_in(dir / "S/Audio Files"), (std::set<std::string>{"Take 1.wav", "Take 2.wav"}));
    }
}

// Killed at each step of the save in turn: nothing is renamed before every file and the
// record of the takes about to be kept aside are flushed, each old take is kept aside before
// the new one takes its name, and the project file goes last. Read as it was left, a project may pair new takes with the old project file; settled
// as the next open settles it, it is all old until the project file is renamed and all new
// from then on.
TEST(ProjectCrash, TheProjectFileSwitchesAllFilesAtOnce) {
    test::TempFolder dir;
    const std::string path = dir / "S/S.dezoruv";
    const struct {
        // 1-3 take 1, take 2 and the project flushed; 4-5 the record flushed, then its folder;
        // 6-7 take 1 kept aside and renamed; 8-9 the same for take 2; 10 the audio folder
        // flushed; 11 the project renamed; 12 its folder flushed.
        int step;
        // As left (a take kept aside and not yet replaced is missing: -1), then settled.
        int left_take1, left_take2, project;
    } cases[] = {{1, 1, 1, 1},  {2, 1, 1, 1},  {3, 1, 1, 1}, {4, 1, 1, 1},   {5, 1, 1, 1},   {6, -1, 1, 1},
                 {7, 2, 1, 1},  {8, 2, -1, 1}, {9, 2, 2, 1}, {10, 2, 2, 1}, {11, 2, 2, 2}, {12, 2, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE("killed after step " + std::to_string(c.step));
        ASSERT_TRUE(save(path, 1));
        ASSERT_TRUE(test::kill_at_step([&](int v) { return save(path, v); }, 2, c.step));
        auto bytes = read_regular_file(path);
        ASSERT_TRUE(bytes);
        auto left = read_project(path, *bytes);
        if (c.left_take1 < 0 || c.left_take2 < 0) {
            EXPECT_FALSE(left);
        } else {
            ASSERT_TRUE(left) << left.error();
            EXPECT_EQ(version_of(left->doc, 1), c.left_take1);
            EXPECT_EQ(version_of(left->takes.at(0).second, 2), c.left_take2);
        }

        ASSERT_TRUE(settle_project_switch(path));
        auto loaded = read_project(path, *bytes);
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_EQ(loaded->takes.size(), 1u);
        EXPECT_EQ(loaded->doc.title, "v" + std::to_string(c.project));
        EXPECT_EQ(version_of(loaded->doc, 1), c.project);
        EXPECT_EQ(version_of(loaded->takes[0].second, 2), c.project);
    }
    // The kept takes and the record are removed after the last durable step.
    ASSERT_TRUE(save(path, 1));
    EXPECT_FALSE(test::kill_at_step([&](int v) { return save(path, v); }, 2, 13));
    EXPECT_EQ(names_in(dir / "S/Audio Files"), (std::set<std::string>{"Take 1.wav", "Take 2.wav"}));
    EXPECT_EQ(names_in(dir / "S"), (std::set<std::string>{"Audio Files", "S.dezoruv"}));
}

}  // namespace
}  // namespace dz
