// What the sweeps of a project among other windows and in a hostile folder share
// (project_two_windows_sweep_test.cpp, project_hostile_places_sweep_test.cpp): the verdict of a case
// and the tally that prints it by family; versions saved once for the bytes of their files, whether
// a version stands in place and whether its bytes are still below a folder; window 1, a save or an
// open in a child process stopped after one of its durable steps; another window of the app driven
// through its dispatcher; and the child processes a case needs a process of its own for (mounts that
// go with it, a process that cannot read every file).
//
// Index of this file:
// [SECTION] Verdicts and their tally
// [SECTION] Versions and their files
// [SECTION] Window 1: a save or an open stopped after a durable step
// [SECTION] Another window of the app
// [SECTION] Cases in a child process
#pragma once
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "app/dispatch_dialog.h"
#include "app/project_wait.h"
#include "app/takes_list.h"
#include "base/replace_file.h"
#include "copy_sweep.h"
#include "file_switch/switch_lock.h"
#include "support/test_app.h"

namespace dz::hostile_sweep {

namespace fs = std::filesystem;
using copy_sweep::Version;

//-------------------------------------------------------------------------------------------------
// [SECTION] Verdicts and their tally
//-------------------------------------------------------------------------------------------------

// What one case came to: an outcome for each part of it (what window 2 got, how window 1's save
// ended, how the project opens at the end), each passing or not; whether a mix of two versions
// showed anywhere; and whether a file of a version that had to stay is gone from below the project
// folder. `detail` says what happened, for the failures shown.
struct Verdict {
    std::vector<std::pair<std::string, bool>> outcomes;
    bool mixed = false;
    bool lost = false;
    std::string detail;

    void note(std::string outcome, bool passes) { outcomes.emplace_back(std::move(outcome), passes); }
    void tell(const std::string& text) { detail += (detail.empty() ? "" : "; ") + text; }
};

// The counts of every family, in the order the families came. A strict family fails on every
// outcome that does not pass and on every mix; one judged on disk alone (a file system whose locks
// fail) fails only where data was lost, and prints the rest.
class Tally {
public:
    void add(const std::string& family, const std::string& example, const Verdict& verdict, bool strict) {
        const auto [at, fresh] = families_.try_emplace(family);
        Family& counts = at->second;
        if (fresh) {
            order_.push_back(family);
            counts.strict = strict;
        }
        ++counts.cases;
        counts.mixed += verdict.mixed ? 1 : 0;
        counts.lost += verdict.lost ? 1 : 0;
        for (const auto& [outcome, passes] : verdict.outcomes) {
            auto found = std::find_if(counts.outcomes.begin(), counts.outcomes.end(),
                                      [&](const auto& each) { return each.first == outcome; });
            if (found == counts.outcomes.end()) found = counts.outcomes.insert(counts.outcomes.end(), {outcome, 0});
            ++found->second;
            if (!passes) counts.failing.insert(outcome);
            if (!passes && strict) keep(family, outcome, example, verdict);
        }
        if (verdict.mixed && strict) keep(family, "mixed", example, verdict);
        if (verdict.lost) keep(family, "data lost", example, verdict);
        lines_ += line_of(family, example, verdict, strict);
    }

    // Every verdict added so far, one line each, for a child process to hand to its parent.
    const std::string& lines() const { return lines_; }
    // Adds the verdicts of `text` (lines()).
    void add_lines(const std::string& text) {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            for (std::size_t start = 0;;) {
                const std::size_t end = line.find('\t', start);
                fields.push_back(line.substr(start, end - start));
                if (end == std::string::npos) break;
                start = end + 1;
            }
            if (fields.size() < 6 || fields.size() % 2 != 0) continue;
            Verdict verdict;
            verdict.mixed = fields[3] == "1";
            verdict.lost = fields[4] == "1";
            verdict.detail = fields[5];
            for (std::size_t f = 6; f + 1 < fields.size(); f += 2) verdict.note(fields[f], fields[f + 1] == "1");
            add(fields[0], fields[1], verdict, fields[2] == "1");
        }
    }

