// The lock of a project's folder that every save and every open of a project in it share, so that a
// save's switch and another window's read of the same project never overlap: as a database gives
// its readers and its writer, an open holds it shared from before it reads the project file until it
// has read the takes, and a save holds it exclusive while it settles what a crash left and from
// before the first rename of its switch until its last. The project files of one folder share it, as
// they share the takes' folder.
//
// It is an advisory lock (flock) on the folder itself: nothing is made for it, nothing is left behind
// it, and the system lets it go when the process ends, however it ends. A process stopped while it
// holds it (a debugger, a suspended laptop) keeps it: whoever waits for it waits a bounded time, then
// stops with a message that says what is running, having changed nothing.
//
// Where the file system refuses locks (a network share without its lock service: ENOLCK,
// EOPNOTSUPP, ...), nothing false is said: the lock is not held, and saves and opens go on as a lone
// window does.
//
// Main thread, or any thread that owns the project's files; an object is used by one thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/file_lock.h"
#include "base/held_folder.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace dz {

// What waits for the lock, for what the message says when it waits in vain.
enum class LockPurpose : std::uint8_t { Open, Save };

// What holds the lock of a folder now, by another process: nothing (or a file system without
// locks), a save (held exclusive), or opens (held shared).
enum class FolderActivity : std::uint8_t { None, Saving, Opening };

// How long a lock waits for another process before it gives up: a few seconds, the length of a
// switch or of the read of a project. Tests shorten it.
std::chrono::milliseconds switch_lock_wait();
void set_switch_lock_wait(std::chrono::milliseconds wait);

// Whether a lock waits for another process inside the call (for switch_lock_wait()), or tries once
// and fails at once, busy, for a caller that waits in its own way: the window, which says that it
// waits, keeps drawing and tries again (app/project_wait.h).
enum class LockWaiting : std::uint8_t { Bounded, NotAtAll };

class SwitchLock {
public:
    SwitchLock() = default;
    SwitchLock(SwitchLock&&) noexcept = default;
    SwitchLock& operator=(SwitchLock&&) noexcept = default;
    ~SwitchLock() = default;

    // The lock of the folder held as `folder`, not taken yet: it opens the folder again, as a lock
    // belongs to one opening of it. The error is the system's text.
    static Result<SwitchLock> of(const HeldFolder& folder, LockPurpose purpose,
                                 LockWaiting waiting = LockWaiting::Bounded);

    // Takes the lock in `mode`, or changes the mode it holds (a change lets go first, as flock
    // does), waiting at most switch_lock_wait() (or not at all, as the lock was made) while another
    // process holds it in a way that conflicts. The error is busy (Error::busy) and says what is
    // running ("A save of this project is running in another window: open it again once it has
    // finished"); nothing is held then.
    Status acquire(LockMode mode);
    // Holds the lock exclusive for as long as `needed()` says the folder must change (asked while
    // the lock is held shared: a settle of what a crash left), else shared: two opens of a folder
    // that needs a settle do not wait for each other, as the first one's settle leaves the second
    // nothing to change. Waits as acquire() does.
    Status acquire_exclusive_while(const std::function<bool()>& needed);
    void release() noexcept;

    // What this holds now; none before acquire() and after release() (and where the file system
    // refused, see enforced()).
    std::optional<LockMode> held() const { return held_; }
    // False once the file system refused the lock: the caller goes on as a lone window.
    bool enforced() const { return enforced_; }

private:
    SwitchLock(UniqueFd fd, LockPurpose purpose, LockWaiting waiting)
        : fd_(std::move(fd)), purpose_(purpose), waiting_(waiting) {}
    // One try at `mode`, without waiting; what is held and whether the lock is enforced follow it.
    LockTry take(LockMode mode);
    // When a wait that starts now gives up.
    std::chrono::steady_clock::time_point deadline() const;
    Error waited_in_vain(FolderActivity running) const;

    UniqueFd fd_;
    LockPurpose purpose_ = LockPurpose::Open;
    LockWaiting waiting_ = LockWaiting::Bounded;
    std::optional<LockMode> held_;
    bool enforced_ = true;
};

// What another process holds the lock of the folder held as `folder` for, without waiting and
// without holding it.
FolderActivity folder_activity(const HeldFolder& folder);

}  // namespace dz
