// Self-update: the shared update state, the handle the window keeps, and the calls other
// modules make (the frame's start-up check, Check for updates, the update window, the restart).
//
// Threads. The check and the download each run on a detached thread of their own. They never
// touch AppState: they post their outcome into the handle's shared record (a mailbox: one
// mutex-guarded `UpdateState`, replaced whole, copied out whole) and wake the window through
// the `Repaint` seam. The frame reads the mailbox with `UpdateHandle::snapshot` in its update
// phase and in the update window. No lock is held while a child process runs or while drawing.
//
// Safety. The server address must be https (also when overridden); curl is run with an
// argument vector, without the user's curl configuration, and limited to https, redirects
// included; the manifest, the download and the unpacked data are bounded in size; the archive
// name is a plain file name; the download is unpacked with libarchive's secure flags into a
// private work folder and installed under an exclusive lock with a roll-back, with no group or
// other write permission (update/install.h). When the handle goes (the window closes), a
// running curl is killed and its output removed.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/command_runner.h"
#include "base/repaint.h"
#include "base/result.h"

namespace dz {

// The running program's version, compared as (1, 10, 0).
inline constexpr std::string_view kDezoruvVersion = "1.10.0";

// What a check found.
struct UpdateInfo {
    std::string version;             // the manifest's version text as written
    std::string file;                // the archive's file name
    std::string sha256;              // expected digest, ASCII lower case
    std::vector<std::string> notes;  // release notes, one line each
    bool operator==(const UpdateInfo&) const = default;
};

// The state shared between the window and the update threads.
struct UpdateState {
    struct Idle {};        // nothing checked yet in this run
    struct Checking {};    // a check thread runs
    struct UpToDate {};    // nothing newer on offer
    struct Available {     // a newer version can be downloaded
        UpdateInfo info;
    };
    struct Installing {};  // the download and installation thread runs
    struct Installed {     // the new version is in place
        std::string version;
    };
    struct Failed {        // the check or the installation failed
        std::string message;
    };
    using Kind = std::variant<Idle, Checking, UpToDate, Available, Installing, Installed, Failed>;
    Kind kind;

