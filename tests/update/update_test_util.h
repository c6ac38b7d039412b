// Shared pieces of the update tests: a scripted command runner, bundles on disk, the archive
// of a new version, and waiting for an update thread's outcome.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/command_runner.h"
#include "update/update.h"
#include "update/zip_maker.h"

namespace dz::test {

namespace fs = std::filesystem;

// Answers each run with `answer` (by default: exit 0, nothing printed) and records the
// argument vectors. Like the real runner, it keeps standard output to RunOptions::output_limit
// (setting `output_cut` past it) and writes it to RunOptions::output_fd when one is given.
// Safe from the update threads.
class ScriptedRunner : public CommandRunner {
public:
    using Answer = std::function<Result<CommandOutput>(const std::vector<std::string>&)>;
    explicit ScriptedRunner(Answer answer = {}) : answer_(std::move(answer)) {}

    using CommandRunner::run;
    Result<CommandOutput> run(const std::vector<std::string>& argv, const RunOptions& options) override {
        {
            std::lock_guard lock(mutex_);
            ran_.push_back(argv);
        }
        Result<CommandOutput> answered = answer_ ? answer_(argv) : Result<CommandOutput>(CommandOutput{0, {}, {}});
        if (!answered) return answered;
        std::string& out = answered->standard_output;
        if (out.size() > options.output_limit) {
            out.resize(static_cast<std::size_t>(options.output_limit));
            answered->output_cut = true;
        }
        if (options.output_fd >= 0) {
            if (::write(options.output_fd, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
                return fail("could not write the output");
            out.clear();
        }
        return answered;
    }
    Status spawn_detached(const std::vector<std::string>& argv) override {
        std::lock_guard lock(mutex_);
        spawned_.push_back(argv);
        return Ok{};
    }
    std::vector<std::vector<std::string>> ran() const {
        std::lock_guard lock(mutex_);
        return ran_;
    }
    std::vector<std::vector<std::string>> spawned() const {
        std::lock_guard lock(mutex_);
        return spawned_;
    }

private:
    Answer answer_;
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> ran_;
    std::vector<std::vector<std::string>> spawned_;
};

// Sets (or, with none, unsets) an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// An exclusive flock on a folder through a descriptor of its own, as another process holds it
// (`flock <folder> sleep 1000`), released when the object goes.
class HeldLock {
public:
    explicit HeldLock(const std::filesystem::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~HeldLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

// Waits (up to 60 s) until no update thread is running and returns the state.
inline UpdateState settled_state(const UpdateHandle& handle) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        UpdateState state = handle.snapshot();
        if (!state.is<UpdateState::Checking>() && !state.is<UpdateState::Installing>()) return state;
        if (std::chrono::steady_clock::now() > deadline) return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

inline std::string failure_of(const UpdateState& state) {
    if (const auto* failed = state.get<UpdateState::Failed>()) return failed->message;
    return "(not failed: variant " + std::to_string(state.kind.index()) + ")";
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const fs::path& path, const std::string& bytes, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, perms);
}

// The program text of a bundle of `version`.
inline std::string program_text(const std::string& version) { return "#!/bin/sh\necho " + version + "\n"; }

// A bundle "Dezoruv.app" with bin/dezoruv (executable) and a resource, made at `bundle`.
inline void make_bundle(const fs::path& bundle, const std::string& version) {
    write_file(bundle / "bin" / "dezoruv", program_text(version), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    write_file(bundle / "share" / "dezoruv" / "version.txt", version + "\n");
}

// The version a bundle at `bundle` runs, or "" when it is not a runnable bundle (its program
// missing or not executable).
inline std::string bundle_version(const fs::path& bundle) {
    const fs::path program = bundle / "bin" / "dezoruv";
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR)) return "";
    const std::string text = read_file(program);
    const std::string head = "#!/bin/sh\necho ";
    if (!text.starts_with(head)) return "";
    return text.substr(head.size(), text.size() - head.size() - 1);
}

// The entries of a new version's bundle under `prefix` ("Dezoruv 2/" puts it in that folder).
inline std::vector<ZipEntry> bundle_entries(const std::string& prefix, const std::string& version) {
    return {zip_folder(prefix + "Dezoruv.app/"),
            zip_file(prefix + "Dezoruv.app/bin/dezoruv", program_text(version), 0755),
            zip_file(prefix + "Dezoruv.app/share/dezoruv/version.txt", version + "\n"),
            zip_link(prefix + "Dezoruv.app/bin/dezoruv-link", "dezoruv")};
}

// The names in a folder (none when it cannot be listed).
inline std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace dz::test
