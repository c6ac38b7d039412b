// The lock of a project's folder that its saves and opens share.
#include "file_switch/switch_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "base/replace_file.h"

namespace dz {
namespace {

std::atomic<std::int64_t> lock_wait_milliseconds{3000};

using Clock = std::chrono::steady_clock;

// Waits between two tries: short at first, as a switch takes milliseconds, then longer, as the read
// of a project may take a second.
class Backoff {
public:
    void wait() {
        std::this_thread::sleep_for(pause_);
        pause_ = std::min(pause_ * 2, std::chrono::milliseconds(25));
    }

private:
    std::chrono::milliseconds pause_{1};
};

// What another process holds the lock of the folder opened as `fd` for; `fd` holds nothing, before
// and after.
FolderActivity activity_of(int fd) {
    switch (try_lock(fd, LockMode::Exclusive)) {
        case LockTry::Taken: unlock(fd); return FolderActivity::None;
        case LockTry::Refused: return FolderActivity::None;
        case LockTry::Busy: break;
    }
    switch (try_lock(fd, LockMode::Shared)) {
        case LockTry::Taken: unlock(fd); return FolderActivity::Opening;
        case LockTry::Refused: return FolderActivity::None;
        case LockTry::Busy: break;
    }
    return FolderActivity::Saving;
}

}  // namespace

std::chrono::milliseconds switch_lock_wait() { return std::chrono::milliseconds(lock_wait_milliseconds.load()); }

void set_switch_lock_wait(std::chrono::milliseconds wait) { lock_wait_milliseconds.store(wait.count()); }

Result<SwitchLock> SwitchLock::of(const HeldFolder& folder, LockPurpose purpose, LockWaiting waiting) {
    // Opened anew, not duplicated: a lock belongs to one opening of the folder, and a duplicate
    // would share the caller's.
    UniqueFd fd(::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail(system_error_text(errno));
    return SwitchLock(std::move(fd), purpose, waiting);
}

LockTry SwitchLock::take(LockMode mode) {
    const LockTry got = try_lock(fd_.get(), mode);
    switch (got) {
        case LockTry::Taken: held_ = mode; break;
        case LockTry::Refused:
            unlock(fd_.get());
            held_.reset();
            enforced_ = false;
            break;
        // A change of mode that cannot be made lets go of the mode held.
        case LockTry::Busy: held_.reset(); break;
    }
    return got;
}

Clock::time_point SwitchLock::deadline() const {
    const Clock::time_point now = Clock::now();
    return waiting_ == LockWaiting::NotAtAll ? now : now + switch_lock_wait();
}

Status SwitchLock::acquire(LockMode mode) {
    if (!fd_) return fail(system_error_text(EBADF));
    if (!enforced_ || held_ == mode) return Ok{};
    const Clock::time_point until = deadline();
    for (Backoff backoff;; backoff.wait()) {
        if (take(mode) != LockTry::Busy) return Ok{};
        if (Clock::now() >= until) return waited_in_vain(activity_of(fd_.get()));
    }
}

Status SwitchLock::acquire_exclusive_while(const std::function<bool()>& needed) {
    if (!fd_) return fail(system_error_text(EBADF));
    if (!enforced_ || held_ == LockMode::Exclusive) return Ok{};
    const Clock::time_point until = deadline();
    for (Backoff backoff;; backoff.wait()) {
        if (take(LockMode::Exclusive) != LockTry::Busy) return Ok{};
        const LockTry shared = take(LockMode::Shared);
        if (shared == LockTry::Refused || (shared == LockTry::Taken && !needed())) return Ok{};
        if (Clock::now() >= until) {
            release();
            return waited_in_vain(activity_of(fd_.get()));
        }
    }
}

void SwitchLock::release() noexcept {
    if (fd_ && held_) unlock(fd_.get());
    held_.reset();
}

Error SwitchLock::waited_in_vain(FolderActivity running) const {
    const bool open = purpose_ == LockPurpose::Open;
    if (running == FolderActivity::Opening) {
        return fail_busy(open ? "This project is being opened in another window: open it again once it has opened"
                              : "This project is being opened in another window: save again once it has opened");
    }
    return fail_busy(open ? "A save of this project is running in another window: open it again once it has finished"
                          : "A save of this project is running in another window: save again once it has finished");
}

FolderActivity folder_activity(const HeldFolder& folder) {
    const UniqueFd fd(::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return FolderActivity::None;
    return activity_of(fd.get());
}

}  // namespace dz
