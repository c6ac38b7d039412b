// Two windows on one project, as two processes: window 1 saves version B of S over A (two takes over
// two, and three over two) and is stopped (a slow disk, a debugger, a suspended laptop: SIGSTOP in a
// child process) after each of its durable steps in turn; meanwhile window 2 (this process) opens S,
// saves another version C of it, packages its own project P as S (Package project as…, answered yes,
// driven through the app's dispatcher: where the app waits for window 1, either its wait passes while
// window 1 is stopped, or window 1 goes on and the app's next frame runs the save), or saves another
// project T into S's folder (its takes numbered after S's, so that the two share the folder and its
// lock, not their files); then window 1 goes on and ends, and the project is opened.
//
// The judge, for every step and every act: window 2 gets one whole version, or a refusal with nothing
// changed (S's folder byte for byte as before its call); window 1's save ends with its version in
// place, or fails; the project then opens whole, as the last save that said it saved left it; no
// whole version of a mix is read anywhere ("mixed"); and the files of the version that must stand at
// the end (the last save that said so, else A) and T's, where T was saved, are all still below the
// project folder, "Recovered after a crash" included ("data lost"). A save that said it saved
// replaces the version before it by design: window 1's switch, where it had already happened when
// window 1 was stopped, comes before window 2's save.
//
// The same where the file system's locks fail (support/flock_shim.h, chosen before the fork so that
// both windows have it): refused with ENOLCK, or each process seeing only its own. There the windows
// go on as lone windows do and may meet in a mix: it is counted and printed, and only data lost fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/project_wait.h"
#include "copy_sweep.h"
#include "cut_off_save.h"
#include "file_switch/switch_lock.h"
#include "hostile_sweep.h"
#include "support/flock_world.h"
#include "support/folder_contents.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;
using copy_sweep::Version;
using hostile_sweep::AnotherWindow;
using hostile_sweep::in_place;
using hostile_sweep::Saved;
using hostile_sweep::StoppedSave;
using hostile_sweep::Tally;
using hostile_sweep::Verdict;

// What window 2 does while window 1 is stopped.
enum class Act : std::uint8_t {
    Open,
    Save,
    PackageAs,                      // where the app waits for window 1, its wait passes
    PackageAsWhileWindowOneGoesOn,  // where the app waits for window 1, window 1 goes on meanwhile
    SaveAnother,
};

const Act kActs[] = {Act::Open, Act::Save, Act::PackageAs, Act::PackageAsWhileWindowOneGoesOn, Act::SaveAnother};

const char* act_text(Act act) {
    switch (act) {
        case Act::Open: return "window 2 opens S";
        case Act::Save: return "window 2 saves C as S";
        case Act::PackageAs:
            return "window 2 packages its project P as S (Package project as…, answered yes), its wait passing";
        case Act::PackageAsWhileWindowOneGoesOn:
            return "window 2 packages its project P as S (Package project as…, answered yes), window 1 going on as "
                   "it waits";
        case Act::SaveAnother: return "window 2 saves T.dezoruv into S's folder";
    }
    return "";
}

struct LockWorld {
    test::FlockWorld flock;
    const char* text;
};

// What window 1 saves over A, and the durable steps of that save.
struct WindowOneSave {
    Saved b;
    int steps = 0;
};

// Every version of the sweep.
struct Versions {
    Saved a;
    std::vector<WindowOneSave> window_1;
    Saved c;
    Saved p;
    Saved t;
};

constexpr std::uint32_t kFirstTakeOfT = 7;

