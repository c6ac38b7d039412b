// Installing an unpacked update: finding the bundle "Dezoruv.app" in the unpacked folder and
// swapping it in for the running bundle, or putting it into a fallback folder. Any thread (the
// download thread); blocks on the file system, and on the installation lock of another process
// for at most InstallControl::lock_wait_ms.
//
// Nothing installed is writable by group or others: files and folders keep their bits from the
// archive less those two, whatever the umask.
//
// The swap, inside the target's parent folder D, under an exclusive flock on D:
//   0. when the target is missing and ".Dezoruv-old" exists (an earlier swap was cut short), it
//      is renamed back first, so the machine keeps a copy of the program;
//   1. leftovers ".Dezoruv-new" and ".Dezoruv-old" are removed;
//   2. the new bundle is copied to ".Dezoruv-new";
//   3. the target is renamed to ".Dezoruv-old", then ".Dezoruv-new" to the target; when the
//      second rename fails, the first is undone;
//   4. ".Dezoruv-old" is removed.
// All renames stay inside D.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "update/update.h"

namespace dz {

inline constexpr std::string_view kBundleName = "Dezoruv.app";
// How long an installation waits for another one to release an install place's lock.
inline constexpr int kInstallLockWaitMs = 30'000;

// The steps of `install_bundle_at` at which a test can make the installation fail.
enum class InstallStep {
    Lock,            // the exclusive lock on the parent folder
    CopyNew,         // the copy of the new bundle to ".Dezoruv-new"
    MoveOldAside,    // target → ".Dezoruv-old"
    MoveNewIn,       // ".Dezoruv-new" → target
    MoveOldBack,     // ".Dezoruv-old" → target, undoing the first rename after a failure
    RemoveOld,       // ".Dezoruv-old" removed at the end (its failure is ignored)
};
// Returns an error text to make that step fail as if the system had refused it. Tests only.
using InstallFaults = std::function<std::optional<std::string>(InstallStep)>;

// What the caller lends an installation.
struct InstallControl {
    InstallFaults faults;  // tests only
    // Once true (the program is closing): the wait for a lock ends and no swap begins, with
    // "Dezoruv was closed before the update finished".
    const std::atomic<bool>* closing = nullptr;
    // Held from the moment the lock is taken until the swap is done, so the program's end can
    // wait for a swap that has begun (and for nothing else).
    std::mutex* swap_mutex = nullptr;
    // How long a lock held by another process is retried.
    int lock_wait_ms = kInstallLockWaitMs;
};

// The first entry named "Dezoruv.app" that is a real folder (not a link), searching `folder`
// depth first in listing order and descending only into real folders without an extension.
std::optional<std::string> find_app_in_folder(const std::string& folder);

// Whether a file can be made in `folder`: ".dezoruv-write-test-{pid}" is created with
// O_CREAT|O_EXCL|O_NOFOLLOW (a stale one removed first) and removed again.
bool folder_is_writable(const std::string& folder);

// Puts the bundle `new_bundle` at `target` (creating or replacing it); missing folders above
// it are made 0755 at most. The messages are the user's ("Could not write to {}: {}", "Could
// not replace {}: {}", "Could not write to {}: another installation holds its lock", ...).
Status install_bundle_at(const std::string& new_bundle, const std::string& target,
                         const InstallControl& control = {});

// Installs the bundle found in `unpacked`: in place of `places.running_bundle` when its folder
// is writable, else as "Dezoruv.app" in the first fallback folder that takes it. Returns the
// new bundle's path when it went to a fallback folder, none when it replaced the running one.
Result<std::optional<std::string>> install_update(const std::string& unpacked, const UpdateConfig& places,
                                                  const InstallControl& control = {});

}  // namespace dz
