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
//
// And two opens at once, one settling: a save of B (three takes over A's two, or as the project's
// first save) is killed after each of its durable steps that leave its record, so that what the crash
// left must be settled: the old version to come back, the new one to be finished, or a first save to
// be finished. Window 1 opens S and is stopped after each durable step of its settle in turn;
// meanwhile window 2 opens S, then saves C as S. The judge: window 2's open reads the version the
// settle brings, whole, or is refused, and either way changes nothing while window 1's settle is under
// way; its save saves C whole or is refused with nothing changed; window 1's open then ends whole, and
// names every folder files were set aside in (one settle set them aside); the project opens whole at
// the end, as the settle brought it (C where window 2 saved it); and every file that held anything
// before window 1's open, records aside, still has its bytes below the project folder (but for the
// version C replaced, where it did).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/project_wait.h"
#include "copy_sweep.h"
#include "cut_off_save.h"
#include "file_switch/switch_lock.h"
#include "hostile_sweep.h"
#include "support/flock_world.h"
#include "support/folder_contents.h"
#include "support/kill_while_saving.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;
using hostile_sweep::AnotherWindow;
using hostile_sweep::in_place;
using hostile_sweep::judge_refusal;
using hostile_sweep::Saved;
using hostile_sweep::StoppedWindow;
using hostile_sweep::Tally;
using hostile_sweep::Verdict;
using hostile_sweep::WindowOneSave;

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

// Every version of the sweep.
struct Versions : hostile_sweep::StartingVersions {
    Saved c;
    Saved p;
    Saved t;
};

constexpr std::uint32_t kFirstTakeOfT = 7;

Versions make_versions(const fs::path& scratch) {
    Versions v{hostile_sweep::starting_versions(scratch)};
    v.c = hostile_sweep::saved_once(scratch, "C", {{{280, 0.21875f}, {180, 0.34375f}, {90, 0.40625f}}, 3});
    v.p = hostile_sweep::saved_by_a_window(scratch, "P", {{{330, 0.109375f}, {230, 0.171875f}}, 3});
    v.t = hostile_sweep::saved_once(scratch, "T", {{{270, 0.78125f}, {170, 0.84375f}}, 8}, kFirstTakeOfT);
    return v;
}

// How the project at `path` opens at the end of a case: whole as `last`, one of `versions`, or not
// (`folder` the case's, for what a refusal says).
void judge_the_last_open(Verdict& verdict, const std::string& path, std::span<const Saved* const> versions,
                         const Saved& last, const fs::path& folder) {
    auto opened = cut_off_save::open_as_the_command_does(path);
    const Saved* read = opened ? hostile_sweep::version_read(*opened, versions) : nullptr;
    if (!opened) {
        verdict.note("at the end S does not open: " + hostile_sweep::refusal_kind(opened.error(), folder), false);
        verdict.tell("the end: " + opened.error());
    } else if (!read) {
        verdict.note("at the end S opens as a mix", false);
        verdict.mixed = true;
    } else {
        verdict.note("at the end S opens " + read->name + " whole" + (read == &last ? "" : ", not " + last.name),
                     read == &last);
    }
}