    // Prints every family's counts, reports the failures kept as examples (a few of each outcome),
    // and returns how many outcomes failed.
    std::size_t print_and_report() const {
        std::size_t failures = 0;
        for (const std::string& family : order_) {
            const Family& counts = families_.at(family);
            std::printf("%s (%zu cases%s):\n", family.c_str(), counts.cases,
                        counts.strict ? "" : "; judged on disk: only data lost fails");
            for (const auto& [outcome, count] : counts.outcomes) {
                const bool fails = counts.strict && counts.failing.contains(outcome);
                std::printf("  %-84s %zu%s\n", outcome.c_str(), count, fails ? "  (fails)" : "");
                failures += fails ? count : 0;
            }
            std::printf("  %-84s %zu%s\n", "mixed", counts.mixed,
                        counts.strict && counts.mixed != 0 ? "  (fails)" : "");
            std::printf("  %-84s %zu%s\n", "data lost (any outcome)", counts.lost, counts.lost != 0 ? "  (fails)" : "");
            failures += (counts.strict ? counts.mixed : 0) + counts.lost;
        }
        for (const auto& [key, list] : examples_) {
            for (const std::string& example : list) ADD_FAILURE() << key.first << ", " << key.second << ": " << example;
        }
        return failures;
    }

private:
    struct Family {
        bool strict = true;
        std::size_t cases = 0;
        std::size_t mixed = 0;
        std::size_t lost = 0;
        std::vector<std::pair<std::string, std::size_t>> outcomes;  // in the order they came
        std::set<std::string> failing;
    };

    void keep(const std::string& family, const std::string& outcome, const std::string& example,
              const Verdict& verdict) {
        auto& list = examples_[{family, outcome}];
        if (list.size() < 3) list.push_back(example + ": " + verdict.detail);
    }
    static std::string field(std::string text) {
        std::replace(text.begin(), text.end(), '\t', ' ');
        std::replace(text.begin(), text.end(), '\n', ' ');
        return text;
    }
    static std::string line_of(const std::string& family, const std::string& example, const Verdict& verdict,
                               bool strict) {
        std::string line = field(family) + '\t' + field(example) + '\t' + (strict ? "1" : "0") + '\t' +
                           (verdict.mixed ? "1" : "0") + '\t' + (verdict.lost ? "1" : "0") + '\t' +
                           field(verdict.detail);
        for (const auto& [outcome, passes] : verdict.outcomes) {
            line += '\t' + field(outcome) + '\t' + (passes ? "1" : "0");
        }
        return line + '\n';
    }

    std::vector<std::string> order_;
    std::map<std::string, Family> families_;
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> examples_;
    std::string lines_;
};

// What a refusal says, in a few words that are the same in every case: `error` after the command's
// own "Could not save the project: ", the case's `folder` written as "…", up to its first quote,
// parenthesis or colon.
inline std::string refusal_kind(std::string_view error, const fs::path& folder = {}) {
    constexpr std::string_view kSaveCommand = "Could not save the project: ";
    if (error.starts_with(kSaveCommand)) error.remove_prefix(kSaveCommand.size());
    std::string kind(error);
    const std::string spelled = folder.string();
    for (std::size_t at; !spelled.empty() && (at = kind.find(spelled)) != std::string::npos;) {
        kind.replace(at, spelled.size(), "…");
    }
    kind.resize(std::min({kind.find_first_of("\"(:"), kind.size(), std::size_t{80}}));
    while (!kind.empty() && (kind.back() == ' ' || kind.back() == '.' || kind.back() == ',')) kind.pop_back();
    return "\"" + kind + "…\"";
}

// Whether `error` says that another window runs a save or an open of the project.
inline bool says_another_window_runs(std::string_view error) {
    return error.find("in another window: ") != std::string_view::npos;
}

// Notes `who`'s refusal with `error` ("window 2", "window 2's save"): it passes where it left the
// project folder as it was (`unchanged`); the outcome says whether it was told that another window
// runs, or what else it was told, in few words (`folder` the case's, written as "…").
inline void judge_refusal(Verdict& verdict, const std::string& who, const std::string& error, bool unchanged,
                          const fs::path& folder) {
    verdict.tell(who + ": " + error);
    if (!unchanged) {
        verdict.note(who + " changed files, then was refused: " + refusal_kind(error, folder), false);
    } else if (says_another_window_runs(error)) {
        verdict.note(who + " was told that another window runs, nothing changed", true);
    } else {
        verdict.note(who + " was refused with nothing changed: " + refusal_kind(error, folder), true);
    }
}

//-------------------------------------------------------------------------------------------------
// [SECTION] Versions and their files
//-------------------------------------------------------------------------------------------------

// A version of a project and the bytes its save writes: the project file's, and each take's by its
// path below the project folder ("Audio Files/Take 1.wav").
struct Saved {
    std::string name;  // "A", "B", ... as the counts call it
    Version version;
    std::uint32_t first_take = 1;
    std::string project;
    std::map<std::string, std::string> takes;
};

