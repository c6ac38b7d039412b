// Advisory locks (flock) on the files and folders the program writes, and the one question every
// part of it asks of a file it may take for a crash's leftover: does a running save hold it?
//
// Every save holds the files it writes (its temporary files, a switch's record) locked exclusive
// from the moment it creates them until they are renamed into place or removed; a lock goes when
// its process ends, however it ends. So a file that no process holds exclusive was left by a save
// that no longer runs.
//
// The question is asked with a shared lock, which a descriptor opened for reading alone may take
// everywhere: a network share that maps flock to byte-range locks (NFS) refuses an exclusive lock
// on such a descriptor (EBADF), and a refusal must never read as "nobody holds it". Where the file
// system keeps no locks at all (ENOLCK, EOPNOTSUPP, ...), the answer says it cannot tell, and the
// file stays as it is.
//
// Any thread; a descriptor is used by one thread at a time.
#pragma once
#include <cstdint>

namespace dz {

enum class LockMode : std::uint8_t { Shared, Exclusive };

// What one try of a lock came to: taken, held by another opening of the file in a way that
// conflicts, or refused by the file system (it keeps no locks between processes, or not for this
// descriptor).
enum class LockTry : std::uint8_t { Taken, Busy, Refused };

// The one call every lock of the program's files and folders goes through, never waiting: LOCK_SH
// or LOCK_EX on the file held open as `fd`. An interruption (EINTR) tries again.
LockTry try_lock(int fd, LockMode mode);

// Lets go of the lock the opening `fd` holds (closing its last descriptor does the same).
void unlock(int fd) noexcept;

// What asking whether a running save holds a file found.
enum class RunningSave : std::uint8_t {
    // No save holds it: it is what a save that no longer runs left. `fd` holds it shared from then
    // on, until it is closed or unlocked, so no save can take it meanwhile.
    None,
    // A running save holds it (it is being written): it is no leftover, and stays as it is.
    Holds,
    // The file system keeps no locks: a running save's file cannot be told from a crash's, and it
    // stays as it is.
    Unknown,
};

// Asks whether a running save holds the file open as `fd` (opened for reading alone, or any way).
RunningSave running_save_on(int fd);

}  // namespace dz
