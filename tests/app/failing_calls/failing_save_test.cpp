// A save of the window's project that fails at any one of its calls: the save is run once to number
// its calls (mkdir, mkdirat, open, openat, fcntl's dup, fsync, fdatasync, sync_file_range, rename,
// renameat, renameat2, unlink, unlinkat, rmdir, write, pwrite, ftruncate, fchmod, flock), then once
// for each of them with that call failing (a full disk for a folder made or a write, no descriptor
// left for an open, an input/output error for the rest), each run in a child process of its own; and
// again with another program's file put into the project's folder, or into its "Audio Files", just
// before that call. The saves: Package project as… into a new folder, as the runner into a folder
// all may read and, as nobody where the tests run as root, into a folder of mode 0300 (written and
// searched, not read: a drop folder); Package project as… into an empty folder of the project's name;
// and Package project over an earlier save of the window's project. The rule (failing_save.h): the
// save says the system's reason in its own words and leaves the folders as they were, the
// stranger's file and the folders that hold it aside, or it succeeds and the project is whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/failing_calls/failing_save.h"
#include "support/temp_folder.h"

namespace dz::failing_save {
namespace {

struct Sweep {
    const char* text;
    Start start;
    mode_t songs_mode;
    bool as_nobody;  // where the tests run as root; else as the runner, whom the mode binds too
};

const Sweep kSweeps[] = {
    {"a new folder", Start::NewFolder, 0755, false},
    {"a new folder in a drop folder", Start::NewFolder, 0300, true},
    {"an empty folder", Start::FolderWithoutAudio, 0755, false},
    {"over an earlier save", Start::EarlierSave, 0755, false},
};

void PrintTo(const Sweep& sweep, std::ostream* out) { *out << sweep.text; }

class FailingSave : public ::testing::TestWithParam<Sweep> {};

TEST_P(FailingSave, AtAnyCallSaysWhyAndLeavesNothingItMade) {
    const Sweep& sweep = GetParam();
    test::TempFolder root{"dz-failing-save", test::TempFolder::On::Tmpfs};
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    World w;
    w.start = sweep.start;
    w.songs_mode = sweep.songs_mode;
    w.user = sweep.as_nobody && ::geteuid() == 0 ? User::Nobody : User::Runner;
    if (w.user == User::Nobody) {
        if (const std::optional<std::string> closed = test::closed_to(places::kNobody, root.path().string())) {
            GTEST_SKIP() << "nobody may not enter " << *closed;
        }
    }

    // The save with no call failing numbers its calls, and saves.
    const Judged as_whole = run_case(w, root.path(), 0);
    ASSERT_EQ(as_whole.broken, "") << world_text(w);
    const Outcome& whole = as_whole.outcome;
    ASSERT_TRUE(whole.saved) << whole.said;
    ASSERT_GT(whole.calls, 5u);
    std::printf("The save's %llu calls: %s\n", static_cast<unsigned long long>(whole.calls), whole.sequence.c_str());

    std::vector<std::string> broken;
    std::size_t cases = 0;
    for (std::uint64_t call = 1; call <= whole.calls; ++call) {
        for (const Stranger stranger : {Stranger::None, Stranger::InProject, Stranger::InAudio}) {
            w.fail_at = call;
            w.stranger = stranger;
            w.stranger_at = stranger == Stranger::None ? 0 : call;
            if (const Judged judged = run_case(w, root.path(), ++cases); !judged.broken.empty()) {
                broken.push_back(world_text(w) + ": " + judged.broken);
            }
        }
    }
    std::string table;
    for (std::size_t i = 0; i < broken.size() && i < 400; ++i) table += "  " + broken[i] + "\n";
    EXPECT_TRUE(broken.empty()) << broken.size() << " of " << cases << " saves broke the rule (" << whole.calls
                                << " calls), the first:\n"
                                << table;
}

INSTANTIATE_TEST_SUITE_P(Saves, FailingSave, ::testing::ValuesIn(kSweeps),
                         [](const ::testing::TestParamInfo<Sweep>& info) {
                             std::string name = info.param.text;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace dz::failing_save