// Reads the files a save of a project file `project_file` wrote in `folder` into `saved`; false when
// one is not there.
inline bool read_saved(const fs::path& folder, const std::string& project_file, Saved& saved) {
    std::error_code ec;
    if (!fs::is_regular_file(folder / project_file, ec)) return false;
    saved.project = copy_sweep::read_bytes(folder / project_file);
    for (std::size_t t = 0; t < saved.version.takes.size(); ++t) {
        const std::string take = "Audio Files/Take " + std::to_string(saved.first_take + t) + ".wav";
        if (!fs::is_regular_file(folder / take, ec)) return false;
        saved.takes[take] = copy_sweep::read_bytes(folder / take);
    }
    return true;
}

// `version` saved once as "<scratch>/<name>/<name>.dezoruv", for the bytes of its files; a Saved
// without a project file when the save failed.
inline Saved saved_once(const fs::path& scratch, std::string name, const Version& version,
                        std::uint32_t first_take = 1) {
    Saved saved{std::move(name), version, first_take, {}, {}};
    const fs::path folder = scratch / saved.name;
    fs::create_directories(folder);
    const std::string file = saved.name + ".dezoruv";
    if (!copy_sweep::write_version((folder / file).string(), version, first_take) || !read_saved(folder, file, saved)) {
        saved.project.clear();
    }
    return saved;
}

// Whether `saved` stands in `folder` as the project file `project_file` and its takes, by their
// bytes, each under its own name.
inline bool in_place(const fs::path& folder, const std::string& project_file, const Saved& saved) {
    Saved found{saved.name, saved.version, saved.first_take, {}, {}};
    return read_saved(folder, project_file, found) && found.project == saved.project && found.takes == saved.takes;
}

// The files of `saved` whose bytes no regular file below `folder` holds, under any name there
// ("Recovered after a crash" included), named in one text; empty when every one is there.
inline std::string missing_below(const fs::path& folder, const Saved& saved) {
    std::set<std::string> held;
    for (auto& [name, bytes] : copy_sweep::files_below(folder)) held.insert(std::move(bytes));
    std::string missing;
    const auto check = [&](const std::string& name, const std::string& bytes) {
        if (!held.contains(bytes)) missing += (missing.empty() ? "" : ", ") + name;
    };
    check(saved.name + "'s project file", saved.project);
    for (const auto& [take, bytes] : saved.takes) check(saved.name + "'s " + take, bytes);
    return missing;
}

// The one of `versions` that `loaded` is, by every sample of every take.
inline const Saved* version_read(const LoadedProject& loaded, std::span<const Saved* const> versions) {
    for (const Saved* saved : versions) {
        if (copy_sweep::holds(loaded, saved->version)) return saved;
    }
    return nullptr;
}

// The durable steps of a save of `version` over `over` (none: a first save), counted in a new
// folder "<scratch>/count/S".
inline int durable_steps_of(const fs::path& scratch, const std::optional<Version>& over, const Version& version) {
    const fs::path folder = scratch / "count" / "S";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    const std::string path = (folder / "S.dezoruv").string();
    if (over && !copy_sweep::save_version(path, *over)) return 0;
    int steps = 0;
    set_durable_step_observer([&](DurableStep, const fs::path&) { ++steps; });
    const bool saved = copy_sweep::save_version(path, version);
    set_durable_step_observer({});
    return saved ? steps : 0;
}

// What window 1 saves over A, and the durable steps of that save.
struct WindowOneSave {
    Saved b;
    int steps = 0;
};

// The versions both windows' sweeps start from: A, saved first, and window 1's saves B over it, of
// two takes and of three. B's take counter differs from A's, so that A's project file read with B's
// takes shows as a mix.
struct StartingVersions {
    Saved a;
    std::vector<WindowOneSave> window_1;
};

inline StartingVersions starting_versions(const fs::path& scratch) {
    StartingVersions v;
    v.a = saved_once(scratch, "A", {{{300, 0.25f}, {200, 0.125f}}, 2});
    const Version two{{{350, 0.5f}, {250, 0.375f}}, 3};
    const Version three{{{350, 0.5f}, {250, 0.375f}, {150, 0.625f}}, 3};
    for (const Version& b : {two, three}) {
        const fs::path folder = scratch / ("B of " + std::to_string(b.takes.size()) + " takes");
        v.window_1.push_back({saved_once(folder, "B", b), durable_steps_of(folder, v.a.version, b)});
    }
    return v;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] Window 1: a save or an open stopped after a durable step
