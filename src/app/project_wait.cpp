// A project command that waits for another window. Main thread only.
#include "app/project_wait.h"

#include <memory>
#include <utility>

#include "app/app_state.h"
#include "base/path_rules.h"
#include "project/project_file.h"

namespace dz {
namespace {

bool conflicts(FolderActivity activity, LockPurpose purpose) {
    return activity == FolderActivity::Saving || (purpose == LockPurpose::Save && activity == FolderActivity::Opening);
}

void look_again_soon(AppState& app) {
    if (app.services.repaint) app.services.repaint->request_repaint_after(0.05);
}

}  // namespace

ProjectTurn::~ProjectTurn() {
    if (cut_wait_) set_switch_lock_wait(wait_before_);
}

ProjectTurn take_project_turn(AppState& app, std::string_view path, Action again, LockPurpose purpose) {
    ProjectTurn turn;
    const std::shared_ptr<ProjectWait> waiting = app.project_wait;
    if (waiting && waiting->over && paths_equal(waiting->path, path)) {
        // The window has waited as long as the lock would: the command says at once what runs.
        app.project_wait.reset();
        turn.cut_wait_ = true;
        turn.wait_before_ = switch_lock_wait();
        set_switch_lock_wait(std::chrono::milliseconds(0));
        return turn;
    }
    const FolderActivity activity = project_activity(path);
    if (!conflicts(activity, purpose)) {
        if (waiting && paths_equal(waiting->path, path)) app.project_wait.reset();
        return turn;
    }
    turn.waits_ = true;
    const bool fresh = !waiting || !paths_equal(waiting->path, path);
    const double until = fresh ? app.now() + static_cast<double>(switch_lock_wait().count()) / 1000.0 : waiting->until;
    app.project_wait = std::make_shared<ProjectWait>(ProjectWait{std::move(again), std::string(path), purpose, until});
    app.set_status(std::string(activity == FolderActivity::Saving ? kWaitingForASave : kWaitingForAnOpen));
    look_again_soon(app);
    return turn;
}

void phase_project_wait(AppState& app, std::vector<Action>& actions) {
    const std::shared_ptr<ProjectWait> waiting = app.project_wait;
    if (!waiting) return;
    if (app.now() >= waiting->until) {
        waiting->over = true;
    } else if (conflicts(project_activity(waiting->path), waiting->purpose)) {
        look_again_soon(app);
        return;
    }
    actions.push_back(waiting->again);
}

}  // namespace dz
