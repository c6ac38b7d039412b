// Two windows on one project, as two processes, in each way a file system may take locks
// (support/flock_shim.h, chosen before the fork so that both windows have it): the system's; a
// share whose exclusive locks need a descriptor open for writing (NFS: EBADF on one opened for
// reading); one that interrupts every lock call once (EINTR); and one that refuses every lock
// (ENOLCK). Window 1 saves B over A (two takes over two, and three over two) and is stopped after
// each durable step it makes while it writes its files, before its record; meanwhile window 2 (this
// process, the app driven through its dispatcher) packages its project P as S, answering yes. Then
// window 1 goes on.
//
// The judge: window 1's files are no leftovers of a crash: none is moved into "Recovered after a
// crash" (nor is that folder made for them) or removed, and window 2's card says nothing of a crash;
// window 2's save stands whole; then
// window 1's save ends whole, and the project opens as B. Where locks are refused nothing tells a
// running save's file from a crash's, so window 2 leaves them all, says nothing, and the same holds.
//
// And where every lock call is interrupted once, a save cut off at any step is settled and swept
// exactly as with the system's locks.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "copy_sweep.h"
#include "cut_off_save.h"
#include "hostile_sweep.h"
#include "support/flock_world.h"
#include "support/lock_wait.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;
using hostile_sweep::AnotherWindow;
using hostile_sweep::in_place;
using hostile_sweep::Saved;
using hostile_sweep::StoppedWindow;
using hostile_sweep::Tally;
using hostile_sweep::Verdict;
using hostile_sweep::WindowOneSave;

struct Versions : hostile_sweep::StartingVersions {
    Saved p;
};

Versions make_versions(const fs::path& scratch) {
    Versions v{hostile_sweep::starting_versions(scratch)};
    v.p = hostile_sweep::saved_by_a_window(scratch, "P", {{{330, 0.109375f}, {230, 0.171875f}}, 3});
    return v;
}

// The names of the temporary files directly in `project` and in its "Audio Files".
std::set<std::string> temporaries_in(const fs::path& project) {
    std::set<std::string> names;
    for (const fs::path& folder : {project, project / "Audio Files"}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".tmp") names.insert(entry.path().lexically_relative(project).string());
        }
    }
    return names;
}

// One case: A saved as "<folder>/S/S.dezoruv", window 1's save of `b` stopped after `step`, window 2
// packaging P as S, window 1 let go. None where window 1 no longer wrote its files at that step (its
// record was there, or its switch over).
std::optional<Verdict> run_case(const Versions& v, const Saved& b, const fs::path& folder, int step) {
    Verdict verdict;
    const fs::path project = folder / "S";
    const std::string path = (project / "S.dezoruv").string();
    fs::create_directories(project);
    if (const Status saved = copy_sweep::write_version(path, v.a.version); !saved) {
        verdict.note("A could not be saved", false);
        verdict.tell("A: " + saved.error());
        return verdict;
    }
    StoppedWindow window_1([&] { return copy_sweep::write_version(path, b.version); }, step);
    if (!window_1.stopped()) {
        verdict.note("window 1's save ended before the step", false);
        return verdict;
    }
    const std::set<std::string> its_files = temporaries_in(project);
    if (its_files.empty() || fs::exists(project / "S.dezoruv.kept")) return std::nullopt;

    AnotherWindow window_2(v.p.version, folder / "config");
    if (!window_2.package_as(folder / "S.dezoruv")) {
        verdict.note("window 2 was not asked before it wrote", false);
        verdict.tell("window 2: " + window_2.said());
    } else {
        window_2.answer_yes();
        if (window_2.waits()) window_2.wait_out();
    }
    const bool saved_p = window_2.told_saved() && in_place(project, "S.dezoruv", v.p);
    verdict.note(saved_p ? "window 2 saved P whole" : "window 2 did not save P whole", saved_p);
    if (!saved_p) verdict.tell("window 2: " + window_2.said());
    verdict.note(window_2.card().empty() ? "window 2's card says nothing of a crash"
                                         : "window 2's card says that a crash cut files off",
                 window_2.card().empty());
    if (!window_2.card().empty()) verdict.tell("window 2's card: " + window_2.card());
    std::vector<std::string> gone;
    for (const std::string& name : its_files) {
        if (!fs::exists(project / name)) gone.push_back(name);
    }
    verdict.note(gone.empty() ? "window 1's files stayed where they are" : "window 1's files were moved or removed",
                 gone.empty());
    for (const std::string& name : gone) verdict.tell("gone: " + name);
    const bool made = fs::exists(project / std::string(cut_off_save::kSetAside));
    verdict.note(made ? "\"Recovered after a crash\" was made" : "nothing was made to set files aside in", !made);


    const Status saved_b = window_1.resume();
    const bool stands = saved_b && in_place(project, "S.dezoruv", b);
    verdict.note(stands ? "window 1 saved B whole" : "window 1 did not save B whole", stands);
    if (!saved_b) verdict.tell("window 1: " + saved_b.error());
    auto opened = cut_off_save::open_as_the_command_does(path);
    const Saved* versions[] = {&b};
    const bool opens_b = opened && hostile_sweep::version_read(*opened, versions) != nullptr;
    verdict.note(opens_b ? "at the end S opens B whole" : "at the end S does not open B whole", opens_b);
    const std::string missing = hostile_sweep::missing_below(project, b);
    if (!missing.empty()) {
        verdict.lost = true;
        verdict.tell("LOST the bytes of " + missing);
    }
    return verdict;
}

