// The folders the copy sweep (project_copy_sweep_test.cpp) opens where they lie rather than as
// copies: a save killed at a durable step in a folder of its own, every file keeping the identity
// (device, inode, times) the save gave it, and what a user or another tool does there after the
// crash (a take edited in place, its date kept or not) or before it (a take edited between an open
// and the save). And the wait for a moment early in a second, so that such an edit meets a save in
// the same second on a file system with one-second times (support/edited_in_place.h makes one).
//
// A place is seen as a copy of the world it comes from (copy_sweep.h): its save's token written as
// the world's cut-off save's, and a project file that is a link read where it ends, so that the
// world's rule judges it as it judges a copy.
//
// Index of this file:
// [SECTION] Places: saves killed where the sweep opens them
// [SECTION] A place seen as a copy
// [SECTION] Edits in place
// [SECTION] One-second times
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/replace_file.h"
#include "support/program_exit.h"
#include "copy_sweep.h"

namespace dz::place_sweep {

namespace fs = std::filesystem;
using copy_sweep::Copy;
using copy_sweep::Files;
using copy_sweep::Id;
using copy_sweep::Version;
using copy_sweep::World;

//-------------------------------------------------------------------------------------------------
// [SECTION] Places: saves killed where the sweep opens them
//-------------------------------------------------------------------------------------------------

// Where a project file that is a link leads: "S/S.dezoruv" -> "../Elsewhere/Song.dezoruv".
inline constexpr std::string_view kElsewhere = "Elsewhere";
inline constexpr std::string_view kLinkedName = "Song.dezoruv";

// A folder holding a project "S" (or "X") whose save was killed, opened where it lies.
struct Place {
    fs::path root;              // the folder that holds "S" (and "Elsewhere")
    std::string token;          // the killed save's token; empty when it left no file under one
    bool through_link = false;  // "S/S.dezoruv" is a link into "Elsewhere"
    bool record = false;        // the killed save's record is on disk
    // A take edited in place: its content (the user's bytes, which count as data whenever
    // `user_bytes` is set), the take it was, the level its samples hold, whether the file kept the
    // identity it had (its date set back), and the place as it would be without the edit.
    std::optional<Id> edit;
    bool user_bytes = false;
    std::uint32_t edited_take = 0;
    float edit_level = 0.0f;
    bool identity_kept = false;
    Copy unedited;
};

// The token of a save's file ("<name>.<16 hexadecimal digits>.tmp" or ".old"); empty for any other.
inline std::string token_in(const std::string& name) {
    constexpr std::size_t kTokened = 1 + 16 + 4;
    if (!(name.ends_with(".tmp") || name.ends_with(".old")) || name.size() <= kTokened ||
        name[name.size() - kTokened] != '.') {
        return {};
    }
    std::string token = name.substr(name.size() - kTokened + 1, 16);
    return token.find_first_not_of("0123456789abcdef") == std::string::npos ? token : std::string();
}

// The token of the save whose files lie in `folders` (the last one found), empty when none does.
inline std::string token_below(std::initializer_list<fs::path> folders) {
    std::string token;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (std::string found = token_in(entry.path().filename().string()); !found.empty()) token = found;
        }
    }
    return token;
}

// A project of a place: its folder "<root>/<name>" and project file "<name>.dezoruv" there; through
// a link, that file is a link into "<root>/Elsewhere" with nothing there yet.
struct PlacedProject {
    fs::path root;
    std::string name = "S";
    bool through_link = false;

    std::string path() const { return (root / name / (name + ".dezoruv")).string(); }
    // Where the process that killed the save says that this project's save ended before the step.
    fs::path missed() const { return root.string() + ".missed"; }

    // Makes the project's folder, and through a link the link, which leads nowhere yet.
    void make() const {
        fs::create_directories(root / name);
        if (!through_link) return;
        fs::create_directories(root / kElsewhere);
        fs::create_symlink(fs::path("..") / kElsewhere / kLinkedName, path());
    }
};

// In a child process: `prepare` (where given; false: nothing is saved), then `saved` saved for real
// as each of `projects`, then `killed`, each project's save stopped after its durable step `step`,
// and the process killed there: the save of each project starts from within that step of the one
// before it, and the last one's step kills the process. So every project lies as a kill after that
// step leaves it, with one fork for them all (a fork costs milliseconds). A project whose save has
// fewer steps ends whole; its missed() file says so. False when the child was not killed. A fork:
// call it while the test runs no other thread.
inline bool kill_together(const std::vector<PlacedProject>& projects, const std::vector<Version>& saved,
                          const Version& killed, int step, const std::function<bool()>& prepare = {}) {
    for (const PlacedProject& project : projects) project.make();
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        if (prepare && !prepare()) ::_exit(2);
        for (const PlacedProject& project : projects) {
            for (const Version& version : saved) {
                if (!copy_sweep::save_version(project.path(), version)) ::_exit(1);
            }
        }
        std::vector<int> seen(projects.size(), 0);
        std::size_t running = 0;
        const std::function<void(std::size_t)> save_from = [&](std::size_t first) {
            for (std::size_t n = first; n < projects.size(); ++n) {
                running = n;
                (void)copy_sweep::save_version(projects[n].path(), killed);
                std::ofstream(projects[n].missed()).flush();  // it ended before the step
            }
            ::raise(SIGKILL);
        };
        set_durable_step_observer([&](DurableStep, const fs::path&) {
            if (++seen[running] == step) save_from(running + 1);
        });
        save_from(0);
        ::_exit(1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The durable steps of the save of `version` over `saved` (a first save where there is none) in a
// new project folder `folder`, counted as it runs here.
inline int durable_steps(const fs::path& folder, const std::vector<Version>& saved, const Version& version,
                         bool through_link = false) {
    const PlacedProject project{folder, "S", through_link};
    project.make();
    for (const Version& each : saved) {
        if (!copy_sweep::save_version(project.path(), each)) return 0;
    }
    int steps = 0;
    set_durable_step_observer([&](DurableStep, const fs::path&) { ++steps; });
    const bool saved_whole = copy_sweep::save_version(project.path(), version);
    set_durable_step_observer({});
    return saved_whole ? steps : 0;
}

// Runs job(0) .. job(count - 1) in `processes` forked processes, each taking every processes-th
// job, and waits for them: the jobs kill saves in forks of their own, which must not run beside
// another thread, so they run side by side as processes. A job reports only through files. A fork:
// call it while the test runs no other thread. Gives how each process that did not end with status 0
// ended (a crash, a sanitizer's report): its jobs' files cannot be trusted then.
inline std::vector<std::string> run_in_processes(std::size_t count, unsigned processes,
                                                 const std::function<void(std::size_t)>& job) {
    std::vector<pid_t> children;
    for (unsigned p = 0; p < processes && p < count; ++p) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (std::size_t i = p; i < count; i += processes) job(i);
            ::_exit(0);
        }
        if (child > 0) {
            children.push_back(child);
            continue;
        }
        for (std::size_t i = p; i < count; i += processes) job(i);  // no process: here, one after another
    }
    std::vector<std::string> unclean;
    for (const pid_t child : children) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (!test::ended_cleanly(status)) unclean.push_back("a worker process ended with " + test::ending_text(status));
    }
    return unclean;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] A place seen as a copy