Versions make_versions(const fs::path& scratch) {
    Versions v;
    v.a = hostile_sweep::saved_once(scratch, "A", {{{300, 0.25f}, {200, 0.125f}}, 2});
    // Its take counter differs from A's, so that A's project file read with B's takes shows as a mix.
    const Version two{{{350, 0.5f}, {250, 0.375f}}, 3};
    const Version three{{{350, 0.5f}, {250, 0.375f}, {150, 0.625f}}, 3};
    for (const Version& b : {two, three}) {
        const std::string folder = "B of " + std::to_string(b.takes.size()) + " takes";
        v.window_1.push_back({hostile_sweep::saved_once(scratch / folder, "B", b), 0});
        v.window_1.back().steps = hostile_sweep::durable_steps_of(scratch / folder, v.a.version, b);
    }
    v.c = hostile_sweep::saved_once(scratch, "C", {{{280, 0.21875f}, {180, 0.34375f}, {90, 0.40625f}}, 3});
    v.p = hostile_sweep::saved_by_a_window(scratch, "P", {{{330, 0.109375f}, {230, 0.171875f}}, 3});
    v.t = hostile_sweep::saved_once(scratch, "T", {{{270, 0.78125f}, {170, 0.84375f}}, 8}, kFirstTakeOfT);
    return v;
}

// One case: A saved as "<folder>/S/S.dezoruv", window 1's save of B stopped after `step`, window 2's
// `act`, window 1 let go, the project opened.
class TwoWindowsCase {
public:
    TwoWindowsCase(const Versions& versions, const Saved& b, const fs::path& folder)
        : v_(versions), b_(b), folder_(folder), project_(folder / "S"), path_((project_ / "S.dezoruv").string()) {}

    Verdict run(Act act, int step) {
        fs::create_directories(project_);
        if (const Status saved = copy_sweep::write_version(path_, v_.a.version); !saved) {
            verdict_.note("A could not be saved: " + hostile_sweep::refusal_kind(saved.error(), folder_), false);
            verdict_.tell("A: " + saved.error());
            return verdict_;
        }
        StoppedSave window_1([&] { return copy_sweep::write_version(path_, b_.version); }, step);
        if (!window_1.stopped()) {
            verdict_.note("window 1's save ended before the step", false);
            return verdict_;
        }
        const bool b_switched = in_place(project_, "S.dezoruv", b_);
        before_ = test::folder_contents(project_);
        switch (act) {
            case Act::Open: open(); break;
            case Act::Save: save_s(v_.c, [&] { return copy_sweep::write_version(path_, v_.c.version); }); break;
            case Act::PackageAs: package_as(false); break;
            case Act::PackageAsWhileWindowOneGoesOn: package_as(true); break;
            case Act::SaveAnother: save_t(); break;
        }

        // Window 1 goes on. Its switch, where it had happened when it was stopped, came before window
        // 2's save.
        const Status saved = window_1.resume();
        const Saved* last = saved_s_ ? saved_s_ : &v_.a;
        if (saved) {
            last = b_switched && saved_s_ ? saved_s_ : &b_;
            const bool stands = in_place(project_, "S.dezoruv", *last);
            verdict_.note(stands ? "window 1 saved B, and " + last->name + " stands"
                                 : "window 1 said it saved B, and " + last->name + " does not stand",
                          stands);
        } else {
            verdict_.note(hostile_sweep::says_another_window_runs(saved.error())
                              ? "window 1's save was told that another window runs"
                              : "window 1's save failed: " + hostile_sweep::refusal_kind(saved.error(), folder_),
                          true);
            verdict_.tell("window 1: " + saved.error());
        }
        // Window 2, where it waited for window 1, runs its save in its next frame.
        if (waiting_) {
            before_ = test::folder_contents(project_);
            waiting_->next_frame();
            if (waiting_->waits()) {
                verdict_.note("window 2 still waits once window 1 has ended", false);
            } else {
                save_s(v_.p, [&] { return said_saved(*waiting_); });
                if (saved_s_) last = saved_s_;
            }
        }
        judge_the_end(*last);
        return verdict_;
    }

private:
    // A refusal of window 2's: passes with nothing changed in S's folder.
    void refused(const std::string& error) {
        const bool unchanged = test::folder_contents(project_) == before_;
        verdict_.tell("window 2: " + error);
        if (!unchanged) {
            verdict_.note("window 2 changed files, then was refused: " + hostile_sweep::refusal_kind(error, folder_),
                          false);
        } else if (hostile_sweep::says_another_window_runs(error)) {
            verdict_.note("window 2 was told that another window runs, nothing changed", true);
        } else {
            verdict_.note("window 2 was refused with nothing changed: " + hostile_sweep::refusal_kind(error, folder_),
                          true);
        }
    }

