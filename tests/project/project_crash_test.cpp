// A project save killed at random moments or at each durable step, with the project file a
// plain file or a symbolic link, and the project file renamed or not before the next open: once
// that open has settled what the kill cut off, the takes and the project file are all of one
// save, the old or the new one, and nothing of the save is left in the project folder (beside
// the file a link leads to, at most its temporary project file, until the next save); the next
// save succeeds and leaves nothing either.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cut_off_save.h"
#include "io/wav_reader.h"
#include "project/project_file.h"
#include "support/folder_contents.h"
#include "support/kill_while_saving.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;
using namespace cut_off_save;

constexpr std::size_t kFrames = 24000;  // half a second at 48 kHz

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

// The version a take's WAV file holds, or -1 when it holds no take of one version.
int version_in(const fs::path& wav, int take) {
    std::ifstream in(wav, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto audio = decode_wav_bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                                bytes.size()));
    if (!audio) return -1;
    Doc doc;
    doc.channels.clear();
    for (auto& channel : audio->channels) doc.channels.emplace_back(std::move(channel));
    return version_of(doc, take);
}

// The versions of the takes settles set aside in `project`, by their paths there ("Audio
// Files/Take 1.wav"), the project files left out; then that folder goes.
std::multimap<std::string, int> take_versions_set_aside(const fs::path& project) {
    std::multimap<std::string, int> takes;
    for (const auto& [name, file] : set_aside_in(project)) {
        if (name.ends_with(".dezoruv")) continue;
        const int take = name.ends_with("Take 1.wav") ? 1 : 2;
        takes.emplace(name, version_in(file, take));
    }
    std::error_code ec;
    fs::remove_all(project / kSetAside, ec);
    return takes;
}

// The project read from `bytes` as the file at `path`: the project file and both takes are of
// the save of `version`.
void expect_all_of(const std::string& path, const std::string& bytes, int version) {
    auto loaded = read_project(path, bytes);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->takes.size(), 1u);
    EXPECT_EQ(loaded->doc.title, "v" + std::to_string(version));
    EXPECT_EQ(version_of(loaded->doc, 1), version);
    EXPECT_EQ(version_of(loaded->takes[0].second, 2), version);
}

class ProjectCrash : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override {
        const Layout& layout = GetParam();
        make_layout(dir.path(), layout);
        std::vector<std::string> named = {"S/Audio Files/Take 1.wav", "S/Audio Files/Take 2.wav", layout.file};
        for (const auto& [link, names] : layout.links) named.push_back(link);
        for (const std::string& name : named) {
            for (fs::path at = name; !at.empty(); at = at.parent_path()) whole_.insert(at.generic_string());
        }
        temporaries_ = {layout.file + ".{token}.tmp", "S/Audio Files/Take 1.wav.{token}.tmp",
                        "S/Audio Files/Take 2.wav.{token}.tmp"};
        // An open leaves alone the folder a link leads to outside the project's: what a save cut
        // off before its record left there goes with the next save through the link.
        if (!layout.file.starts_with("S/")) beside_link_ = {layout.file + ".{token}.tmp"};
        // The record lies beside the path as given, with a copy beside the takes, and is named
        // after the file.
        const std::string record = fs::path(project_switch_record_path(layout.file)).filename().string();
        kept_ = {"S/" + record, "S/Audio Files/" + record, "S/Audio Files/Take 1.wav.{token}.old",
                 "S/Audio Files/Take 2.wav.{token}.old"};
    }

    std::string path() const { return (dir / "S/S.dezoruv").string(); }

    // The names below the test's folder, but those in the folder of what settles set aside.
    std::set<std::string> names() const { return without_set_aside(names_below(dir.path())); }

    // The names of a whole project, with `more`.
    std::set<std::string> whole(std::initializer_list<const std::set<std::string>*> more = {}) const {
        std::set<std::string> names = whole_;
        for (const auto* set : more) names.insert(set->begin(), set->end());
        return names;
    }

    void expect_links_stand() const {
        for (const auto& [link, names] : GetParam().links) EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
    }

    test::TempFolder dir;
    std::set<std::string> temporaries_;
    std::set<std::string> beside_link_;
    std::set<std::string> kept_;

private:
    std::set<std::string> whole_;
};

bool subset(const std::set<std::string>& names, const std::set<std::string>& allowed) {
    return std::includes(allowed.begin(), allowed.end(), names.begin(), names.end());
}