//-------------------------------------------------------------------------------------------------

// `text` with every `from` written as `to`.
inline std::string with_token(std::string text, const std::string& from, const std::string& to) {
    if (from.empty() || from == to) return text;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// What `place` holds as a copy of `world` shows it: every file below "S", the place's token written
// as the world's cut-off save's. Through a link, "S.dezoruv" is read where the link ends, the files
// named after the file it ends at ("Song.dezoruv.kept", "Song.dezoruv.<token>.tmp" beside it in
// "Elsewhere") under the names "S.dezoruv" gives them, and anything else in "Elsewhere" below
// "../Elsewhere/".
inline Files place_files(const Place& place, const World& world) {
    const std::string& token = world.cut_off().token;
    Files files;
    const std::string linked(kLinkedName);
    const auto seen = [&](std::string name) {
        if (place.through_link) name = with_token(std::move(name), linked, std::string(copy_sweep::kProjectFile));
        return with_token(std::move(name), place.token, token);
    };
    for (auto& [name, bytes] : copy_sweep::files_below(place.root / "S")) files[seen(name)] = std::move(bytes);
    if (place.through_link) {
        for (auto& [name, bytes] : copy_sweep::files_below(place.root / kElsewhere)) {
            if (name == linked) continue;  // read through the link
            const std::string elsewhere = "../" + std::string(kElsewhere) + "/" + name;
            files[name.starts_with(linked) ? seen(name) : elsewhere] = std::move(bytes);
        }
    }
    return files;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] Edits in place
//-------------------------------------------------------------------------------------------------

// The bytes of a take of `length` frames whose every sample holds `level`, as a save writes it,
// written once in `scratch` (each length in a folder of its own).
inline std::string take_bytes(const fs::path& scratch, std::size_t length, float level) {
    const fs::path folder = scratch / (std::to_string(length) + " " + std::to_string(level));
    fs::create_directories(folder);
    if (!copy_sweep::save_version((folder / "E.dezoruv").string(), Version{{{length, level}}, 1})) return {};
    return copy_sweep::read_bytes(folder / "Audio Files/Take 1.wav");
}

// Writes `bytes` over the file at `path` from its start, into the same inode (no truncation: the
// size is the file's own), as an editor that saves in place does. With `keep_time` its
// modification time is then set back to what it was, as `touch -r` or an editor's "keep the file's
// date" does; without, it is the edit's own, never the old one (a clock too coarse to tell the two
// apart gives it a second more). False when it could not be written.
inline bool edit_in_place(const fs::path& path, const std::string& bytes, bool keep_time) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat before {};
    bool written = ::fstat(fd, &before) == 0 && static_cast<std::uint64_t>(before.st_size) == bytes.size();
    for (std::size_t done = 0; written && done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        written = n > 0;
        done += written ? static_cast<std::size_t>(n) : 0;
    }
    struct stat after {};
    if (written && ::fstat(fd, &after) == 0) {
        timespec times[2] = {before.st_atim, before.st_mtim};
        if (!keep_time) {
            times[1] = after.st_mtim;
            if (times[1].tv_sec == before.st_mtim.tv_sec && times[1].tv_nsec == before.st_mtim.tv_nsec) {
                ++times[1].tv_sec;
            }
        }
        written = ::futimens(fd, times) == 0;
    }
    ::close(fd);
    return written;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] One-second times
//-------------------------------------------------------------------------------------------------

// Returns early in a second of the wall clock (past its first 20 ms, which the file system's
// coarser clock may still count to the second before, and before its middle), waiting for the next
// one where needed: what follows within a few milliseconds lands in the same second.
inline void early_in_a_second() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto into = now - time_point_cast<seconds>(now);
    if (into >= milliseconds(20) && into < milliseconds(500)) return;
    const auto next = time_point_cast<seconds>(now) + (into < milliseconds(20) ? seconds(0) : seconds(1));
    std::this_thread::sleep_until(next + milliseconds(20));
}

}  // namespace dz::place_sweep
