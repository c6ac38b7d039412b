// A project command that waits for another window. Main thread only.
#include "app/project_wait.h"

#include <algorithm>
#include <utility>

#include "app/app_state.h"
#include "app/project_commands.h"
#include "app/status.h"
#include "app/takes_list.h"
#include "base/path_rules.h"
#include "project/project_file.h"

namespace dz {
namespace {

void look_again_soon(AppState& app, double in = kProjectWaitLook) {
    if (app.services.repaint) app.services.repaint->request_repaint_after(in);
}

bool recorder_running(const AppState& app) { return app.recording || app.edits_locked(); }

// What the status line says while the window waits: for what holds the project now, else (the other
// window let go a moment ago) for what a command of this purpose waits for first.
std::string_view waiting_text(FolderActivity held_for, LockPurpose purpose) {
    switch (held_for) {
        case FolderActivity::Saving: return kWaitingForASave;
        case FolderActivity::Opening: return kWaitingForAnOpen;
        case FolderActivity::None: break;
    }
    return purpose == LockPurpose::Open ? kWaitingForASave : kWaitingForAnOpen;
}

}  // namespace

WindowWork window_work(const AppState& app) {
    WindowWork work;
    work.slots.reserve(app.takes.size() + 1);
    for (const auto& take : app.takes) work.slots.push_back({take->number, take->doc, take->dirty});
    work.slots.push_back({app.current_take_no, app.doc, app.dirty});
    std::stable_sort(work.slots.begin(), work.slots.end(),
                     [](const WindowWork::Slot& a, const WindowWork::Slot& b) { return a.number < b.number; });
    return work;
}

std::shared_ptr<ProjectWait> take_project_wait(AppState& app, std::string_view path, LockPurpose purpose) {
    std::shared_ptr<ProjectWait> waiting = std::move(app.project_wait);
    app.project_wait.reset();
    if (waiting && waiting->purpose == purpose && paths_equal(waiting->path, path)) return waiting;
    return nullptr;
}

FileCommandOutcome wait_for_project(AppState& app, std::string_view path, LockPurpose purpose, Action again,
                                    const Error& busy, std::string_view failed,
                                    std::shared_ptr<ProjectWait> earlier, std::shared_ptr<SaveAtSwitch> at_switch) {
    const double now = app.now();
    const double until = earlier ? earlier->until : now + static_cast<double>(switch_lock_wait().count()) / 1000.0;
    if (now >= until) return FileCommandOutcome::with_message(std::string(failed) + busy.message);
    const FolderActivity held_for = project_activity(path);
    app.project_wait = std::make_shared<ProjectWait>(
        ProjectWait{std::move(again), std::string(path), purpose, until, now + kProjectWaitLook, held_for,
                    earlier ? std::move(earlier->work) : window_work(app), std::move(at_switch)});
    // Said once: a text stamped anew at every look would be drawn anew at every look.
    const std::string_view text = waiting_text(held_for, purpose);
    if (app.status.text != text || !status_visible(app, now)) app.set_status(std::string(text));
    look_again_soon(app);
    return {};
}

void phase_project_wait(AppState& app, std::vector<Action>& actions) {
    const std::shared_ptr<ProjectWait> waiting = app.project_wait;
    if (!waiting) return;
    // Nothing waits through a recording to run when it stops: the user sees the command dropped.
    if (recorder_running(app)) {
        app.project_wait.reset();
        app.set_status(std::string(waiting->purpose == LockPurpose::Open ? kOpenStoppedByRecording
                                                                          : kSaveStoppedByRecording));
        return;
    }
    const double now = app.now();
    if (now < waiting->next_look) {
        look_again_soon(app, waiting->next_look - now);
        return;
    }
    if (now < waiting->until && waiting->held_for != FolderActivity::None &&
        project_activity(waiting->path) == waiting->held_for) {
        waiting->next_look = now + kProjectWaitLook;
        look_again_soon(app);
        return;
    }
    if (waiting->at_switch) {
        switch_waiting_save(app);
        return;
    }
    actions.push_back(waiting->again);
}

}  // namespace dz