TEST_P(ProjectCrash, EveryKillLeavesWholeFilesAndTheNextSaveCleansUp) {
    const std::string path = this->path();
    const auto started = std::chrono::steady_clock::now();
    for (int v = 0; v < 3; ++v) ASSERT_TRUE(save(path, v));
    const auto one_save = (std::chrono::steady_clock::now() - started) / 3;
    expect_links_stand();

    test::KillMoments moments(one_save);
    for (int kill = 0; kill < 50; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const int first = 100 + kill * 40;
        ASSERT_TRUE(test::kill_while_saving([&](int v) { return save(path, v); }, first,
                                            moments.next()))
            << "a save in the child failed";

        EXPECT_TRUE(subset(names(), whole({&temporaries_, &kept_})));
        // The next open: the switch settled, then the project read. Nothing of the save is left
        // in the project folder but, when it was cut off before it wrote its record, its temporary
        // files, which the next save removes.
        ASSERT_TRUE(settle_project_switch(path));
        EXPECT_TRUE(subset(names(), whole({&beside_link_, &temporaries_})));
        auto bytes = read_regular_file(path);
        ASSERT_TRUE(bytes) << bytes.error();
        auto loaded = read_project(path, *bytes);
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_EQ(loaded->takes.size(), 1u);
        const int project = std::atoi(loaded->doc.title.c_str() + 1);
        EXPECT_EQ(loaded->doc.title, "v" + std::to_string(project));
        EXPECT_EQ(version_of(loaded->doc, 1), project);
        EXPECT_EQ(version_of(loaded->takes[0].second, 2), project);
        // What the settle took out of the way is the other save's take, whole: never removed.
        for (const auto& [name, version] : take_versions_set_aside(dir / "S")) {
            EXPECT_TRUE(version >= 0 && version != project) << name << " holds " << version;
        }

        // The next save succeeds and leaves no temporary file: those a save cut off before its record
        // left (one torn where the kill came while it was written) it sets aside.
        ASSERT_TRUE(save(path, 99));
        EXPECT_EQ(names(), whole());
        expect_links_stand();
        take_versions_set_aside(dir / "S");
    }
}