    void open() {
        auto opened = cut_off_save::open_as_the_command_does(path_);
        if (!opened) {
            refused(opened.error());
            // The user does what the refusal says, where it names renames that bring the project back.
            const copy_sweep::WayOut way = copy_sweep::way_out_of(opened.error());
            if (!way.renames.empty()) {
                copy_sweep::follow(project_, way);
                verdict_.note("window 2's user renamed the files its refusal named", true);
            }
            return;
        }
        const Saved* versions[] = {&v_.a, &b_};
        const Saved* read = hostile_sweep::version_read(*opened, versions);
        verdict_.note(read ? "window 2 opened " + read->name + " whole" : "window 2 opened a mix", read != nullptr);
        verdict_.mixed = read == nullptr;
        if (test::folder_contents(project_) != before_) {
            verdict_.note("window 2's open changed files while window 1's save runs", false);
        }
    }

    // Window 2's save of `version` as S, by `save`: its version stands once it says so.
    void save_s(const Saved& version, const std::function<Status()>& save) {
        const Status saved = save();
        if (!saved) {
            refused(saved.error());
            return;
        }
        const bool stands = in_place(project_, "S.dezoruv", version);
        verdict_.note(stands ? "window 2 saved " + version.name + " whole"
                             : "window 2 said it saved " + version.name + ", and it does not stand",
                      stands);
        saved_s_ = &version;
    }

    // What the window's save came to: saved, or what it says.
    static Status said_saved(const AnotherWindow& window) {
        if (window.told_saved()) return Ok{};
        return fail(window.card().empty() ? window.said() : window.card());
    }

    // Window 2 packages P as S; where it waits for window 1, its wait passes, or (`let_go`) it waits
    // on while window 1 goes on (run() then gives it its next frame).
    void package_as(bool let_go) {
        auto window = std::make_unique<AnotherWindow>(v_.p.version, folder_ / "config");
        const std::optional<std::string> asked = window->package_as(folder_ / "S.dezoruv");
        if (!asked || *asked != "A project called \"S\" is already here. Replace it?") {
            verdict_.note(asked ? "window 2 asked another question" : "window 2 was not asked before it wrote", false);
            verdict_.tell("window 2: " + (asked ? *asked : window->said()));
            return;
        }
        if (test::folder_contents(project_) != before_) {
            verdict_.note("window 2 changed files before the answer", false);
            return;
        }
        window->answer_yes();
        if (window->waits()) {
            const bool told = window->status() == kWaitingForASave && test::folder_contents(project_) == before_;
            verdict_.note(told ? "window 2 said that it waits for a save in another window, nothing changed"
                               : "window 2 waits, saying " + window->said() + " or having changed files",
                          told);
            if (let_go) {
                waiting_ = std::move(window);
                return;
            }
            window->wait_out();
        }
        save_s(v_.p, [&] { return said_saved(*window); });
    }

    void save_t() {
        const Status saved = copy_sweep::write_version((project_ / "T.dezoruv").string(), v_.t.version, kFirstTakeOfT);
        if (!saved) {
            refused(saved.error());
            return;
        }
        t_saved_ = true;
        const bool stands = in_place(project_, "T.dezoruv", v_.t);
        verdict_.note(stands ? "window 2 saved T whole" : "window 2 said it saved T, and it does not stand", stands);
    }