// Notes the files `missing` names, where it names any, as lost.
void note_lost(Verdict& verdict, const std::string& missing) {
    if (missing.empty()) return;
    verdict.lost = true;
    verdict.tell("LOST the bytes of " + missing);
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
        StoppedWindow window_1([&] { return copy_sweep::write_version(path_, b_.version); }, step);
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
        judge_refusal(verdict_, "window 2", error, test::folder_contents(project_) == before_, folder_);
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
        const Saved* versions[] = {&v_.a, &b_, &v_.c, &v_.p};
        judge_the_last_open(verdict_, path_, versions, last, folder_);
        std::string missing = hostile_sweep::missing_below(project_, last);
        if (t_saved_) {
            auto t = cut_off_save::open_as_the_command_does((project_ / "T.dezoruv").string());
            const bool whole = t && copy_sweep::holds(*t, v_.t.version);
            verdict_.note(whole ? "at the end T opens whole" : "at the end T does not open whole", whole);
            const std::string t_missing = hostile_sweep::missing_below(project_, v_.t);
            missing += (missing.empty() || t_missing.empty() ? "" : ", ") + t_missing;
        }
        note_lost(verdict_, missing);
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

// What a crash left for window 1's open to settle: a save of B over A (none: B as the project's first
// save) killed after one of its durable steps.
struct CrashedSave {
    const Saved* over;
    const Saved* b;
    int steps = 0;  // the durable steps of that save
};

// One case of two opens at once, one settling: a save of B killed after its durable step
// `crashed_after` in "<folder>/S/S.dezoruv", once it flushed its record and before it removed it;
// window 1 opens S and is stopped after its settle's durable step `step`; window 2 opens S, then
// saves C as S; window 1 goes on and ends; the project is opened.
class TwoOpensCase {
public:
    TwoOpensCase(const Versions& versions, const CrashedSave& save, const fs::path& folder)
        : v_(versions), save_(save), folder_(folder), project_(folder / "S"), path_((project_ / "S.dezoruv").string()) {}

    // The crash: false where the save left no record to settle (it had not flushed it yet, or had
    // removed it) or was not killed there (it has fewer steps).
    bool crash(int crashed_after) {
        fs::create_directories(project_);
        if (save_.over && !copy_sweep::write_version(path_, save_.over->version)) return false;
        const bool killed = test::kill_at_step(
            [&](int) { return copy_sweep::write_version(path_, save_.b->version).ok(); }, 0, crashed_after);
        std::error_code ec;
        if (!killed || !fs::is_regular_file(project_ / "S.dezoruv.kept", ec)) return false;
        // The project file the record names decides: B's in place (or none before it) brings B first,
        // whole from its temporary files; A's brings A back, whole from what the save kept aside.
        brought_ = !save_.over || copy_sweep::read_bytes(path_) == save_.b->project ? save_.b : save_.over;
        return true;
    }

    // The version the settle of what the crash left brings.
    const Saved& brought() const { return *brought_; }

    // The case, window 1 stopped after its settle's durable step `step`; none where its open ended
    // before that step (its settle has fewer).
    std::optional<Verdict> run(int step) {
        before_ = copy_sweep::files_below(project_);
        StoppedWindow window_1([&] { return open_whole(); }, step);
        if (!window_1.stopped()) {
            if (step > 1) return std::nullopt;
            verdict_.note("window 1's open made no durable step", false);
            return verdict_;
        }
        open_meanwhile();
        save_meanwhile();
        if (const Status opened = window_1.resume(); opened) {
            verdict_.note("window 1's open ended whole", true);
        } else {
            verdict_.note("window 1's open ended: " + hostile_sweep::refusal_kind(opened.error(), folder_), false);
            verdict_.mixed = verdict_.mixed || opened.error() == kMix;
            verdict_.tell("window 1: " + opened.error());
        }
        judge_the_end();
        return verdict_;
    }

private:
    static constexpr std::string_view kMix = "it opened a mix";

    // Window 1's open, in its child process: it reads the version the settle brings, whole (or C,
    // where window 2's save came before its read), and names every folder below "Recovered after a
    // crash" (its settle's, the one settle of the save), or says what went wrong.
    Status open_whole() const {
        auto opened = cut_off_save::open_as_the_command_does(path_);
        if (!opened) return Error{opened.error()};
        const Saved* versions[] = {&v_.a, save_.b, &v_.c};
        const Saved* read = hostile_sweep::version_read(*opened, versions);
        if (!read) return fail(std::string(kMix));
        if (read != brought_ && read != &v_.c) return fail("it opened " + read->name + ", not " + brought_->name);
        std::set<fs::path> told;
        for (const fs::path& folder : opened->set_aside_in) told.insert(folder.filename());
        std::error_code ec;
        for (const auto& folder : fs::directory_iterator(project_ / cut_off_save::kSetAside, ec)) {
            if (!told.contains(folder.path().filename())) {
                return fail("it did not name every folder files were set aside in: not " +
                            folder.path().filename().string());
            }
        }
        return Ok{};
    }

    // Window 2 opens S while window 1's settle is stopped: the version that settle brings, whole, or
    // a refusal with nothing changed.
    void open_meanwhile() {
        const test::FolderContents before = test::folder_contents(project_);
        auto opened = cut_off_save::open_as_the_command_does(path_);
        if (!opened) {
            judge_refusal(verdict_, "window 2's open", opened.error(), test::folder_contents(project_) == before,
                          folder_);
            return;
        }
        const Saved* versions[] = {&v_.a, save_.b};
        const Saved* read = hostile_sweep::version_read(*opened, versions);
        verdict_.mixed = verdict_.mixed || !read;
        verdict_.note(!read              ? "window 2 opened a mix"
                      : read == brought_ ? "window 2 opened " + read->name + " whole"
                                         : "window 2 opened " + read->name + ", not " + brought_->name,
                      read == brought_);
        // What a settle changes is window 1's to change, from its first change to its last.
        if (test::folder_contents(project_) != before) {
            verdict_.note("window 2's open changed files while window 1's settle is under way", false);
        }
    }

    // Then it saves C as S: whole, or a refusal with nothing changed.
    void save_meanwhile() {
        const test::FolderContents before = test::folder_contents(project_);
        const Status saved = copy_sweep::write_version(path_, v_.c.version);
        if (!saved) {
            judge_refusal(verdict_, "window 2's save", saved.error(), test::folder_contents(project_) == before,
                          folder_);
            return;
        }
        c_saved_ = true;
        const bool stands = in_place(project_, "S.dezoruv", v_.c);
        verdict_.note(stands ? "window 2 saved C whole" : "window 2 said it saved C, and it does not stand", stands);
    }

    // The project opens whole as the settle brought it, or as C where window 2 saved it; and every
    // file that held anything before window 1's open (records aside) still has its bytes below the
    // project folder, but for those of the version C replaced, where it did.
    void judge_the_end() {
        const Saved& last = c_saved_ ? v_.c : *brought_;
        const Saved* versions[] = {&v_.a, save_.b, &v_.c};
        judge_the_last_open(verdict_, path_, versions, last, folder_);
        std::set<std::string> replaced;
        if (c_saved_) {
            replaced.insert(brought_->project);
            for (const auto& [take, bytes] : brought_->takes) replaced.insert(bytes);
        }
        std::set<std::string> held;
        for (auto& [name, bytes] : copy_sweep::files_below(project_)) held.insert(std::move(bytes));
        std::string missing = hostile_sweep::missing_below(project_, last);
        for (const auto& [name, bytes] : before_) {
            if (name.ends_with(".kept") || bytes.empty() || replaced.contains(bytes) || held.contains(bytes)) continue;
            missing += (missing.empty() ? "" : ", ") + name;
        }
        note_lost(verdict_, missing);
    }

    const Versions& v_;
    const CrashedSave& save_;
    const fs::path folder_;
    const fs::path project_;
    const std::string path_;
    const Saved* brought_ = nullptr;
    copy_sweep::Files before_;  // the project folder before window 1's open
    Verdict verdict_;
    bool c_saved_ = false;
};

// What a settle of the crashed save brings, for the family's name.
std::string settle_text(const CrashedSave& save, const Saved& brought) {
    if (!save.over) return "a first save is finished";
    return &brought == save.over ? "the old version comes back" : "the new version is finished";
}

// Window 2's open and save after every step of window 1's settle, for every crash of every save that
// leaves a record, into `tally`.
void sweep_two_opens(Tally& tally) {
    test::TempFolder root{"dz-two-opens", test::TempFolder::On::Tmpfs};
    ASSERT_FALSE(root.path().empty());
    const Versions versions = make_versions(root.path() / "versions");
    for (const Saved* saved : {&versions.a, &versions.c}) ASSERT_FALSE(saved->project.empty());
    // B of three takes over two: a take kept aside, one replaced and one made where nothing was.
    const WindowOneSave& three = versions.window_1.back();
    ASSERT_FALSE(three.b.project.empty()) << "B could not be saved";
    const CrashedSave saves[] = {
        {&versions.a, &three.b, three.steps},
        {nullptr, &three.b, hostile_sweep::durable_steps_of(root.path() / "first", std::nullopt, three.b.version)},
    };
    int made = 0;
    for (const CrashedSave& save : saves) {
        ASSERT_GT(save.steps, 0);
        for (int crashed_after = 1; crashed_after <= save.steps; ++crashed_after) {
            for (int step = 1;; ++step) {
                const fs::path folder = root.path() / ("case " + std::to_string(++made));
                TwoOpensCase one(versions, save, folder);
                std::optional<Verdict> verdict;
                if (one.crash(crashed_after)) verdict = one.run(step);
                if (verdict) {
                    tally.add("two opens, one settling: " + settle_text(save, one.brought()) +
                                  "; window 2 opens S, then saves C as S",
                              std::string(save.over ? "B" : "B as a first save") + " of " +
                                  std::to_string(save.b->version.takes.size()) + " takes cut off after step " +
                                  std::to_string(crashed_after) + ", window 1 stopped after step " +
                                  std::to_string(step) + " of its settle",
                              *verdict, true);
                }
                std::error_code ec;
                fs::remove_all(folder, ec);
                if (!verdict) break;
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

TEST_F(ProjectTwoWindowsSweep, AnOpenMadeWhileAnotherOpenSettlesGetsTheSettledVersionOrARefusal) {
    // Window 1 stays stopped while window 2 waits: a longer wait would pass in vain all the same.
    set_switch_lock_wait(std::chrono::milliseconds(1));
    Tally tally;
    sweep_two_opens(tally);
    EXPECT_EQ(tally.print_and_report(), 0u);
}

}  // namespace
}  // namespace dz
