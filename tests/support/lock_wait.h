// The wait of a project's lock for another window (switch_lock_wait) set for as long as it lives:
// tests shorten it, so that a wait in vain costs them milliseconds.
#pragma once
#include <chrono>

#include "file_switch/switch_lock.h"

namespace dz::test {

class LockWaitScope {
public:
    explicit LockWaitScope(std::chrono::milliseconds wait) : before_(switch_lock_wait()) { set_switch_lock_wait(wait); }
    ~LockWaitScope() { set_switch_lock_wait(before_); }
    LockWaitScope(const LockWaitScope&) = delete;
    LockWaitScope& operator=(const LockWaitScope&) = delete;

private:
    std::chrono::milliseconds before_;
};

}  // namespace dz::test