// Killed at each step of the save in turn: nothing is renamed before every file and the
// record of the takes about to be kept aside are flushed, each old take is kept aside before
// the new one takes its name, and the project file goes last. Read as it was left, a project
// may pair new takes with the old project file; settled as the next open settles it, it is all
// old until the project file is renamed and all new from then on, and once the record is there
// no temporary file of the save is left.
TEST_P(ProjectCrash, TheProjectFileSwitchesAllFilesAtOnce) {
    const std::string path = this->path();
    const struct {
        // 1-3 take 1, take 2 and the project flushed; 4-5 the record flushed, then its folder;
        // 6-7 its copy in the audio folder, then that folder; 8-9 take 1 kept aside and renamed;
        // 10-11 the same for take 2; 12 the audio folder flushed; 13 the project renamed; 14 its
        // folder flushed.
        int step;
        // As left (a take kept aside and not yet replaced is missing: -1), then settled.
        int left_take1, left_take2, project;
    } cases[] = {{1, 1, 1, 1},   {2, 1, 1, 1},   {3, 1, 1, 1},   {4, 1, 1, 1},   {5, 1, 1, 1},
                 {6, 1, 1, 1},   {7, 1, 1, 1},   {8, -1, 1, 1},  {9, 2, 1, 1},   {10, 2, -1, 1},
                 {11, 2, 2, 1},  {12, 2, 2, 1},  {13, 2, 2, 2},  {14, 2, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE("killed after step " + std::to_string(c.step));
        ASSERT_TRUE(save(path, 1));
        // What the save before was cut off before its record left, whole, this one set aside.
        for (const auto& [name, version] : take_versions_set_aside(dir / "S")) EXPECT_EQ(version, 2) << name;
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
        // Beside the file a link leads to outside the project, the open changes nothing: the
        // save's temporary project file stays there until the next save through the link. Cut off
        // before its record (step 4), the save's temporary files stay until the next save too.
        EXPECT_TRUE(subset(names(), c.step >= 13  ? whole()
                                    : c.step >= 4 ? whole({&beside_link_})
                                                  : whole({&beside_link_, &temporaries_})));
        expect_all_of(path, *bytes, c.project);
        // Settled once recorded, the takes of the other version are set aside whole: the new ones
        // where the save is undone, the old ones kept aside where it is finished.
        const int other = c.project == 1 ? 2 : 1;
        const std::multimap<std::string, int> set_aside =
            c.step >= 4 && c.step < 15
                ? std::multimap<std::string, int>{{"Audio Files/Take 1.wav", other}, {"Audio Files/Take 2.wav", other}}
                : std::multimap<std::string, int>{};
        EXPECT_EQ(take_versions_set_aside(dir / "S"), set_aside);
    }
    // The kept takes and the record are removed after the last durable step.
    ASSERT_TRUE(save(path, 1));
    EXPECT_FALSE(test::kill_at_step([&](int v) { return save(path, v); }, 2, 15));
    EXPECT_EQ(names(), whole());
    expect_links_stand();
}

// The project file renamed as a file manager renames it, between a cut-off save and the next
// open: a plain project file gets another name in its folder; a link's file gets another name in
// its own folder and the link that names it is pointed at the new name. (`back` undoes it.)
// Gives the path the user opens the project by then.
std::string rename_project_file(const fs::path& root, const Layout& layout, bool back) {
    const std::string from = back ? "Tune.dezoruv" : "Song.dezoruv";
    const std::string to = back ? "Song.dezoruv" : "Tune.dezoruv";
    if (layout.links.empty()) {
        fs::rename(root / (back ? "S/T.dezoruv" : "S/S.dezoruv"), root / (back ? "S/S.dezoruv" : "S/T.dezoruv"));
        return (root / (back ? "S/S.dezoruv" : "S/T.dezoruv")).string();
    }
    const fs::path file = root / fs::path(layout.file).parent_path();
    fs::rename(file / from, file / to);
    const auto& [link, names] = layout.links.back();
    std::string pointed = names.substr(0, names.size() - from.size()) + to;
    fs::remove(root / link);
    fs::create_symlink(pointed.starts_with('/') ? root / pointed.substr(1) : fs::path(pointed), root / link);
    return (root / "S/S.dezoruv").string();
}

// Killed at each durable step of a save of three takes over a project of two, then the project
// file renamed, then opened: the cut-off save is found under the name it was written with, and
// the project opens whole, as the old version or the new one, with nothing of the save left in
// the project folder. With the name put back, it opens whole again and saves.
TEST_P(ProjectCrash, ARenamedProjectFileStillFindsItsCutOffSave) {
    const Layout& layout = GetParam();
    // 1-4 the three takes and the project flushed; 5-6 the record and its folder; 7-8 its copy
    // and the audio folder; 9-10 take 1 kept aside and renamed; 11-12 take 2; 13 take 3 renamed
    // (nothing to keep); 14 the audio folder flushed; 15 the project renamed; 16 its folder
    // flushed.
    for (int step = 1; step <= 16; ++step) {
        SCOPED_TRACE("killed after step " + std::to_string(step));
        const std::string path = this->path();
        fs::remove(dir / "S/Audio Files/Take 3.wav");  // what the last round saved
        ASSERT_TRUE(save_takes(path, 1));
        // What the last round's save cut off before its record left, this save set aside.
        std::error_code ec;
        fs::remove_all(dir / "S" / kSetAside, ec);
        ASSERT_TRUE(test::kill_at_step([&](int v) { return save_takes(path, v); }, 2, step));

        const std::string renamed = rename_project_file(dir.path(), layout, false);
        auto opened = open_as_the_command_does(renamed);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(whole_version(*opened), step >= 15 ? 2 : 1);
        // Nothing of the save is left in the project folder: not its record, its kept takes, its
        // temporary files, nor the new take it put where none was.
        const std::size_t takes = step >= 15 ? 3 : 2;
        std::set<std::string> project = {"S/Audio Files", "S/Audio Files/Take 1.wav", "S/Audio Files/Take 2.wav"};
        if (takes == 3) project.insert("S/Audio Files/Take 3.wav");
        // Undone, the save's new takes are set aside whole.
        if (step >= 5 && step < 15) {
            std::vector<std::string> takes;
            for (const auto& [name, file] : set_aside_in(dir / "S")) {
                if (name.ends_with(".dezoruv")) continue;
                takes.push_back(name);
                auto audio = read_regular_file(file.string());
                ASSERT_TRUE(audio);
                const int take = name.back() == 'v' ? name[name.size() - 5] - '0' : 0;
                auto decoded = decode_wav_bytes(std::span<const std::uint8_t>(
                    reinterpret_cast<const std::uint8_t*>(audio->data()), audio->size()));
                ASSERT_TRUE(decoded) << name;
                EXPECT_EQ(decoded->channels.at(0).at(0), level(2, take)) << name;
            }
            EXPECT_EQ(takes, (std::vector<std::string>{"Audio Files/Take 1.wav", "Audio Files/Take 2.wav",
                                                       "Audio Files/Take 3.wav"}));
        }
        fs::remove_all(dir / "S" / kSetAside, ec);
        std::set<std::string> in_s;
        for (const std::string& name : names_below(dir / "S")) {
            // The project file under either name, and the layout's own folder for it; cut off before
            // its record (step 5), the save's temporary files, which the next save sets aside.
            const bool layouts =
                name.ends_with(".dezoruv") || (!name.starts_with("Audio Files") && whole().contains("S/" + name));
            if (!layouts && !(step < 5 && name.ends_with(".{token}.tmp"))) in_s.insert("S/" + name);
        }
        EXPECT_EQ(in_s, project);

        rename_project_file(dir.path(), layout, true);
        auto reopened = open_as_the_command_does(path);
        ASSERT_TRUE(reopened) << reopened.error();
        EXPECT_EQ(whole_version(*reopened), step >= 15 ? 2 : 1);
        ASSERT_TRUE(save_takes(path, 3));
        auto saved = open_as_the_command_does(path);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(whole_version(*saved), 3);
        std::set<std::string> everything = whole();
        everything.insert("S/Audio Files/Take 3.wav");
        EXPECT_EQ(names(), everything);
        expect_links_stand();
    }
}

// Killed before its record was written, a save of three takes leaves temporary files that no
// record names, among them that of a take the project does not have. The next save, of two takes
// and without an open first, leaves none of them under the save's names: it sets the whole ones
// aside, under their takes' names, and says where (their bytes may be the only copy of a take).
TEST_P(ProjectCrash, ALaterSaveLeavesNothingOfASaveCutOffBeforeItsRecord) {
    for (int step = 1; step <= 4; ++step) {
        SCOPED_TRACE("killed after step " + std::to_string(step));
        const std::string path = this->path();
        ASSERT_TRUE(save_takes(path, 1));
        take_versions_set_aside(dir / "S");
        ASSERT_TRUE(test::kill_at_step([&](int v) { return save_takes(path, v); }, 2, step));
        EXPECT_TRUE(names().contains("S/Audio Files/Take 3.wav.{token}.tmp"));
        SettleReport report;
        ProjectWrite w;
        w.path = path;
        ASSERT_TRUE(write_project_files(w, &report));
        EXPECT_EQ(names(), whole());
        // Each file flushed before the kill (a take at each of steps 1-3, the project file at 4) is set
        // aside; the others were still empty, and went.
        ASSERT_EQ(report.left_files_in.size(), 1u);
        std::set<std::string> moved;
        for (const auto& [name, file] : set_aside_in(dir / "S")) {
            moved.insert(name);
            if (!name.starts_with("Audio Files/")) continue;
            std::ifstream in(file, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto audio = decode_wav_bytes(
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            ASSERT_TRUE(audio) << name;
            EXPECT_EQ(audio->channels.at(0).at(0), level(2, name[name.size() - 5] - '0')) << name;
        }
        EXPECT_EQ(moved.size(), static_cast<std::size_t>(step));
    }
}

// A link and the file it names in one folder are one project (the same file, the same takes),
// and share the record: a save cut off through either name settles when the project is opened
// through the other.
TEST(ProjectCrashThroughTwoNames, ASaveCutOffThroughOneNameSettlesThroughTheOther) {
    const struct {
        const char* saved_through;
        const char* opened_through;
        int step;  // killed after it: 10 take 2 kept aside, not yet replaced; 13 the project renamed
        int project;
    } cases[] = {
        {"S/S.dezoruv", "S/Song.dezoruv", 10, 1},
        {"S/S.dezoruv", "S/Song.dezoruv", 13, 2},
        {"S/Song.dezoruv", "S/S.dezoruv", 10, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("saved through ") + c.saved_through + ", killed after step " + std::to_string(c.step));
        test::TempFolder dir;
        fs::create_directories(dir / "S");
        fs::create_symlink("Song.dezoruv", dir / "S/S.dezoruv");
        const std::string saved = dir / c.saved_through;
        const std::string opened = dir / c.opened_through;
        ASSERT_TRUE(save(saved, 1));
        ASSERT_TRUE(test::kill_at_step([&](int v) { return save(saved, v); }, 2, c.step));

        ASSERT_TRUE(settle_project_switch(opened));
        auto bytes = read_regular_file(opened);
        ASSERT_TRUE(bytes) << bytes.error();
        expect_all_of(opened, *bytes, c.project);
        EXPECT_EQ(without_set_aside(names_below(dir.path())),
                  (std::set<std::string>{"S", "S/Audio Files", "S/Audio Files/Take 1.wav", "S/Audio Files/Take 2.wav",
                                         "S/S.dezoruv", "S/Song.dezoruv"}));
        // Undone, the new takes and project file are set aside; finished, the old takes kept aside.
        std::vector<std::string> set_aside;
        for (const auto& [name, file] : set_aside_in(dir / "S")) set_aside.push_back(name);
        const std::vector<std::string> undone = {"Audio Files/Take 1.wav", "Audio Files/Take 2.wav", "Song.dezoruv"};
        const std::vector<std::string> finished = {"Audio Files/Take 1.wav", "Audio Files/Take 2.wav"};
        EXPECT_EQ(set_aside, c.project == 1 ? undone : finished);
    }
}


// What happens to the link "S/S.dezoruv -> B/Song.dezoruv" between a save cut off through it
// and the next open; the test's folder holds "S", "B", "C" (another project, "C/Song.dezoruv")
// and "D".
struct LinkChange {
    // From its record on (step 4), a save's record that proves its files are there and cannot
    // settle refuses the open.
    enum class Refused : std::uint8_t { Never, Always, OnceRecorded };

    const char* name;
    void (*change)(const fs::path& root);
    // Whether the open after the change refuses, changing nothing, and the error it shows then
    // ("{root}" for the test's folder, "{file}" for where the link leads); from the record on, the
    // record's own when it is given.
    Refused refused;
    const char* error;
    const char* recorded_error;
    // The link leads to this project's own file, renamed: an open that is not refused reads the
    // project whole, old before the switch and new after it.
    bool leads_to_its_file;
    // Before the change, a save of the project in "C" is killed after this step (0: none).
    int other_save_killed_after;
    void (*put_back)(const fs::path& root);
};

void point_the_link_at(const fs::path& root, const fs::path& file) {
    fs::remove(root / "S/S.dezoruv");
    fs::create_symlink(root / file, root / "S/S.dezoruv");
}

// The project file moved (or renamed) as a file manager does, and the link pointed after it.
void move_and_point(const fs::path& root, const fs::path& from, const fs::path& to) {
    fs::rename(root / from, root / to);
    point_the_link_at(root, to);
}

// The record of a save through the link, found where the link leads elsewhere now.
constexpr const char* kRecordOfAnotherFile =
    "A save cut off by a crash can be neither finished nor undone: its record {root}/S/Song.dezoruv.kept is for "
    "{root}/B/Song.dezoruv, which is not this project's file {root}/{file}. Nothing was changed. The project opens "
    "once {root}/S/S.dezoruv leads to {root}/B/Song.dezoruv again, or once {root}/S/Song.dezoruv.kept and its copy "
    "{root}/S/Audio Files/Song.dezoruv.kept are deleted and every file whose name ends in \".{token}.old\" is moved "
    "into the folder \"{root}/S/Recovered after a crash\" (made where it is missing), where no save removes them; it "
    "then opens as its files stand, whichever "
    "save each take is from (the files ending in \".old\" hold the takes that save replaced; the takes it wrote stay "
    "under names ending in \".{token}.tmp\" until the next save moves them into that folder: rename one to its take's "
    "name to open the project with it)";

// The record of a save through the link, its project file gone.
constexpr const char* kProjectFileGone =
    "A save cut off by a crash can be neither finished nor undone: its record {root}/S/Song.dezoruv.kept finds "
    "neither version whole. The project file {root}/B/Song.dezoruv is missing; it cannot find the new version's "
    "project file, nor the old version's project file. Nothing was changed. The project opens once those files are back, "
    "or once {root}/S/Song.dezoruv.kept and its copy {root}/S/Audio Files/Song.dezoruv.kept are deleted and every "
    "file whose name ends in \".{token}.old\" is moved into the folder \"{root}/S/Recovered after a crash\" (made "
    "where it is missing), where no save removes them; it then opens as its files stand, whichever save each take is from (the files ending in \".old\" hold the takes "
    "that save replaced; the takes it wrote stay under names ending in \".{token}.tmp\" until the next save moves "
    "them into that folder: rename one to its take's name to open the project with it)";

const LinkChange kLinkChanges[] = {
    {"TheLinkRepointed", [](const fs::path& root) { point_the_link_at(root, "C/Song.dezoruv"); },
     LinkChange::Refused::OnceRecorded, kRecordOfAnotherFile, nullptr, false, 0,
     [](const fs::path& root) { point_the_link_at(root, "B/Song.dezoruv"); }},
    // The other project's save kept its take 2 aside; its temporary project file is there.
    {"TheLinkRepointedAtACutOffSave", [](const fs::path& root) { point_the_link_at(root, "C/Song.dezoruv"); },
     LinkChange::Refused::OnceRecorded, kRecordOfAnotherFile, nullptr, false, 10,
     [](const fs::path& root) { point_the_link_at(root, "B/Song.dezoruv"); }},
    {"TheProjectFileMovedAway",
     [](const fs::path& root) { fs::rename(root / "B/Song.dezoruv", root / "D/Song.dezoruv"); },
     LinkChange::Refused::Always, "It is a link to {root}/B/Song.dezoruv, which is not there", kProjectFileGone, false,
     0,
     [](const fs::path& root) { fs::rename(root / "D/Song.dezoruv", root / "B/Song.dezoruv"); }},
    // The file the link leads to is this project's, moved to another folder: the record names
    // where it was, and the file itself tells the stand (the old one or the new one).
    {"TheProjectFileMovedAndTheLinkAfterIt",
     [](const fs::path& root) { move_and_point(root, "B/Song.dezoruv", "D/Song.dezoruv"); },
     LinkChange::Refused::Never, "", nullptr, true, 0,
     [](const fs::path& root) { move_and_point(root, "D/Song.dezoruv", "B/Song.dezoruv"); }},
    // Renamed in its folder, as a file manager does, and the link pointed at the new name: the
    // save's temporary project file lies beside it, under the old name.
    {"TheProjectFileRenamedAndTheLinkAfterIt",
     [](const fs::path& root) { move_and_point(root, "B/Song.dezoruv", "B/Tune.dezoruv"); },
     LinkChange::Refused::Never, "", nullptr, true, 0,
     [](const fs::path& root) { move_and_point(root, "B/Tune.dezoruv", "B/Song.dezoruv"); }},
};

void PrintTo(const LinkChange& change, std::ostream* out) { *out << change.name; }

class ProjectLinkChanged : public ::testing::TestWithParam<LinkChange> {};

// Killed after each durable step of a save through the link, then the link or its file
// changed, then opened: the save's record decides only from the files where the link leads now,
// and a record that names another file, or finds neither version of its save whole, is refused,
// changing nothing and saying what brings the project back. No file outside the project's own (its takes in
// "S", its project file and temporary file in "B") is touched, the other project settles whole
// afterwards, and this one reads back whole, old or new, once the link points at its file again.
TEST_P(ProjectLinkChanged, TheRecordAloneDecidesAndNothingElseIsTouched) {
    const LinkChange& c = GetParam();
    for (int step = 1; step <= 14; ++step) {
        SCOPED_TRACE("killed after step " + std::to_string(step));
        test::TempFolder root;
        for (const char* name : {"S", "B", "C", "D"}) fs::create_directories(root / name);
        fs::create_symlink(root / "B/Song.dezoruv", root / "S/S.dezoruv");
        const std::string path = root / "S/S.dezoruv";
        const std::string other = root / "C/Song.dezoruv";
        ASSERT_TRUE(save(path, 1));
        ASSERT_TRUE(save(other, 500));
        if (c.other_save_killed_after > 0) {
            ASSERT_TRUE(test::kill_at_step([&](int v) { return save(other, v); }, 501, c.other_save_killed_after));
        }
        ASSERT_TRUE(test::kill_at_step([&](int v) { return save(path, v); }, 2, step));
        const bool recorded = step >= 4;  // 4: the record flushed
        const bool switched = step >= 13;  // 13: the project file renamed

        const auto other_project = test::folder_contents(root / "C");
        c.change(root.path());
        const auto changed = test::folder_contents(root.path());
        auto opened = open_as_the_command_does(path);
        using Refused = LinkChange::Refused;
        if (c.refused == Refused::Always || (c.refused == Refused::OnceRecorded && recorded)) {
            std::string error = recorded && c.recorded_error ? c.recorded_error : c.error;
            // The record's copy beside the takes is written after it (step 6).
            constexpr std::string_view kCopy = " and its copy {root}/S/Audio Files/Song.dezoruv.kept are";
            if (const std::size_t at = error.find(kCopy); at != std::string::npos && step < 6)
                error.replace(at, kCopy.size(), " is");
            for (std::size_t at; (at = error.find("{root}")) != std::string::npos;)
                error.replace(at, 6, fs::weakly_canonical(root.path()).string());
            if (const std::size_t at = error.find("{file}"); at != std::string::npos)
                error.replace(at, 6, fs::read_symlink(root / "S/S.dezoruv").lexically_relative(root.path()).string());
            std::ifstream in(root / "S/Song.dezoruv.kept");
            const std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (std::size_t at; (at = error.find("{token}")) != std::string::npos;) {
                error.replace(at, 7, record.substr(record.find('\n') + 1, 16));
            }
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), error);
            EXPECT_EQ(test::changed_names(changed, test::folder_contents(root.path())), std::set<std::string>{});
        } else if (c.leads_to_its_file) {
            ASSERT_TRUE(opened) << opened.error();
            const int version = switched ? 2 : 1;
            EXPECT_EQ(opened->doc.title, "v" + std::to_string(version));
            EXPECT_EQ(version_of(opened->doc, 1), version);
            ASSERT_EQ(opened->takes.size(), 1u);
            EXPECT_EQ(version_of(opened->takes[0].second, 2), version);
        }
        EXPECT_EQ(test::changed_names(other_project, test::folder_contents(root / "C")), std::set<std::string>{});

        c.put_back(root.path());
        auto reopened = open_as_the_command_does(path);
        ASSERT_TRUE(reopened) << reopened.error();
        const int version = switched ? 2 : 1;
        EXPECT_EQ(reopened->doc.title, "v" + std::to_string(version));
        EXPECT_EQ(version_of(reopened->doc, 1), version);
        ASSERT_EQ(reopened->takes.size(), 1u);
        EXPECT_EQ(version_of(reopened->takes[0].second, 2), version);
        // Nothing of the save is left in the project folder; in "B", outside it, an open changes
        // nothing: the save's temporary project file stays there until the next save through the
        // link.
        std::set<std::string> left = without_set_aside(names_below(root / "S"));
        for (const std::string& name : names_below(root / "B")) left.insert("B/" + name);
        std::set<std::string> allowed = {"Audio Files", "Audio Files/Take 1.wav", "Audio Files/Take 2.wav",
                                         "S.dezoruv", "B/Song.dezoruv"};
        if (!switched) allowed.insert("B/Song.dezoruv.{token}.tmp");
        if (step < 4) allowed.insert({"Audio Files/Take 1.wav.{token}.tmp", "Audio Files/Take 2.wav.{token}.tmp"});
        EXPECT_TRUE(subset(left, allowed)) << ::testing::PrintToString(left);

        // The other project, with its own save cut off or not, settles whole and old.
        auto other_opened = open_as_the_command_does(other);
        ASSERT_TRUE(other_opened) << other_opened.error();
        EXPECT_EQ(other_opened->doc.title, "v500");
        EXPECT_EQ(version_of(other_opened->doc, 1), 500);
        ASSERT_EQ(other_opened->takes.size(), 1u);
        EXPECT_EQ(version_of(other_opened->takes[0].second, 2), 500);

        // And it saves again through the link.
        ASSERT_TRUE(save(path, 3));
        EXPECT_EQ(without_set_aside(names_below(root / "S")),
                  (std::set<std::string>{"Audio Files", "Audio Files/Take 1.wav", "Audio Files/Take 2.wav",
                                         "S.dezoruv"}));
        EXPECT_EQ(names_below(root / "B"), std::set<std::string>{"Song.dezoruv"});
    }
}

INSTANTIATE_TEST_SUITE_P(ProjectFiles, ProjectLinkChanged, ::testing::ValuesIn(kLinkChanges),
                         [](const ::testing::TestParamInfo<LinkChange>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(ProjectFiles, ProjectCrash, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dz