//-------------------------------------------------------------------------------------------------

// Window 1: `act` (a save, or an open and its settle) run in a child process that stops itself
// (SIGSTOP) right after its durable step `step`, as a slow disk, a debugger or a suspended laptop
// stops a window, until resume() lets it go on. It keeps every lock it holds while it is stopped. A
// fork: start it while the test runs no other thread.
class StoppedWindow {
public:
    StoppedWindow(const std::function<Status()>& act, int step) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ends[0]);
            int seen = 0;
            set_durable_step_observer([&](DurableStep, const fs::path&) {
                if (++seen == step) ::raise(SIGSTOP);
            });
            const Status done = act();
            // A short text: the pipe holds it whole, so the child never waits for its parent.
            const std::string said = done ? std::string() : done.error().substr(0, 2048);
            (void)!::write(ends[1], said.data(), said.size());
            ::_exit(done ? 0 : 1);
        }
        ::close(ends[1]);
        said_ = ends[0];
        if (child_ < 0) return;
        int status = 0;
        while (::waitpid(child_, &status, WUNTRACED) < 0 && errno == EINTR) {
        }
        stopped_ = WIFSTOPPED(status);
        if (!stopped_) child_ = -1;  // it ended before the step
    }
    ~StoppedWindow() {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::kill(child_, SIGCONT);
            int status = 0;
            while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (said_ >= 0) ::close(said_);
    }
    StoppedWindow(const StoppedWindow&) = delete;
    StoppedWindow& operator=(const StoppedWindow&) = delete;

    // Whether it stopped after the step (else its act had fewer steps, or the fork failed).
    bool stopped() const { return stopped_; }

    // Lets it go on and waits for it to end: what its act returned.
    Status resume() {
        if (child_ <= 0) return fail("window 1 was not stopped");
        ::kill(child_, SIGCONT);
        int status = 0;
        while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        child_ = -1;
        std::string said;
        char buffer[512];
        for (ssize_t n; (n = ::read(said_, buffer, sizeof buffer)) > 0;) {
            said.append(buffer, static_cast<std::size_t>(n));
        }
        if (!WIFEXITED(status)) return fail("window 1 ended by signal " + std::to_string(WTERMSIG(status)));
        if (WEXITSTATUS(status) != 0) return fail(said.empty() ? std::string("window 1 failed unsaid") : said);
        return Ok{};
    }

private:
    pid_t child_ = -1;
    int said_ = -1;
    bool stopped_ = false;
};

//-------------------------------------------------------------------------------------------------
// [SECTION] Another window of the app
//-------------------------------------------------------------------------------------------------

// Another window of the app holding `version` as its takes (numbered from 1, the first one current)
// and no project file of its own, driven through the dispatcher with scripted file panels: the
// command the user runs, the question it asks, the answer, and the frames while it waits for a
// window that holds the project. It holds its fakes: keep it where it was made.
class AnotherWindow {
public:
    AnotherWindow(const Version& version, const fs::path& config) {
        fakes_.paths.config = config.string();
        app_ = std::make_unique<AppState>(fakes_.services());
        for (std::size_t t = 0; t < version.takes.size(); ++t) {
            auto doc = std::make_shared<Doc>();
            doc->sample_rate = 48000;
            doc->depth = Depth::Float32;
            doc->title = "window";
            doc->channels.clear();
            doc->channels.emplace_back(std::vector<float>(version.takes[t].first, version.takes[t].second));
            if (t == 0) {
                app_->doc = std::move(doc);
                continue;
            }
            auto take = std::make_shared<Take>();
            take->doc = std::move(doc);
            take->number = static_cast<std::uint32_t>(t + 1);
            app_->takes.push_back(std::move(take));
        }
        app_->current_take_no = 1;
        app_->next_take_no = version.counter;
        app_->dirty = true;
    }
    AnotherWindow(const AnotherWindow&) = delete;
    AnotherWindow& operator=(const AnotherWindow&) = delete;

    // Runs Package project as…, the panel answering `chosen`: the question the window asks before
    // it writes, or none (it saved, or said why not).
    std::optional<std::string> package_as(const fs::path& chosen) {
        fakes_.file_panels.answer(chosen);
        dispatch(*app_, Action::SaveProjectAs);
        const PendingDialog::Confirm* asked =
            app_->pending_dialog ? app_->pending_dialog->get<PendingDialog::Confirm>() : nullptr;
        if (!asked) return std::nullopt;
        yes_ = asked->action;
        return asked->message;
    }
    // Answers yes to the question asked.
    void answer_yes() {
        app_->pending_dialog.reset();
        if (yes_) dispatch(*app_, *yes_);
        yes_.reset();
    }

