// Loading a path: projects, sidecars and audio files, the file-name tempo, the open panel.
#include "app/load_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "app/app_state.h"
#include "app/project_commands.h"
#include "base/path_rules.h"
#include "io/audio_file.h"
#include "io/file_panels.h"
#include "io/load_budget.h"
#include "prefs/recent_list.h"
#include "prefs/sidecar.h"
#include "tempo/tempo_map.h"

namespace dz {
namespace {

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool anything_at(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string extension_lower(std::string_view path) {
    const auto extension = path_extension(path);
    return extension ? ascii_lower(*extension) : std::string();
}

// The audio next to a sidecar: "wav" or "WAV" naming a regular file, else "wave" naming
// anything at all.
std::optional<std::string> audio_next_to(std::string_view sidecar) {
    const auto wav = path_with_extension(sidecar, "wav");
    if (wav && is_regular_file(*wav)) return wav;
    const auto upper = path_with_extension(sidecar, "WAV");
    if (upper && is_regular_file(*upper)) return upper;
    const auto wave = path_with_extension(sidecar, "wave");
    if (wave && anything_at(*wave)) return wave;
    return std::nullopt;
}

// A load made ready: everything the window takes from it, built while the window is as it was.
struct PreparedLoad {
    DocPtr doc;
    bool keep_undo = false;  // the replaced sample goes onto the undo history, else it is cleared
    std::string undo_label;
    std::optional<float> bpm;  // the window's tempo, when the name or the sidecar gives one
    bool applied = false;      // the sidecar was applied: its beats per bar and markers count
    std::uint32_t beats_per_bar = 4;
    std::string sample_path;
    RecentChange recent;
    std::string status;
};

std::string loaded_status(std::string_view path, const SidecarResult& sidecar,
                          std::optional<std::uint32_t> name_tempo) {
    const std::string name = file_name_text(path);
    if (sidecar.kind == SidecarResult::Kind::Warning) return fmt::format("Loaded {}. {}", name, sidecar.warning);
    if (name_tempo) return fmt::format("Loaded {} (tempo set to {} BPM from the file name)", name, *name_tempo);
    if (sidecar.kind == SidecarResult::Kind::Applied) return fmt::format("Loaded {} with its markers and settings", name);
    return fmt::format("Loaded {}", name);
}

// Puts a prepared load in place. Allocates nothing: the room for the undo step and for the
// document the engine lets go was made while preparing, so the window, its history, the engine
// and the status line change together. recent.txt is written last; its failures are shown
// nowhere.
void put_in_place(AppState& app, PreparedLoad& load) noexcept {
    app.engine.shared->playing.store(false);
    if (load.keep_undo) {
        app.push_undo(std::move(load.undo_label));
    } else {
        app.undo_stack.clear();
    }
    app.redo_stack.clear();

    app.doc = std::move(load.doc);
    const Doc& now = *app.doc;
    if (load.bpm) app.bpm = *load.bpm;
    if (load.applied) {
        app.beats_per_bar = load.beats_per_bar;
        app.had_markers = !now.markers.empty();
        if (app.had_markers) app.show_regions = true;
    }
    app.varispeed = 1.0f;
    app.sample_path = std::move(load.sample_path);
    app.selection.reset();
    // Indices into the replaced sample's markers mean nothing in the new one.
    app.selected_marker.reset();
    app.menu_marker.reset();
    app.dirty = false;
    app.engine.shared->play_pos.store(0.0);
    app.view_start = 0.0;
    app.view_len = now.channels.empty() ? 16.0 : std::max(static_cast<double>(now.length()), 16.0);
    app.publish_doc();
    app.set_status(std::move(load.status));
    apply_recent_change(app.recent, load.recent);
}

FileCommandOutcome load_audio(AppState& app, std::string_view path, bool confirmed) {
    const Doc& current = *app.doc;
    // The undo step of a large sample with large-sample undo off cannot be kept: the sample
    // would be gone for good, so ask first as New does.
    if (!confirmed && app.dirty && current.has_audio() && doc_is_large(current) &&
        !app.undo_large) {
        return FileCommandOutcome::with_confirm(std::string(kDiscardSample),
                                                Action::load_path_confirmed(std::string(path)));
    }

    auto loaded = load_audio_file(std::string(path));
    if (!loaded) {
        return FileCommandOutcome::with_message(
            fmt::format("Could not open {}: {}", path, loaded.error()));
    }
    Doc doc = std::move(*loaded);
    const SidecarResult sidecar = read_sidecar(path, doc);
    // Loaded without its sidecar, the sample would lose its markers to the next save.
    if (sidecar.kind == SidecarResult::Kind::OutOfMemory) {
        return FileCommandOutcome::with_message(fmt::format("Could not open {}: {}", path, kNotEnoughMemory));
    }
    PreparedLoad load;
    load.applied = sidecar.kind == SidecarResult::Kind::Applied;
    std::optional<std::uint32_t> name_tempo;
    if (load.applied) {
        load.bpm = round_bpm(sidecar.bpm);
        load.beats_per_bar = sidecar.beats_per_bar == 0 ? 1 : std::min(sidecar.beats_per_bar, 32u);
    } else {
        name_tempo = tempo_from_name(doc.title);
        if (name_tempo) {
            doc.tempo = static_cast<float>(*name_tempo);
            load.bpm = round_bpm(static_cast<float>(*name_tempo));
        }
    }

    // Everything else the window takes is built, and room made for what grows, before anything
    // changes: running out of memory up to here leaves the window, its history and the engine as
    // they were, and the load ends in its own message.
    load.doc = std::make_shared<Doc>(std::move(doc));
    load.keep_undo = current.has_audio() && (!doc_is_large(current) || app.undo_large);
    if (load.keep_undo) {
        load.undo_label = "Load sample";
        app.undo_stack.reserve(app.undo_stack.size() + 1);
    }
    load.sample_path = std::string(path);
    load.recent = app.prepare_recent(path);
    load.status = loaded_status(path, sidecar, name_tempo);
    app.engine.shared->make_retire_room();

    put_in_place(app, load);
    return {};
}

FileCommandOutcome load_path_unguarded(AppState& app, const std::string& path, bool confirmed) {
    if (app.edits_locked()) {
        app.set_status(std::string(kStopRecordingFirst));
        return {};
    }
    const std::string extension = extension_lower(path);
    if (extension == "dezoruv" || extension == "divu") return open_project(app, path, confirmed);
    if (extension == "plx") {
        if (auto audio = audio_next_to(path)) return load_path_unguarded(app, *audio, confirmed);
        return FileCommandOutcome::with_message(fmt::format(
            "Could not find {} next to {}",
            file_name_text(path_with_extension(path, "wav").value_or(std::string())), path));
    }
    return load_audio(app, path, confirmed);
}

}  // namespace

FileCommandOutcome FileCommandOutcome::with_message(std::string text) {
    FileCommandOutcome outcome;
    outcome.message = std::move(text);
    return outcome;
}

FileCommandOutcome FileCommandOutcome::with_confirm(std::string text, Action action) {
    FileCommandOutcome outcome;
    outcome.confirm = Confirm{std::move(text), std::move(action)};
    return outcome;
}

// Digits, blanks and "bpm" are ASCII, and no other character lower-cases to an ASCII letter of
// "bpm", so scanning the UTF-8 bytes with ASCII case folding finds what a scan over the
// lower-cased characters finds.
std::optional<std::uint32_t> tempo_from_name(std::string_view text) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_digit(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        const std::size_t digits = i - start;
        std::size_t after = i;
        while (after < text.size() && text[after] == ' ') ++after;
        if ((digits == 2 || digits == 3) && after + 3 <= text.size() &&
            ascii_lower(text.substr(after, 3)) == "bpm") {
            std::uint32_t value = 0;
            for (std::size_t k = start; k < i; ++k)
                value = value * 10 + static_cast<std::uint32_t>(text[k] - '0');
            if (value >= 20) return value;
        }
    }
    return std::nullopt;
}

FileCommandOutcome load_path(AppState& app, std::string_view path_view, bool confirmed) {
    // A copy: the caller's text may be the sample path or a recent entry this load replaces.
    const std::string path(path_view);
    // Everything a load builds from the file is built before the window changes, so running out
    // of memory ends here, in the open's own message, with the window as it was. The message is
    // built first: giving it then allocates nothing.
    FileCommandOutcome out_of_memory =
        FileCommandOutcome::with_message(fmt::format("Could not open {}: {}", path, kNotEnoughMemory));
    try {
        return load_path_unguarded(app, path, confirmed);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return out_of_memory;
}

FileCommandOutcome open_with_panel(AppState& app) {
    FilePanel panel;
    panel.set_title("Load sample");
    panel.add_filter("Audio and projects", {"wav", "mp3", "ogg", "flac", "dezoruv", "divu", "plx"});
    if (!app.services.file_panels) return {};
    const auto chosen = app.services.file_panels->open_file(panel);
    if (!chosen) return {};
    return load_path(app, chosen->string(), false);
}

}  // namespace dz