    // The project opens whole as `last` left it, and T as it was saved; their files are all below S.
    void judge_the_end(const Saved& last) {
        auto opened = cut_off_save::open_as_the_command_does(path_);
        const Saved* versions[] = {&v_.a, &b_, &v_.c, &v_.p};
        const Saved* read = opened ? hostile_sweep::version_read(*opened, versions) : nullptr;
        if (!opened) {
            verdict_.note("at the end S does not open: " + hostile_sweep::refusal_kind(opened.error(), folder_), false);
            verdict_.tell("the end: " + opened.error());
        } else if (!read) {
            verdict_.note("at the end S opens as a mix", false);
            verdict_.mixed = true;
        } else {
            verdict_.note("at the end S opens " + read->name + " whole" + (read == &last ? "" : ", not " + last.name),
                          read == &last);
        }
        std::string missing = hostile_sweep::missing_below(project_, last);
        if (t_saved_) {
            auto t = cut_off_save::open_as_the_command_does((project_ / "T.dezoruv").string());
            const bool whole = t && copy_sweep::holds(*t, v_.t.version);
            verdict_.note(whole ? "at the end T opens whole" : "at the end T does not open whole", whole);
            const std::string t_missing = hostile_sweep::missing_below(project_, v_.t);
            missing += (missing.empty() || t_missing.empty() ? "" : ", ") + t_missing;
        }
        if (!missing.empty()) {
            verdict_.lost = true;
            verdict_.tell("LOST the bytes of " + missing);
        }
    }

    const Versions& v_;
    const Saved& b_;
    const fs::path folder_;
    const fs::path project_;
    const std::string path_;
    test::FolderContents before_;
    Verdict verdict_;
    const Saved* saved_s_ = nullptr;  // what window 2 saved as S, where it said so
    std::unique_ptr<AnotherWindow> waiting_;  // window 2, where it waits for window 1
    bool t_saved_ = false;
};

// Every act of window 2 after every step of window 1, in `world`, into `tally`.
void sweep_two_windows(const LockWorld& world, bool strict, Tally& tally) {
    test::TempFolder root{"dz-two-windows", test::TempFolder::On::Tmpfs};
    ASSERT_FALSE(root.path().empty());
    const Versions versions = make_versions(root.path() / "versions");
    const test::FlockWorldScope locks(world.flock);
    for (const Saved* saved : {&versions.a, &versions.c, &versions.p, &versions.t}) {
        ASSERT_FALSE(saved->project.empty()) << saved->name << " could not be saved";
    }
    for (const WindowOneSave& save : versions.window_1) {
        ASSERT_FALSE(save.b.project.empty()) << "B could not be saved";
        ASSERT_GT(save.steps, 0);
    }
    int made = 0;
    for (const Act act : kActs) {
        const std::string family = std::string("two windows, ") + world.text + ": " + act_text(act);
        for (const WindowOneSave& save : versions.window_1) {
            for (int step = 1; step <= save.steps; ++step) {
                const fs::path folder = root.path() / ("case " + std::to_string(++made));
                const Verdict verdict = TwoWindowsCase(versions, save.b, folder).run(act, step);
                tally.add(family,
                          "B of " + std::to_string(save.b.version.takes.size()) +
                              " takes, window 1 stopped after step " + std::to_string(step),
                          verdict, strict);
                std::error_code ec;
                fs::remove_all(folder, ec);
            }
        }
    }
}

class ProjectTwoWindowsSweep : public ::testing::Test {
protected:
    void SetUp() override {
        wait_ = switch_lock_wait();
        set_switch_lock_wait(std::chrono::milliseconds(20));
    }
    void TearDown() override { set_switch_lock_wait(wait_); }

    std::chrono::milliseconds wait_{};
};

TEST_F(ProjectTwoWindowsSweep, EachWindowGetsOneWholeVersionOrARefusalWithNothingChanged) {
    Tally tally;
    sweep_two_windows({test::FlockWorld::Real, "the system's locks"}, true, tally);
    EXPECT_EQ(tally.print_and_report(), 0u);
}

TEST_F(ProjectTwoWindowsSweep, WhereTheFileSystemsLocksFailNoWindowLosesData) {
    Tally tally;
    sweep_two_windows({test::FlockWorld::Refused, "locks refused (ENOLCK)"}, false, tally);
    sweep_two_windows({test::FlockWorld::OwnOnly, "each process sees only its own locks"}, false, tally);
    EXPECT_EQ(tally.print_and_report(), 0u);
}

}  // namespace
}  // namespace dz
