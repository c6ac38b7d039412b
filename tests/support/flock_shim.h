// A stand-in for the system's flock, for tests of file systems whose locks fail: it replaces the C
// library's for the whole test program (the program's own definition comes first at link time), and
// passes every call through until a test chooses otherwise (flock_world.h). Include it in exactly one
// file of a test program.
#pragma once
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "support/flock_world.h"

extern "C" int flock(int fd, int operation) __THROW {
    switch (dz::test::flock_world) {
        case dz::test::FlockWorld::Refused:
            if ((operation & LOCK_UN) != 0) return 0;
            errno = ENOLCK;
            return -1;
        case dz::test::FlockWorld::OwnOnly: return 0;
        case dz::test::FlockWorld::WriteLocksNeedWriting:
            if ((operation & LOCK_EX) != 0) {
                const int flags = ::fcntl(fd, F_GETFL);
                if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
                    errno = EBADF;
                    return -1;
                }
            }
            break;
        case dz::test::FlockWorld::Interrupted: {
            // Every other call of a thread: the first try of each call, as its caller tries again.
            thread_local bool interrupted = false;
            interrupted = !interrupted;
            if (interrupted) {
                errno = EINTR;
                return -1;
            }
            break;
        }
        case dz::test::FlockWorld::Real: break;
    }
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}