class ProjectRunningSave : public ::testing::Test {
protected:
    const test::LockWaitScope wait_{std::chrono::milliseconds(20)};
};

TEST_F(ProjectRunningSave, ASaveInAnotherWindowLeavesTheFilesARunningSaveWritesInEveryWorld) {
    test::TempFolder root{"dz-running-save", test::TempFolder::On::Tmpfs};
    ASSERT_FALSE(root.path().empty());
    const Versions versions = make_versions(root.path() / "versions");
    ASSERT_FALSE(versions.a.project.empty() || versions.p.project.empty());
    Tally tally;
    int made = 0;
    test::in_every_locking_world([&](const test::LockingWorld& world) {
        const std::string family = std::string("window 2 saves while window 1 writes its files, ") + world.text;
        for (const WindowOneSave& save : versions.window_1) {
            ASSERT_FALSE(save.b.project.empty()) << "B could not be saved";
            ASSERT_GT(save.steps, 0);
            for (int step = 1; step <= save.steps; ++step) {
                const fs::path folder = root.path() / ("case " + std::to_string(++made));
                const std::optional<Verdict> verdict = run_case(versions, save.b, folder, step);
                std::error_code ec;
                fs::remove_all(folder, ec);
                // From its record on, window 1 no longer writes its files.
                if (!verdict) break;
                tally.add(family,
                          "B of " + std::to_string(save.b.version.takes.size()) + " takes, window 1 stopped after step " +
                              std::to_string(step),
                          *verdict, true);
            }
        }
    });
    EXPECT_EQ(tally.print_and_report(), 0u);
}

// What a save of version 2 over version 1 cut off after its durable step `step` leaves, as the next
// open and the next save find it: the version the open reads, the names in the project's folders
// after it (tokens written "{token}") and those set aside, each time.
struct AfterACrash {
    bool cut_off = false;
    int opened = -1;
    std::set<std::string> after_open;
    std::set<std::string> after_save;
    bool operator==(const AfterACrash&) const = default;
};

std::set<std::string> names_and_set_aside(const fs::path& project) {
    std::set<std::string> names = cut_off_save::without_set_aside(cut_off_save::names_below(project));
    for (const auto& [name, file] : cut_off_save::set_aside_in(project)) names.insert("set aside: " + name);
    return names;
}

AfterACrash after_a_crash(const fs::path& root, int step) {
    AfterACrash found;
    const cut_off_save::CutOff cut_off = cut_off_save::cut_off_after(root, step);
    if (cut_off.path.empty()) return found;
    found.cut_off = true;
    auto opened = cut_off_save::open_as_the_command_does(cut_off.path);
    found.opened = opened ? cut_off_save::whole_version(*opened) : -1;
    found.after_open = names_and_set_aside(root / "S");
    found.after_save = cut_off_save::save_takes(cut_off.path, 3) ? names_and_set_aside(root / "S")
                                                                   : std::set<std::string>{"the save failed"};
    return found;
}

// Where every lock call is interrupted once, a save cut off at any step is settled by the next open
// and swept by the next save exactly as with the system's locks.
TEST_F(ProjectRunningSave, ACutOffSaveIsSettledAndSweptAsWithTheSystemsLocksWhereEveryLockCallIsInterrupted) {
    int steps = 0;
    for (int step = 1;; ++step) {
        SCOPED_TRACE("cut off after step " + std::to_string(step));
        test::TempFolder real{"dz-real-locks", test::TempFolder::On::Tmpfs};
        const AfterACrash expected = after_a_crash(real.path(), step);
        if (!expected.cut_off) break;
        ++steps;
        EXPECT_NE(expected.opened, -1);
        const test::FlockWorldScope interrupted(test::FlockWorld::Interrupted);
        test::TempFolder folder{"dz-interrupted-locks", test::TempFolder::On::Tmpfs};
        EXPECT_EQ(after_a_crash(folder.path(), step), expected);
    }
    EXPECT_GT(steps, 10);
}

}  // namespace
}  // namespace dz
