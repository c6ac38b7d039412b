// Package project, Package project as..., writing the project folder, opening a project.
#include "app/project_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "app/project_wait.h"
#include "app/takes_list.h"
#include "base/path_rules.h"
#include "base/replace_file.h"
#include "file_switch/file_switch.h"
#include "io/exports.h"
#include "io/file_panels.h"
#include "io/load_budget.h"
#include "prefs/recent_list.h"
#include "project/project_file.h"

namespace dz {
namespace {

// Whether a name is there, a link not followed (a link whose end is gone is there too).
bool entry_there(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The card that says, once a project is open or saved (`done`, as the status line says it), where
// files of saves a crash cut off went: those a settle took out of the way (`set_aside_in`), those a
// save found left by saves cut off before they wrote their record (`left_in`), and those either
// would have moved that stayed where they are, as the system would not move them across a mount
// (`stayed`). A card stays until the user has read it, and holds a long path whole. None when
// nothing was moved or stayed.
FileCommandOutcome set_aside_card(std::string_view done, const std::vector<std::filesystem::path>& set_aside_in,
                                  const std::vector<std::filesystem::path>& left_in = {},
                                  const std::vector<std::filesystem::path>& stayed = {}) {
    if (set_aside_in.empty() && left_in.empty() && stayed.empty()) return {};
    const auto quoted = [](const std::vector<std::filesystem::path>& folders) {
        std::vector<std::string> each;
        for (const std::filesystem::path& folder : folders) each.push_back(fmt::format("\"{}\"", folder.string()));
        return fmt::format("{}", fmt::join(each, " and "));
    };
    std::vector<std::string> parts;
    if (!set_aside_in.empty()) {
        parts.push_back(fmt::format("a save of it that a crash cut off was settled, and the files of that save that "
                                    "were in the way were moved into {}, where no save removes them",
                                    quoted(set_aside_in)));
    }
    if (!left_in.empty()) {
        parts.push_back(fmt::format("the files that saves a crash cut off before they wrote their record had left "
                                    "were moved into {}, where no save removes them",
                                    quoted(left_in)));
    }
    if (!stayed.empty()) parts.push_back(stayed_files_text(stayed, false));
    return FileCommandOutcome::with_message(fmt::format("{}: {}", done, fmt::join(parts, "; ")));
}

}  // namespace

// A save whose files are written, waiting at its switch for another window to let go of the
// project, and what the window takes over once it has switched, made before anything was written: a
// save that succeeded is never reported as failed for want of memory afterwards.
struct SaveAtSwitch {
    std::optional<StagedProjectSave> save;
    SettleReport settled;
    WindowWork written;  // what it wrote: each take's document as it was then
    std::string path;
    std::string status;
    RecentChange recent;
    bool close = false;
};

namespace {

// What every failure of a save of the project begins with.
constexpr std::string_view kCouldNotSave = "Could not save the project: ";

FileCommandOutcome could_not_save(std::string_view why) {
    return FileCommandOutcome::with_message(fmt::format("{}{}", kCouldNotSave, why));
}

// Once the save switched: the unsaved marks of what it wrote are cleared (an edit made while it
// waited stays unsaved), the window takes the project's path, and with `close` it closes, unless
// work is left unsaved or a recording runs.
FileCommandOutcome saved(AppState& app, SaveAtSwitch& done) {
    const auto wrote = [&](std::uint32_t number, const DocPtr& doc) {
        return std::any_of(done.written.slots.begin(), done.written.slots.end(),
                           [&](const WindowWork::Slot& slot) { return slot.number == number && slot.doc == doc; });
    };
    if (wrote(app.current_take_no, app.doc)) app.dirty = false;
    for (auto& take : app.takes) {
        if (wrote(take->number, take->doc)) take->dirty = false;
    }
    const bool left_unsaved =
        app.dirty || std::any_of(app.takes.begin(), app.takes.end(), [](const auto& take) { return take->dirty; });
    const bool recording = app.recording || app.edits_locked();
    const bool close = done.close && !left_unsaved && !recording;
    // (A save that closes the window shows no card: nothing would be left to show it.)
    FileCommandOutcome card;
    try {
        if (!close) card = set_aside_card(done.status, done.settled.set_aside_in, done.settled.left_files_in,
                                          done.settled.stayed);
        if (done.close && !close) done.status += recording ? kLeftOpenWhileRecording : kLeftOpenWithUnsavedWork;
    } catch (const std::bad_alloc&) {
        // The save succeeded: the status line says so alone.
    }
    app.project_path = std::move(done.path);
    app.set_status(std::move(done.status));
    app.quit_requested = close;
    apply_recent_change(app.recent, done.recent);
    return card;
}

// Tries the switch of `save`, its files written: done, the window takes it over (saved); met by
// another window, the window waits with the save at its switch, `again` given should the save be
// dropped, going on with `earlier` where it waited before; failed otherwise, its files are gone.
FileCommandOutcome switch_save(AppState& app, std::shared_ptr<SaveAtSwitch> save, const Action& again,
                               std::shared_ptr<ProjectWait> earlier) {
    const Status switched = save->save->try_switch();
    if (switched) return saved(app, *save);
    if (!switched.failure().busy) return could_not_save(switched.error());
    const std::string path = save->path;
    return wait_for_project(app, path, LockPurpose::Save, again, switched.failure(), kCouldNotSave,
                            std::move(earlier), std::move(save));
}

FileCommandOutcome write_project_unguarded(AppState& app, const std::string& path, bool close,
                                           std::optional<SavePlace> asked_about,
                                           std::shared_ptr<ProjectWait> earlier) {
    sync_shared_markers(app);

    ProjectWrite input;
    input.path = path;
    input.expected = std::move(asked_about);
    if (!app.takes.empty()) {
        input.shared_markers = SharedMarkers{app.shared_markers_rate, app.shared_markers};
    }
    auto waiting = std::make_shared<SaveAtSwitch>();
    waiting->written = window_work(app);
    for (const WindowWork::Slot& slot : waiting->written.slots) input.takes.emplace_back(slot.number, slot.doc.get());
    input.settings = settings_from_state(app);
    input.current = app.current_take_no;
    input.take_counter = app.next_take_no;

    const std::string count =
        app.takes.empty() ? std::string() : fmt::format(" with {} takes", app.takes.size() + 1);
    waiting->status = fmt::format("Saved project {}{}", file_name_text(path), count);
    waiting->path = path;
    waiting->recent = app.prepare_recent(path);
    waiting->close = close;

    const Action again = Action::save_project_to(path, close, input.expected);
    auto staged = StagedProjectSave::stage(input, waiting->settled, LockWaiting::NotAtAll);
    if (!staged) {
        if (staged.failure().busy) {
            return wait_for_project(app, path, LockPurpose::Save, again, staged.failure(), kCouldNotSave,
                                    std::move(earlier));
        }
        return could_not_save(staged.error());
    }
    waiting->save = std::move(*staged);
    return switch_save(app, std::move(waiting), again, std::move(earlier));
}

// What a save to `target`, a path the window did not come from, named `stem`, asks about what
// `found` shows there, or its refusal: a folder, a FIFO, a socket or a device there is never
// written. Quiet where it goes on at once: where it replaces nothing of anyone's, or a project the
// user picked in its own folder (`in_place`). Otherwise it names what it would replace and where a
// link leads, and the question's action (SaveProjectTo) carries the place it saw, which the answer
// writes only while it is unchanged. Asked `again`, once the place changed after the user answered,
// it is never quiet: nothing there now is asked about too, since the answer named something else.
FileCommandOutcome save_question(const std::string& target, const SaveTarget& found, std::string_view stem,
                                 bool in_place, bool again, bool close) {
    const std::string name = file_name_text(target);
    const auto ask = [&](std::string text) {
        return FileCommandOutcome::with_confirm(std::move(text), Action::save_project_to(target, close, found.place));
    };
    using Holds = SaveTarget::Holds;
    if (found.place.link_end) {
        const std::string end = found.place.link_end->string();
        switch (found.holds) {
        case Holds::Nothing:
            return ask(fmt::format("\"{}\" is a link to \"{}\", which is not there. {}", name, end,
                                   kSaveThroughLinkQuestion));
        case Holds::Project:
            return ask(
                fmt::format("\"{}\" is a link to \"{}\", which is another project's file. Replace it?", name, end));
        case Holds::OtherFile:
            return ask(fmt::format("\"{}\" is a link to \"{}\", which is not a project. Replace it?", name, end));
        case Holds::NoFile:
            return could_not_save(fmt::format("\"{}\" is a link to \"{}\", which is {}, not a file", name, end,
                                              entry_kind_text(found.place.kind)));
        }
    }
    switch (found.holds) {
    case Holds::OtherFile:
        return ask(fmt::format("\"{}\" is already here, and it is not a project. Replace it?", name));
    case Holds::NoFile:
        return could_not_save(fmt::format("\"{}\" is {}, not a file", name, entry_kind_text(found.place.kind)));
    case Holds::Project:
        if (in_place) return {};
        break;
    case Holds::Nothing: break;
    }
    // A save a crash cut off there is a project already here too: its takes may be the only copy.
    if (project_already_here(target)) {
        return ask(fmt::format("{}\"{}\" is already here. Replace it?", kProjectAlreadyHereOpening, stem));
    }
    if (again) return ask(fmt::format("\"{}\" {}", name, kGoneSinceAskedQuestion));
    return {};
}

// A save to `target` that asks first where save_question says so, and otherwise writes at once.
FileCommandOutcome write_project_or_ask(AppState& app, const std::string& target, std::string_view stem,
                                        bool in_place, bool close) {
    auto found = project_save_target(target);
    if (!found) return could_not_save(found.error());
    FileCommandOutcome asked = save_question(target, *found, stem, in_place, false, close);
    if (!asked.quiet()) return asked;
    return write_project(app, target, close);
}

}  // namespace

FileCommandOutcome save_project(AppState& app, bool close) {
    if (app.project_path) return write_project(app, *app.project_path, close);
    return save_project_as(app, close);
}

FileCommandOutcome save_project_as(AppState& app, bool close) {
    if (app.recording || app.edits_locked()) {
        app.set_status("Stop recording before saving the project");
        return {};
    }
    std::string suggested;
    if (app.project_path) suggested = stem_text(*app.project_path);
    if (suggested.empty()) suggested = app.doc->title;
    if (suggested.empty()) suggested = "Untitled";

    FilePanel panel;
    panel.set_title("Package project");
    panel.add_filter("Dezoruv project (*.dezoruv)", {"dezoruv"});
    panel.set_file_name(fit_file_name(suggested, ".dezoruv", kMaxFileNameBytes - kSwitchNameBytes));
    if (app.project_path) {
        if (auto folder = path_parent(*app.project_path)) {
            if (auto above = path_parent(*folder)) panel.set_directory(std::string(*above));
        }
    }
    if (!app.services.file_panels) return {};
    const auto chosen = app.services.file_panels->save_file(panel);
    if (!chosen) return {};

    const std::string picked = chosen->string();
    const std::string stem = stem_text(picked);
    if (!path_stem(picked) || stem.empty()) return {};
    const auto folder = path_parent(picked);
    if (!folder) return {};
    const std::string file = fmt::format("{}.dezoruv", stem);

    const std::string in_place = path_append(*folder, file);
    const bool picked_in_place =
        path_file_name(*folder) == std::optional<std::string_view>(stem) && entry_there(in_place);
    const std::string target = picked_in_place ? in_place : path_append(path_append(*folder, stem), file);
    if (app.project_path && paths_equal(target, *app.project_path)) return write_project(app, target, close);
    return write_project_or_ask(app, target, stem, picked_in_place, close);
}

FileCommandOutcome write_project(AppState& app, std::string_view path_view, bool close,
                                 std::optional<SavePlace> asked_about) {
    // A copy: the caller's text may be the very project path this replaces.
    const std::string path(path_view);
    // A save given again while one waits goes on with its wait, and saves the window as it is now: the
    // files of one waiting at its switch go.
    std::shared_ptr<ProjectWait> earlier = take_project_wait(app, path, LockPurpose::Save);
    if (earlier) earlier->at_switch.reset();
    // The user's answer was about the place its question saw: looked at again now (another window's
    // save may have changed it while this one waited), a place that changed since (where the link
    // ends, or which entry lies there) is asked about anew, or refused.
    if (asked_about) {
        auto found = project_save_target(path);
        if (!found) return could_not_save(found.error());
        if (found->place != *asked_about) return save_question(path, *found, stem_text(path), false, true, close);
    }
    // What the save builds from the takes (their records, the project's text) is built before
    // anything of the window changes: running out of memory ends in the save's own message.
    try {
        return write_project_unguarded(app, path, close, std::move(asked_about), std::move(earlier));
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return could_not_save(system_error_text(ENOMEM));
}

void switch_waiting_save(AppState& app) {
    const std::shared_ptr<ProjectWait> waiting = app.project_wait;
    if (!waiting || !waiting->at_switch) return;
    app.project_wait.reset();
    show_file_outcome(app, switch_save(app, waiting->at_switch, waiting->again, waiting));
}

FileCommandOutcome open_project(AppState& app, std::string_view path_view, bool confirmed) {
    // A copy: the caller's text may be a path this replaces (the project or recent list).
    const std::string path(path_view);
    std::shared_ptr<ProjectWait> earlier = take_project_wait(app, path, LockPurpose::Open);
    if (app.edits_locked()) {
        app.set_status(std::string(kStopRecordingFirst));
        return {};
    }
    // An open that waited runs on the work the user confirmed it drops: work made in the window since
    // is asked about again.
    if (earlier && earlier->work != window_work(app)) {
        confirmed = false;
        earlier.reset();
    }
    if (!confirmed && has_unsaved_takes(app)) {
        return FileCommandOutcome::with_confirm(
            std::string(app.takes.empty() ? kDiscardSample : kDiscardSampleAndTakes),
            Action::load_path_confirmed(path));
    }
    // A save that a crash cut off is settled first, into one whole version or not at all, so the
    // project file and the takes read belong to one save; in a folder that cannot be changed, they
    // are read from where that save left them. Where another window's save runs (or another open
    // reads while this one's settle would change files), the window waits and tries again.
    auto read = open_project_files(path, load_memory_budget(), LockWaiting::NotAtAll);
    if (!read) {
        const std::string failed = fmt::format("Could not open {}: ", path);
        if (read.failure().busy) {
            return wait_for_project(app, path, LockPurpose::Open, Action::load_path_confirmed(path), read.failure(),
                                    failed, std::move(earlier));
        }
        return FileCommandOutcome::with_message(failed + read.error());
    }
    LoadedProject& project = *read;

    // Everything the window takes over is built before it changes: a failed allocation leaves
    // the open sample, its takes and its history as they were.
    DocPtr doc;
    std::vector<std::shared_ptr<Take>> takes;
    std::vector<Marker> shared_markers;
    std::vector<Marker> markers_seen;
    try {
        doc = std::make_shared<Doc>(std::move(project.doc));
        takes.reserve(project.takes.size());
        for (auto& [number, take_doc] : project.takes) {
            auto take = std::make_shared<Take>();
            take->doc = std::make_shared<Doc>(std::move(take_doc));
            take->overview = doc_overview_peaks(*take->doc);
            take->number = number;
            takes.push_back(std::move(take));
        }
        if (!takes.empty()) {
            shared_markers = point_markers(project.shared_markers ? project.shared_markers->markers : doc->markers);
            markers_seen = doc->markers;
        }
    } catch (const std::bad_alloc&) {
        return FileCommandOutcome::with_message(fmt::format("Could not open {}: {}", path, kNotEnoughMemory));
    } catch (const std::length_error&) {
        return FileCommandOutcome::with_message(fmt::format("Could not open {}: {}", path, kNotEnoughMemory));
    }
    std::stable_sort(takes.begin(), takes.end(),
                     [](const auto& a, const auto& b) { return a->number < b->number; });
    // So is what the window says once it has taken them, and room for the document the engine
    // lets go: from the swap on, nothing allocates, and the window, the engine and the status
    // line change together. Running out of memory up to here leaves the window as it was and
    // ends in the load's own message.
    std::optional<std::string> project_path =
        project.folder_project ? std::optional<std::string>(path) : std::nullopt;
    RecentChange recent = app.prepare_recent(path);
    std::string status = fmt::format("Loaded project {}", file_name_text(path));
    FileCommandOutcome card = set_aside_card(status, project.set_aside_in, {}, project.stayed);
    app.engine.shared->make_retire_room();

    app.engine.shared->playing.store(false);
    app.doc = std::move(doc);
    app.undo_stack.clear();
    app.redo_stack.clear();
    app.selected_marker.reset();
    app.menu_marker.reset();
    app.dirty = false;

    apply_settings(app, project.settings);
    app.varispeed = 1.0f;
    app.current_take_no = project.current;
    app.next_take_no = project.take_counter;

    app.takes = std::move(takes);
    app.selected_takes.clear();
    app.selected_take.reset();

    if (app.takes.empty()) {
        app.shared_markers.clear();
        app.markers_seen.clear();
    } else {
        app.show_takes = true;
        app.shared_markers = std::move(shared_markers);
        app.shared_markers_rate =
            project.shared_markers ? project.shared_markers->rate : app.doc->sample_rate;
        app.markers_seen = std::move(markers_seen);
    }

    app.project_path = std::move(project_path);
    app.had_markers = !app.doc->markers.empty();
    app.publish_doc();
    app.set_status(std::move(status));
    apply_recent_change(app.recent, recent);
    return card;
}

}  // namespace dz
