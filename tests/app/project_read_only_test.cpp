// A project in a folder the user cannot change (another user's project, a read-only medium)
// opens whenever its files read whole, also when a save was cut off there: before its switch
// the takes it kept aside are read, after it the new ones. Nothing is written, and a later save
// fails with the system's reason.
//
// Permission bits do not stop root, so as root the folder is made read-only for real: a fresh
// process of this test program opens it in a mount namespace of its own, where the folder is
// bound read-only onto itself. Where no such namespace can be made the test is skipped; as
// another user, the folders' permission bits are taken away instead.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/project_commands.h"
#include "app/takes_list.h"
#include "base/replace_file.h"
#include "project/project_file.h"
#include "support/folder_contents.h"
#include "support/kill_while_saving.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFrames = 1000;

// Every sample of a version's take holds one level, so a mix of two versions shows.
float level(int version, int take) { return static_cast<float>(version) / (8.0f * static_cast<float>(take)); }

bool save(const std::string& path, int version) {
    std::vector<std::shared_ptr<Doc>> docs;
    ProjectWrite w;
    w.path = path;
    for (int take = 1; take <= 2; ++take) {
        auto doc = std::make_shared<Doc>();
        doc->sample_rate = 48000;
        doc->title = "v" + std::to_string(version);
        doc->channels.clear();
        doc->channels.emplace_back(std::vector<float>(kFrames, level(version, take)));
        w.takes.emplace_back(static_cast<std::uint32_t>(take), doc.get());
        docs.push_back(std::move(doc));
    }
    w.shared_markers = SharedMarkers{48000, {}};
    w.current = 1;
    w.take_counter = 2;
    return write_project_files(w).ok();
}

// Version 1 saved, then a save of version 2 killed after `step` (0: not tried), perhaps with the
// takes it kept aside lost (a backup that left out "*.old"), and the version the project then
// stands for.
const struct Case {
    const char* name;
    int step;
    bool kept_lost;
    int version;
} kCases[] = {
    {"saved whole", 0, false, 1},
    // 1-3 files flushed, 4-5 the record and its folder, 6-7 its copy beside the takes and their
    // folder, 8-9 take 1 kept aside and replaced, 10-11 take 2, 12 the audio folder flushed, 13
    // the project file renamed.
    {"cut off before the switch", 9, false, 1},
    {"cut off with a take missing", 10, false, 1},
    {"cut off after the switch", 13, false, 2},
    // The new project file and take 2 are read from their temporary files.
    {"cut off before the switch, the kept takes lost", 9, true, 2},
};

std::string project_path(const fs::path& root, const Case& c) { return (root / c.name / "S.dezoruv").string(); }

// Opens every case under `root`, which cannot be changed, then tries to save it.
void open_every_case(const fs::path& root) {
    test::TempFolder config;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = project_path(root, c);
        const auto before = test::folder_contents(root / c.name);
        TestServices fakes;
        fakes.paths.config = config.path();
        AppState app(fakes.services());
        const FileCommandOutcome opened = open_project(app, path, true);
        EXPECT_FALSE(opened.message) << *opened.message;
        EXPECT_EQ(app.status.text, "Loaded project S.dezoruv");
        EXPECT_EQ(app.doc->title, "v" + std::to_string(c.version));
        ASSERT_EQ(app.doc->length(), kFrames);
        EXPECT_EQ(app.doc->channels[0][kFrames - 1], level(c.version, 1));
        ASSERT_EQ(app.takes.size(), 1u);
        ASSERT_EQ(app.takes[0]->doc->length(), kFrames);
        EXPECT_EQ(app.takes[0]->doc->channels[0][0], level(c.version, 2));
        EXPECT_EQ(test::folder_contents(root / c.name), before) << "the open wrote into the folder";

        const FileCommandOutcome saved = save_project(app, false);
        ASSERT_TRUE(saved.message);
        EXPECT_EQ(saved.message->rfind("Could not save the project: ", 0), 0u) << *saved.message;
        const bool says_why = saved.message->ends_with(system_error_text(EROFS)) ||
                              saved.message->ends_with(system_error_text(EACCES));
        EXPECT_TRUE(says_why) << *saved.message;
        EXPECT_EQ(test::folder_contents(root / c.name), before) << "the save wrote into the folder";
    }
}

// The child's side: the folder named by this variable is bound read-only in a mount namespace
// of the child's own. Exit status 77: no such namespace here.
constexpr const char* kReadOnlyFolder = "DZ_READ_ONLY_PROJECTS";
constexpr int kNoNamespace = 77;

void open_in_read_only_namespace(const std::string& root) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(root.c_str(), root.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        ::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        std::exit(kNoNamespace);
    }
    open_every_case(root);
}

void set_writable(const fs::path& root, bool writable) {
    for (const Case& c : kCases) {
        for (const fs::path& folder : {root / c.name, root / c.name / "Audio Files"}) {
            ::chmod(folder.c_str(), writable ? 0755 : 0555);
        }
    }
}

TEST(ProjectReadOnly, OpensWhatTheFilesStandForAndWritesNothing) {
    if (const char* root = std::getenv(kReadOnlyFolder)) return open_in_read_only_namespace(root);

    test::TempFolder root;
    for (const Case& c : kCases) {
        const std::string path = project_path(root.path(), c);
        ASSERT_TRUE(save(path, 1));
        if (c.step > 0) {
            ASSERT_TRUE(test::kill_at_step([&](int v) { return save(path, v); }, 2, c.step)) << c.name;
        }
        if (c.kept_lost) {
            for (const auto& entry : fs::directory_iterator(root / c.name / "Audio Files")) {
                if (entry.path().extension() == ".old") fs::remove(entry.path());
            }
        }
    }

    if (::geteuid() != 0) {
        set_writable(root.path(), false);
        open_every_case(root.path());
        set_writable(root.path(), true);
        return;
    }
    const std::string filter = "--gtest_filter=ProjectReadOnly.OpensWhatTheFilesStandForAndWritesNothing";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv(kReadOnlyFolder, root.path().c_str(), 1);
        ::execl("/proc/self/exe", "test_app", filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(126);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the opening process ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "running as root without a mount namespace of its own";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks in the read-only folder failed (their output is above)";
}

}  // namespace
}  // namespace dz