    // Whether the window waits for another window to let go of the project, its command to run later.
    bool waits() const { return app_->project_wait != nullptr; }
    // The next look of a command that waits: it runs where the other window let go.
    void next_frame() {
        fakes_.clock.advance(kProjectWaitLook);
        std::vector<Action> actions;
        phase_project_wait(*app_, actions);
        for (const Action& action : actions) dispatch(*app_, action);
    }
    // Lets the window's wait pass, then the next frame: the command runs and says what runs.
    void wait_out() {
        fakes_.clock.advance(static_cast<double>(switch_lock_wait().count()) / 1000.0 + 0.1);
        next_frame();
    }

    // The status line's text.
    const std::string& status() const { return app_->status.text; }
    // Whether the status line says that the project was saved.
    bool told_saved() const { return app_->status.text.starts_with("Saved project"); }
    // What the status line and the message card say.
    std::string said() const {
        const std::vector<std::string> message = waiting_message(*app_);
        return "\"" + app_->status.text + "\"" + (message.empty() ? "" : ", the card \"" + message[0] + "\"");
    }
    // The message card's text, empty without one.
    std::string card() const {
        const std::vector<std::string> message = waiting_message(*app_);
        return message.empty() ? std::string() : message[0];
    }

private:
    TestServices fakes_;
    std::unique_ptr<AppState> app_;
    std::optional<Action> yes_;
};

// The files the window holding `version` writes when it packages its project as `name` in a new
// folder below `scratch`, read as a Saved (its project file holds the window's settings).
inline Saved saved_by_a_window(const fs::path& scratch, std::string name, const Version& version) {
    Saved saved{std::move(name), version, 1, {}, {}};
    const fs::path folder = scratch / ("window " + saved.name);
    fs::create_directories(folder);
    AnotherWindow window(version, folder / "config");
    if (window.package_as(folder / (saved.name + ".dezoruv")) || !window.told_saved() ||
        !read_saved(folder / saved.name, saved.name + ".dezoruv", saved)) {
        saved.project.clear();
    }
    return saved;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] Cases in a child process
//-------------------------------------------------------------------------------------------------

// Runs `cases` in a child process, which adds its verdicts to a tally of its own, and adds them to
// `tally`: for cases that need a process of their own. `prepare` runs first there and says why the
// cases cannot run (an empty text: they can); that reason is returned, the cases skipped. A fork:
// call it while the test runs no other thread.
inline std::string in_a_child(const fs::path& scratch, const std::function<std::string()>& prepare,
                              const std::function<void(Tally&)>& cases, Tally& tally) {
    fs::create_directories(scratch);
    const fs::path verdicts = scratch / "verdicts";
    const fs::path skipped = scratch / "skipped";
    const pid_t child = ::fork();
    if (child < 0) return "no process: " + std::string(std::strerror(errno));
    if (child == 0) {
        if (const std::string why = prepare(); !why.empty()) {
            std::ofstream(skipped) << why;
            ::_exit(0);
        }
        Tally own;
        cases(own);
        std::ofstream(verdicts) << own.lines();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::error_code ec;
    if (fs::exists(skipped, ec)) return copy_sweep::read_bytes(skipped);
    if (!WIFEXITED(status) || !fs::exists(verdicts, ec)) {
        ADD_FAILURE() << "the child process of the cases below " << scratch << " ended without its verdicts (status "
                      << status << ")";
        return {};
    }
    tally.add_lines(copy_sweep::read_bytes(verdicts));
    return {};
}

// In a child: a mount namespace of its own, whose mounts go with the process and never reach the
// machine's. The reason where the system refuses.
inline std::string own_mounts() {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace of its own: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("the mounts cannot be made private: ") + std::strerror(errno);
    }
    return {};
}

// In a child: lets go of the power to read and search any file whatever its mode (a process of root
// has it), so that a file of mode 000 is unreadable here as it is to any user. The reason where the
// system refuses.
inline std::string without_reading_every_file() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return std::string("capget: ") + std::strerror(errno);
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        data[capability / 32].effective &= ~(1u << (capability % 32));
    }
    if (::syscall(SYS_capset, &header, data) != 0) return std::string("capset: ") + std::strerror(errno);
    return {};
}

}  // namespace dz::hostile_sweep
