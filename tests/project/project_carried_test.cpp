// A project whose save a crash cut off, then carried as a user carries a folder: moved to another
// disk, copied with or without its times and the original removed, packed and unpacked, copied
// beside the original; or its project file and takes moved to another folder without the record.
// Every copy gives every file another identity; the record finds its files by their names, the
// token in them and their content, so each copy opens as the old version or the new one, whole,
// with nothing of the save left in it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cut_off_save.h"
#include "project/project_file.h"
#include "support/folder_contents.h"
#include "support/kill_while_saving.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;
using namespace cut_off_save;

// A save of three takes over a project of two has 16 durable steps: 1-4 the files flushed, 5-8 the
// record and its copy beside the takes, each with its folder, 9-12 takes 1 and 2 kept aside and
// replaced, 13 take 3 renamed, 14 the audio folder flushed, 15 the project file renamed, 16 its
// folder flushed.
constexpr int kSteps = 16;
constexpr int kRecorded = 5;
constexpr int kCopyRecorded = 7;  // the copy of the record beside the takes
constexpr int kSwitched = 15;

// A private folder on another file system than `than` (a tmpfs such as /dev/shm, where there is
// one): a move there is a copy and a removal, as to another disk. Empty when there is none.
class OtherDisk {
public:
    explicit OtherDisk(const fs::path& than) {
        struct stat here {};
        if (::stat(than.c_str(), &here) != 0) return;
        for (const char* base : {"/dev/shm", "/var/tmp", "/run"}) {
            struct stat there {};
            if (::stat(base, &there) != 0 || there.st_dev == here.st_dev || ::access(base, W_OK) != 0) continue;
            std::string pattern = std::string(base) + "/dz-other-disk-XXXXXX";
            if (::mkdtemp(pattern.data()) != nullptr) {
                path_ = pattern;
                return;
            }
        }
    }
    ~OtherDisk() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    OtherDisk(const OtherDisk&) = delete;
    OtherDisk& operator=(const OtherDisk&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// How a user carries the folder `from` to `to`, with the shell's own tools; `parcel` is a free
// name on the other disk.
struct Carry {
    const char* name;
    bool beside;  // `to` lies beside `from` and the original stays
    std::string (*command)(const fs::path& from, const fs::path& to, const fs::path& parcel);
};

const Carry kCarries[] = {
    {"MovedToAnotherDisk", false,
     [](const fs::path& from, const fs::path& to, const fs::path&) { return "mv " + quoted(from) + " " + quoted(to); }},
    {"CopiedWithItsTimes", false,
     [](const fs::path& from, const fs::path& to, const fs::path&) {
         return "cp -a " + quoted(from) + " " + quoted(to) + " && rm -rf " + quoted(from);
     }},
    {"CopiedWithoutItsTimes", false,
     [](const fs::path& from, const fs::path& to, const fs::path&) {
         return "cp -r " + quoted(from) + " " + quoted(to) + " && rm -rf " + quoted(from);
     }},
    {"PackedAndUnpacked", false,
     [](const fs::path& from, const fs::path& to, const fs::path& parcel) {
         return "tar -C " + quoted(from.parent_path()) + " -cf " + quoted(parcel) + " " + quoted(from.filename()) +
                " && rm -rf " + quoted(from) + " && tar -C " + quoted(to.parent_path()) + " -xf " + quoted(parcel);
     }},
    {"CopiedBesideTheOriginal", true,
     [](const fs::path& from, const fs::path& to, const fs::path&) { return "cp -a " + quoted(from) + " " + quoted(to); }},
};

void PrintTo(const Carry& carry, std::ostream* out) { *out << carry.name; }

// The names below a project's folder that a save leaves while it runs: its records, and its kept
// and temporary files.
std::set<std::string> of_a_save(const fs::path& folder) {
    std::set<std::string> left;
    for (const std::string& name : names_below(folder)) {
        if (name.ends_with(".kept") || name.find("{token}") != std::string::npos) left.insert(name);
    }
    return left;
}

// What an open leaves of a save: nothing where the folder holds its record; without it (cut off
// before it wrote it, or moved without it), its temporary files stay for the next save, since
// nothing tells whether one holds the only copy of a take.
std::set<std::string> left_by_an_open(const fs::path& folder, bool recorded) {
    std::set<std::string> left = of_a_save(folder);
    if (!recorded) std::erase_if(left, [](const std::string& name) { return name.ends_with(".{token}.tmp"); });
    return left;
}

class ProjectCarried : public ::testing::TestWithParam<std::tuple<Layout, Carry>> {};

// Killed after each durable step, then carried: the carried project opens whole, as the old
// version before the project file was renamed and the new one from then on, nothing of the save
// is left in it, and it saves again. Copied beside the original, each opens whole on its own, and
// the copy's open changes nothing of the original.
TEST_P(ProjectCarried, OpensWholeWithNothingOfTheSaveLeft) {
    const auto& [layout, carry] = GetParam();
    test::TempFolder root;
    OtherDisk other(root.path());
    if (!carry.beside && other.path().empty()) GTEST_SKIP() << "no other file system to carry the project to";
    // A link with an absolute path still leads to the original's file: only the project folder is
    // carried then. Otherwise the user's whole folder goes, so that relative links still hold.
    bool absolute = false;
    for (const auto& [link, names] : layout.links) absolute = absolute || names.starts_with('/');
    for (int step = 1; step <= kSteps; ++step) {
        SCOPED_TRACE("killed after step " + std::to_string(step));
        const fs::path home = root / ("Home " + std::to_string(step));
        make_layout(home, layout);
        const std::string path = (home / "S/S.dezoruv").string();
        ASSERT_TRUE(save_takes(path, 1));
        ASSERT_TRUE(test::kill_at_step([&](int v) { return save_takes(path, v); }, 2, step));

        const fs::path from = absolute ? home / "S" : home;
        const fs::path to = carry.beside ? fs::path(from.string() + " copy") : other.path() / from.filename();
        const fs::path parcel = other.path().empty() ? root / "parcel.tar" : other.path() / "parcel.tar";
        ASSERT_EQ(std::system(carry.command(from, to, parcel).c_str()), 0) << carry.command(from, to, parcel);
        fs::remove(parcel);
        const fs::path carried = absolute ? to : to / "S";
        const int version = step >= kSwitched ? 2 : 1;

        const auto original = carry.beside ? test::folder_contents(from) : test::FolderContents{};
        auto opened = open_as_the_command_does((carried / "S.dezoruv").string());
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(whole_version(*opened), version);
        EXPECT_EQ(left_by_an_open(carried, step >= kRecorded), std::set<std::string>{});
        if (carry.beside) {
            EXPECT_EQ(test::changed_names(original, test::folder_contents(from)), std::set<std::string>{});
            auto again = open_as_the_command_does(path);
            ASSERT_TRUE(again) << again.error();
            EXPECT_EQ(whole_version(*again), version);
            EXPECT_EQ(left_by_an_open(home / "S", step >= kRecorded), std::set<std::string>{});
        }

        ASSERT_TRUE(save_takes((carried / "S.dezoruv").string(), 3));
        auto saved = open_as_the_command_does((carried / "S.dezoruv").string());
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(whole_version(*saved), 3);
        EXPECT_EQ(of_a_save(carried), std::set<std::string>{});
        std::error_code ec;
        fs::remove_all(to, ec);
        fs::remove_all(home, ec);
    }
}

INSTANTIATE_TEST_SUITE_P(ProjectFiles, ProjectCarried,
                         ::testing::Combine(::testing::ValuesIn(kLayouts), ::testing::ValuesIn(kCarries)),
                         [](const ::testing::TestParamInfo<std::tuple<Layout, Carry>>& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// The project file and "Audio Files" moved together to another folder, as a user does who has no
// reason to know of the record beside them ("S.dezoruv.kept") or of the save's temporary project
// file. The copy of the record in "Audio Files" proves the takes: the project opens whole, and
// nothing of the save is left where it went. Without that copy (lost, or deleted by the user), the
// kept takes there keep the project from opening, nothing is changed, and the message names them
// and says what brings the project back; moved back beside its record, the project opens whole and
// saves again. Where the record is lost for good, moving every file that holds its token out of the
// project's folders, as the message says, opens the project as its files stand.
TEST(ProjectMoved, WithoutItsRecordTheTakesStillOpenWholeOrRefuse) {
    enum class Copy : std::uint8_t { Kept, Lost, LostForGood };
    for (const Layout& layout : {kLayouts[0], kLayouts[1]}) {
        for (const Copy copy : {Copy::Kept, Copy::Lost, Copy::LostForGood}) {
            for (int step = 1; step <= kSteps; ++step) {
                SCOPED_TRACE(std::string(layout.name) +
                             (copy == Copy::Kept ? "" : copy == Copy::Lost ? ", its copy lost" : ", lost for good") +
                             ", killed after step " + std::to_string(step));
                test::TempFolder root;
                make_layout(root.path(), layout);
                const std::string path = (root / "S/S.dezoruv").string();
                ASSERT_TRUE(save_takes(path, 1));
                ASSERT_TRUE(test::kill_at_step([&](int v) { return save_takes(path, v); }, 2, step));
                const std::string record = fs::path(project_switch_record_path(layout.file)).filename().string();
                if (copy != Copy::Kept) fs::remove(root / "S/Audio Files" / record);

                fs::create_directory(root / "Moved");
                for (const char* name : {"S.dezoruv", "Audio Files"}) fs::rename(root / "S" / name, root / "Moved" / name);
                const std::string moved = (root / "Moved/S.dezoruv").string();
                const int version = step >= kSwitched ? 2 : 1;
                const bool kept_aside = step >= 9;
                const auto before = test::folder_contents(root.path());
                auto opened = open_as_the_command_does(moved);
                if (copy != Copy::Kept && kept_aside) {
                    ASSERT_FALSE(opened);
                    EXPECT_TRUE(opened.error().starts_with(
                        "A save cut off by a crash kept files aside in this project, and its record is not in the "
                        "project's folders: " +
                        (root / "Moved/Audio Files/Take 1.wav.").string()))
                        << opened.error();
                    EXPECT_NE(opened.error().find(". Nothing was changed. Put the record back beside " + moved),
                              std::string::npos)
                        << opened.error();
                    EXPECT_EQ(test::changed_names(before, test::folder_contents(root.path())), std::set<std::string>{});
                } else {
                    ASSERT_TRUE(opened) << opened.error();
                    EXPECT_EQ(whole_version(*opened), version);
                    EXPECT_EQ(left_by_an_open(root / "Moved", copy == Copy::Kept && step >= kCopyRecorded),
                              std::set<std::string>{});
                }

                if (copy == Copy::LostForGood) {
                    // The way out the message names: every file holding the token moved out.
                    fs::create_directory(root / "Out");
                    for (const auto& entry : fs::directory_iterator(root / "Moved/Audio Files")) {
                        const std::string name = entry.path().filename().string();
                        if (name.ends_with(".old")) fs::rename(entry.path(), root / "Out" / name);
                    }
                    // As the files stand: a take kept aside and not yet replaced is missing.
                    auto as_it_stands = open_as_the_command_does(moved);
                    if (!as_it_stands) {
                        EXPECT_NE(as_it_stands.error().find(" is missing its audio file ("), std::string::npos)
                            << as_it_stands.error();
                    }
                    EXPECT_EQ(left_by_an_open(root / "Moved", copy == Copy::Kept && step >= kCopyRecorded),
                              std::set<std::string>{});
                    continue;
                }
                for (const char* name : {"S.dezoruv", "Audio Files"}) fs::rename(root / "Moved" / name, root / "S" / name);
                auto back = open_as_the_command_does(path);
                ASSERT_TRUE(back) << back.error();
                EXPECT_EQ(whole_version(*back), version);
                ASSERT_TRUE(save_takes(path, 3));
                auto saved = open_as_the_command_does(path);
                ASSERT_TRUE(saved) << saved.error();
                EXPECT_EQ(whole_version(*saved), 3);
                EXPECT_EQ(of_a_save(root / "S"), std::set<std::string>{});
            }
        }
    }
}

// A save that adds a take rewrites the takes before it byte for byte as they were. The record gives
// each old take by its content, so a copy of such a take in place is the old take and the new one
// alike: cut off before its switch and copied by a backup that leaves out "*.tmp", the project opens
// whole and old, whether the copy kept the files' times or not.
TEST(ProjectCopied, ATakeTheSaveLeftAsItWasIsOldByItsContent) {
    const auto save = [](const std::string& path, int takes) {
        std::vector<std::shared_ptr<Doc>> docs;
        ProjectWrite w;
        w.path = path;
        for (int t = 1; t <= takes; ++t) {
            auto doc = std::make_shared<Doc>();
            doc->sample_rate = 48000;
            doc->depth = Depth::Float32;
            doc->channels.clear();
            doc->channels.emplace_back(std::vector<float>(100 * static_cast<std::size_t>(t), level(1, t)));
            w.takes.emplace_back(static_cast<std::uint32_t>(t), doc.get());
            docs.push_back(std::move(doc));
        }
        w.shared_markers = SharedMarkers{48000, {}};
        w.take_counter = static_cast<std::uint32_t>(takes);
        return write_project_files(w).ok();
    };
    for (const bool keeps_times : {true, false}) {
        SCOPED_TRACE(keeps_times ? "copied with its times" : "copied without its times");
        test::TempFolder root;
        make_layout(root.path(), kLayouts[0]);
        const std::string path = (root / "S/S.dezoruv").string();
        ASSERT_TRUE(save(path, 2));
        // Killed with take 1 replaced by its new file, the same bytes, and take 2 not yet kept aside.
        ASSERT_TRUE(test::kill_at_step([&](int) { return save(path, 3); }, 0, 10));
        const std::string copy = (root / "Copy").string();
        ASSERT_EQ(
            std::system(((keeps_times ? "cp -a '" : "cp -r '") + (root / "S").string() + "' '" + copy + "'").c_str()),
            0);
        move_out(copy, [](const std::string& name) { return name.ends_with(".tmp"); }, root / "Left out");

        auto opened = open_as_the_command_does(copy + "/S.dezoruv");
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->takes.size(), 1u);
        EXPECT_EQ(of_a_save(copy), std::set<std::string>{});
        // The kept take 1, a copy of the one that stands, went; nothing was set aside.
        EXPECT_FALSE(fs::exists(fs::path(copy) / kSetAside));
    }
}

}  // namespace
}  // namespace dz
