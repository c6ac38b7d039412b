// A project command that meets another window holding the project: the window says that it waits,
// keeps drawing, and runs the command again once the other window lets go, or once the lock's wait
// (file_switch/switch_lock.h) has passed, when the command itself says what runs. An open waits only
// for a save; a save waits for a save or an open of the project.
//
// Main thread only.
#pragma once
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/action.h"
#include "file_switch/switch_lock.h"

namespace dz {

struct AppState;

// What the window waits for.
struct ProjectWait {
    Action again;          // the command, run again when the wait ends
    std::string path;      // the project it is for
    LockPurpose purpose = LockPurpose::Open;
    double until = 0.0;    // monotonic seconds: then it runs anyway, and says what runs
    bool over = false;     // the wait has passed: the command runs at once, without waiting again
};

// "Waiting for a save of this project in another window…", and the text of a save that waits for an
// open.
inline constexpr std::string_view kWaitingForASave = "Waiting for a save of this project in another window…";
inline constexpr std::string_view kWaitingForAnOpen = "Waiting for another window to finish opening this project…";

// A command's turn at the project: whether it waits (the caller returns and `again` runs later), and
// otherwise, while it lives, the lock's wait cut to nothing where the window has waited already.
class ProjectTurn {
public:
    ProjectTurn() = default;
    ProjectTurn(ProjectTurn&& other) noexcept
        : waits_(other.waits_), cut_wait_(std::exchange(other.cut_wait_, false)), wait_before_(other.wait_before_) {}
    ProjectTurn& operator=(ProjectTurn&&) = delete;
    ~ProjectTurn();
    bool waits() const { return waits_; }

private:
    friend ProjectTurn take_project_turn(AppState& app, std::string_view path, Action again, LockPurpose purpose);
    bool waits_ = false;
    bool cut_wait_ = false;
    std::chrono::milliseconds wait_before_{};
};

// Asks whether another window holds the project at `path` in a way that conflicts with `purpose`:
// where it does, the window starts (or goes on) waiting, with `again` to run later.
ProjectTurn take_project_turn(AppState& app, std::string_view path, Action again, LockPurpose purpose);

// Part of phase 4: a command that waits runs again (appended to the frame's `actions`) once the other
// window let go or the wait has passed; meanwhile the next look is asked for 50 ms on.
void phase_project_wait(AppState& app, std::vector<Action>& actions);

}  // namespace dz
