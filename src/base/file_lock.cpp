#include "base/file_lock.h"

#include <sys/file.h>

#include <cerrno>

namespace dz {

LockTry try_lock(int fd, LockMode mode) {
    const int operation = (mode == LockMode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    for (;;) {
        if (::flock(fd, operation) == 0) return LockTry::Taken;
        if (errno == EINTR) continue;
        // Anything but a conflict (ENOLCK, EOPNOTSUPP, EINVAL, EBADF on a share that locks only
        // files opened for writing) tells that this file system keeps no locks for this descriptor.
        return errno == EWOULDBLOCK ? LockTry::Busy : LockTry::Refused;
    }
}

void unlock(int fd) noexcept {
    while (::flock(fd, LOCK_UN) != 0 && errno == EINTR) {
    }
}

RunningSave running_save_on(int fd) {
    switch (try_lock(fd, LockMode::Shared)) {
        case LockTry::Taken: return RunningSave::None;
        case LockTry::Busy: return RunningSave::Holds;
        case LockTry::Refused: break;
    }
    return RunningSave::Unknown;
}

}  // namespace dz