    template <typename T>
    bool is() const { return std::holds_alternative<T>(kind); }
    template <typename T>
    const T* get() const { return std::get_if<T>(&kind); }
};

// The bounds of a download and its unpacking (UpdateConfig's defaults).
inline constexpr std::uint64_t kDownloadMaxBytes = std::uint64_t{1} << 30;  // 1 GiB
inline constexpr std::uint64_t kUnpackedMaxBytes = std::uint64_t{2} << 30;  // 2 GiB
// Free space the unpacking leaves on its file system (often memory-backed).
inline constexpr std::uint64_t kUnpackFreeSpaceMargin = std::uint64_t{64} << 20;

// Where the update comes from and where it goes. Built once on the main thread (the creator)
// and read by the update threads.
struct UpdateConfig {
    // The server's base address, without a trailing slash: the manifest is
    // "{base}/version.json", the archive "{base}/downloads/{file}". Must be https.
    std::string base_address;
    // The private per-user folder that holds the download's work folder (made with mkdtemp).
    std::string work_parent;
    // The bundle of the running program, replaced in place when its folder is writable.
    std::optional<std::string> running_bundle;
    // Folders that receive "Dezoruv.app" when the running bundle cannot be replaced, in order.
    std::vector<std::string> fallback_folders;
    // The largest archive downloaded, and the most its unpacking may write (also never more
    // than the free space of the work folder's file system less kUnpackFreeSpaceMargin).
    std::uint64_t download_max_bytes = kDownloadMaxBytes;
    std::uint64_t unpacked_max_bytes = kUnpackedMaxBytes;
};

// The failure left behind by an update thread that the program's end stopped.
inline constexpr std::string_view kClosedBeforeFinished = "Dezoruv was closed before the update finished";

// The built-in server address, and the page named when an update fails.
inline constexpr std::string_view kDefaultUpdateBase = "https://updates.dezoruv.example";
inline constexpr std::string_view kDownloadPage = "https://dezoruv.example/download";

// The program's configuration from its environment. `getenv` answers for one variable (null
// when unset). DEZORUV_UPDATE_BASE replaces the built-in address (trailing slashes dropped; the
// https rule still holds when it is used); DEZORUV_INSTALL_PLACES, a ":"-separated list of
// folders, replaces the fallback folders "/opt" and "{home}/Applications". The work folder's
// parent is `runtime_dir` when there is one, else "/tmp/dezoruv-update-{uid}".
using GetEnvFunction = const char* (*)(const char*);
UpdateConfig update_config_from_environment(GetEnvFunction getenv, std::string_view runtime_dir,
                                            std::string_view home_dir,
                                            std::optional<std::string> running_bundle);

struct UpdateShared;  // the mailbox shared with the threads (update/update_internal.h)

// Held by the window (`AppState::update_state`). The flags are read and written on the main
// thread only; the state lives in the shared mailbox.
struct UpdateHandle {
    // `runner` runs curl; `repaint` wakes the window when the state changes (may be null).
    // Both are kept by the threads for as long as they run.
    UpdateHandle(std::shared_ptr<CommandRunner> runner, std::shared_ptr<Repaint> repaint,
                 UpdateConfig config);
    // Closes the mailbox: no child process or installation starts afterwards, a running curl is
    // killed, an unpacking or a wait for an install lock gives up. When an installation is
    // swapping bundles right now, waits for it to finish (local file work only), so quitting
    // never leaves the target without a bundle; then waits a moment (at most 5 s) for the
    // threads to remove their work folders. Never waits on another process.
    ~UpdateHandle();
    UpdateHandle(const UpdateHandle&) = delete;
    UpdateHandle& operator=(const UpdateHandle&) = delete;

    // A copy of the shared state.
    UpdateState snapshot() const;
    // Replaces the shared state and asks for a repaint.
    void set_state(UpdateState state);
    // Starts a check on its own thread unless a check or an installation runs.
    void start_check();
    // Update now: Installing, then the download and installation on its own thread. Does
    // nothing unless the state is Available.
    void start_download(const UpdateInfo& info);
    // The new bundle's path when the last installation went to a fallback folder instead of
    // replacing the running bundle; none after an in-place installation or a failure.
    std::optional<std::string> installed_update_path() const;

    const UpdateConfig& config() const;

    bool show_when_found = false;     // a start-up check opens the window when it finds a version
    bool startup_considered = false;  // the once-per-run start-up decision was taken
    bool stamp_pending = false;       // store the check's time when it ends UpToDate or Available

private:
    std::shared_ptr<UpdateShared> shared_;
};

// "1.2.3", " v1.2.3 ", "vv1.2.3" → (1, 2, 3); none for anything but three unsigned 32-bit
// decimal parts (an optional "+" each).
struct Version {
    std::uint32_t major = 0, minor = 0, patch = 0;
    auto operator<=>(const Version&) const = default;
};
std::optional<Version> parse_version(std::string_view text);

// The bundle of a program at `executable` (an absolute path without links): the folder that
// holds its folder "bin", when that folder's name ends in ".app"; otherwise none.
std::optional<std::string> app_bundle_of(std::string_view executable);
// The bundle that holds the running executable (app_bundle_of its resolved path), or none.
std::optional<std::string> running_app_bundle();

// Restart into the new version: starts "{bundle}/bin/dezoruv" detached, the bundle being the
// installed update's path when there is one, else the running bundle. Errors: "Cannot find
// Dezoruv" without either, or the runner's error text.
Status restart_into_update(CommandRunner& runner, const std::optional<std::string>& installed_path,
                           const std::optional<std::string>& running_bundle);

}  // namespace dz
