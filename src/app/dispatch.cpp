// The command dispatcher: one arm per Action. Arms that only call an operation stay one line;
// the ones with logic of their own (refusals, dialogs, the declick edit) are spelled out here.
// Main thread only.
#include "app/dispatch.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "app/app_state.h"
#include "app/dispatch_commands.h"
#include "app/dispatch_dialog.h"
#include "app/export_commands.h"
#include "app/load_path.h"
#include "app/mini_window.h"
#include "app/project_commands.h"
#include "app/recording.h"
#include "app/takes_list.h"
#include "base/numeric.h"
#include "engine/engine.h"
#include "update/update.h"

namespace dz {

// Carries out the user's commands: dispatch takes one Action, and run hands it to the matching
// operation on AppState. Operations that need an answer or have something to report come back as
// an outcome or a failure text, which the helpers turn into a pending dialog. A confirmation
// dialog carries the action to run next, so a confirmed command comes through here a second time.
// Indexes and codes in an action are plain numbers, and many arms check them against the current
// state before using them. The arms share that state through AppState and run one at a time on the
// main thread.
void show_file_outcome(AppState& app, const FileCommandOutcome& outcome) {
    if (outcome.confirm) {
        // A question takes precedence over a message, and an outcome with neither opens nothing.
        // The card carries the action that confirming will run.
        set_pending_dialog(app, PendingDialog::Confirm{outcome.confirm->text, outcome.confirm->action});
    } else if (outcome.message) {
        // When not even the card can be made, its text goes into the status line.
        show_message_or_status(app, *outcome.message);
    }
}

// Fades the edges of every region with a straight ramp, at the start, the end or both, as one undo
// step. The spans are read before the edit begins; they stay valid during it because the fades
// change sample values and never the length.
void declick_regions(AppState& app, bool at_start, bool at_end) {
    const std::vector<MarkerSpan> spans = app.doc->spans();
    app.run_edit("Declick regions", [&](Doc& d) {
        const std::uint64_t len = d.length();
        // One five-hundredth of a second, or 2 ms: 88 samples at 44100 Hz.
        const std::uint64_t n = d.sample_rate / 500;
        for (const MarkerSpan& span : spans) {
            if (span.start >= len) continue;  // nothing of it is left to fade
            const std::uint64_t s = span.start;
            // A span may reach past the end of the audio. It is cut there, and one with nothing
            // left is skipped, so the index e - 1 - k below stays valid.
            const std::uint64_t e = std::min(span.end, len);
            if (e <= s) continue;
            // At most half the span, so the two ramps do not overlap: 10 samples give m = 5 and
            // the gains 0, 0.2, 0.4, 0.6 and 0.8. The lower bound of 1 covers a span of one
            // sample, where (e - s) / 2 is 0; its only sample is then set to zero.
            const std::uint64_t m = std::max<std::uint64_t>(std::min((e - s) / 2, n), 1);
            for (std::size_t c = 0; c < d.channels.size(); ++c) {
                const std::span<float> samples = d.edit_channel(c);
                if (at_start)
                    for (std::uint64_t k = 0; k < m; ++k)
                        samples[s + k] *= static_cast<float>(k) / static_cast<float>(m);
                if (at_end)
                    for (std::uint64_t k = 0; k < m; ++k)
                        samples[e - 1 - k] *= static_cast<float>(k) / static_cast<float>(m);
            }
        }
        // Called once after all spans and channels are done, not once per region.
        d.take_revision();
    });
}

namespace {

// An empty optional opens no dialog, so the arms can pass on an export's result directly.
void show_export_failure(AppState& app, const std::optional<std::string>& failure) {
    if (failure) set_pending_dialog(app, PendingDialog::Message{*failure});
}

bool take_index_ok(const AppState& app, std::uint64_t index) { return index < app.takes.size(); }
bool marker_ok(const AppState& app, std::uint64_t index) { return index < app.doc->markers.size(); }

// Only asks. The deletion happens when the DeleteTake action carried by the card is dispatched,
// and that arm checks the index again.
void ask_delete_take(AppState& app, std::uint64_t index) {
    if (!take_index_ok(app, index)) return;
    set_pending_dialog(app, PendingDialog::Confirm{"Delete this take? It cannot be brought back.",
                                                   Action::with_index(Action::DeleteTake, index)});
}

void open_rename_all(AppState& app, bool quick) {
    PendingDialog::RenameAll dialog = rename_all_dialog(*app.doc, quick);
    // Must come before the first item is used below, since front() on an empty list is undefined.
    if (dialog.items.empty()) {
        app.set_status("No markers or regions to rename");
        return;
    }
    // Puts the first item's present name into the name field. This has to happen before the dialog
    // is moved away in the next statement.
    app.marker_name_edit = app.doc->markers[dialog.items.front()].name;
    set_pending_dialog(app, std::move(dialog));
}

// Starts a new sample, or first asks when there is unsaved work. The card carries New itself;
// confirmed_action turns it into NewConfirmed, which skips this check. Without that change the
// same question would come up again after each confirmation.
void new_or_confirm(AppState& app) {
    if (has_unsaved_takes(app)) {
        // The wording mentions takes only when the list holds some.
        const std::string_view text = app.takes.empty() ? kDiscardSample : kDiscardSampleAndTakes;
        set_pending_dialog(app, PendingDialog::Confirm{std::string(text), Action(Action::New)});
        return;
    }
    new_sample(app);
}

// Makes the snap targets exclusive: choosing one replaces the others, and choosing the one that is
// on leaves the defaults of Snap.
void toggle_snap(AppState& app, std::uint32_t target) {
    bool* flags[] = {&app.snap.grid, &app.snap.regions, &app.snap.samples, &app.snap.zero,
                     &app.snap.pitch};
    // A target above 4 counts as the last entry, so the index stays inside the array.
    bool* chosen = flags[std::min<std::uint32_t>(target, 4)];
    // Has to be read before the reset, because `chosen` points into app.snap and the next line
    // overwrites the flag behind it.
    const bool was_on = *chosen;
    app.snap = Snap{};
    if (!was_on) *chosen = true;
}

// Turns looping on and starts playback. If the engine is already playing, setting loop_on is
// enough, and returning here avoids the toggle acting on the running playback. During a recording
// loop_on stays as it was and only the toggle is called.
void play_looped(AppState& app) {
    if (!app.recording) {
        app.loop_on = true;
        if (app.engine.shared->playing.load()) return;
    }
    toggle_playback(app, 1.0f);
}

// One command for both directions: it stops a recording that is running, otherwise it starts one
// that appends.
void record_append_arm(AppState& app) {
    if (app.recording) {
        stop_recording(app);
        return;
    }
    record_append(app);
}

// Sends the rewind to the linked peer. Without a peer or an open link no message goes out.
void to_start(AppState& app) {
    if (!app.linked_peer) return;
    RecorderState& rec = recorder_state(app);
    if (rec.link) rec.link->send_link_command(app, *app.linked_peer, LinkMessage{LinkMessage::Rewind});
}

void open_preferences(AppState& app) {
    // The device names are asked for at each opening, before the dialog is set, so its lists match
    // the devices the host reports at that moment.
    app.input_devices = input_device_names(app.engine.host());
    app.output_devices = output_device_names(app.engine.host());
    set_pending_dialog(app, PendingDialog::Preferences{});
}

// Fills the dialog with copies of the document's fields, so typing there changes nothing in the
// document until apply_sample_properties runs. The tempo comes from app.bpm, not from the
// document, and resampling starts switched off.
void edit_properties(AppState& app) {
    const Doc& d = *app.doc;
    PendingDialog::SampleProperties p;
    p.title = d.title;
    p.comments = d.comments;
    p.filename = d.filename;
    p.rate = d.sample_rate;
    p.beats = d.beats;
    p.tempo = app.bpm;
    p.resample = false;
    p.synced = d.tempo_synced;
    set_pending_dialog(app, std::move(p));
}

// Runs one action. Arms that return early skip nothing of importance, as the repaint is requested
// by dispatch after this function.
void run(AppState& app, const Action& a) {
    using A = Action;
    // The range for the audio edits further down, worked out once before any arm changes the
    // selection or the document.
    const Selection range = app.command_edit_range();
    switch (a.kind()) {
    // --- File ------------------------------------------------------------------------------
    case A::New: new_or_confirm(app); break;
    case A::NewConfirmed: new_sample(app); break;
    case A::OpenDialog: show_file_outcome(app, open_with_panel(app)); break;
    // load_path may answer with a question instead of loading; load_confirmed tells it that the
    // user has already agreed.
    case A::LoadPath: show_file_outcome(app, load_path(app, a.path(), a.load_confirmed())); break;
    case A::SaveSample: app.save_sample(false, false); break;
    case A::SaveSample24: app.save_sample(true, false); break;
    case A::SaveProject: show_file_outcome(app, save_project(app, false)); break;
    case A::SaveProjectAs: show_file_outcome(app, save_project_as(app, false)); break;
    case A::NewTake: new_take(app); break;
    // The action brings along what the user was asked about, and the outcome goes through
    // show_file_outcome again, so writing can end in another question.
    case A::SaveProjectTo:
        show_file_outcome(app, write_project(app, a.path(), a.quit_after_saving(), a.asked_about()));
        break;
    case A::LoadTake:
        if (take_index_ok(app, a.index())) load_take(app, a.index());
        break;
    case A::AskDeleteTake: ask_delete_take(app, a.index()); break;
    // This runs after the confirmation card, and the list of takes may have changed in the
    // meantime, so the index is checked once more.
    case A::DeleteTake:
        if (take_index_ok(app, a.index())) delete_take(app, a.index());
        break;
    case A::ExportRegions:
        // Code 1 sets the flag of the export and code 0 leaves it off; other codes do nothing.
        if (a.code() <= 1) show_export_failure(app, export_regions_command(app, a.code() == 1));
        break;
    case A::ExportDisplay: show_export_failure(app, export_display_command(app)); break;
    case A::ExportTakes: export_takes(app); break;
    case A::EditProperties: edit_properties(app); break;
    case A::SetPrecision:
        if (a.code() <= 1) app.edit_set_depth(a.code() == 0 ? Depth::Int16 : Depth::Float32);
        break;
    case A::ConvertToMono: app.edit_convert_to_mono(); break;
    case A::ConvertToStereo: app.edit_convert_to_stereo(); break;

    // --- Edit ------------------------------------------------------------------------------
    case A::Undo: app.command_undo(); break;
    case A::Redo: app.command_redo(); break;
    case A::UndoTo: app.command_undo_to(a.index()); break;
    case A::ToggleUndoLarge: app.undo_large = !app.undo_large; break;
    case A::Cut: app.command_cut(); break;
    case A::Copy: app.command_copy(); break;
    case A::PasteInsert: app.command_paste(AppState::PasteKind::Insert); break;
    case A::PasteReplace: app.command_paste(AppState::PasteKind::Replace); break;
    case A::PasteMix: app.command_paste(AppState::PasteKind::Mix); break;
    case A::Clear: app.command_clear(); break;
    case A::Delete: {
        // A selected take comes before the audio selection. selected_take holds a take's number,
        // not its place in the list, so the loop looks up the index that DeleteTake needs; empty
        // entries are passed over. If no take has that number, the command goes on to delete audio
        // as usual.
        if (app.selected_take) {
            const auto& takes = app.takes;
            for (std::size_t i = 0; i < takes.size(); ++i) {
                if (takes[i] && takes[i]->number == *app.selected_take) {
                    ask_delete_take(app, i);
                    return;
                }
            }
        }
        app.command_delete();
        break;
    }
    case A::Trim: app.command_trim(); break;
    case A::DeleteAfterLoop: app.command_delete_after_loop(); break;
    case A::InsertSilenceHere: app.command_insert_silence_here(); break;
    case A::InsertSilenceDialog: set_pending_dialog(app, PendingDialog::InsertSilence{4.0, 0}); break;
    case A::ToggleSmoothEditing: app.smooth = !app.smooth; break;
    case A::AmpDialog: set_pending_dialog(app, PendingDialog::Amp{}); break;

    // --- Audio edits on the range ----------------------------------------------------------
    case A::ReversePolarity: app.edit_reverse_polarity(range.first, range.second); break;
    // Both actions run the same edit on the same range.
    case A::Normalize:
    case A::LossyNormalize: app.edit_normalize(range.first, range.second); break;
    case A::FadeIn: app.edit_fade_in(range.first, range.second); break;
    case A::FadeOut: app.edit_fade_out(range.first, range.second); break;
    case A::DeclickIn: app.edit_declick_in(range.first, range.second); break;
    case A::DeclickOut: app.edit_declick_out(range.first, range.second); break;
    case A::Center: app.edit_center(range.first, range.second); break;
    case A::Reverse: app.edit_reverse(range.first, range.second); break;
    case A::SwapChannels: app.edit_swap_channels(); break;
    case A::LeftToMono: app.edit_left_to_mono(); break;
    case A::RightToMono: app.edit_right_to_mono(); break;
    case A::MonoFormat: app.command_mono_format(); break;

    // --- Regions and markers ---------------------------------------------------------------
    case A::NormalizeRegions: app.command_normalize_regions(); break;
    // The three actions share declick_regions and differ only in which edges are faded;
    // PerfectRegions does both.
    case A::DeclickRegionsIn: declick_regions(app, true, false); break;
    case A::DeclickRegionsOut: declick_regions(app, false, true); break;
    case A::PerfectRegions: declick_regions(app, true, true); break;
    case A::AddRegion: app.command_add_region(); break;
    case A::SplitRegion: app.command_split_region(); break;
    case A::SnapRegionsToGrid: app.command_snap_to_grid(); break;
    case A::AddMarker: app.command_add_marker(); break;
    case A::MarkersToRegions: app.command_markers_to_regions(); break;
    case A::AddLoop: {
        // command_add_loop returns nothing that is used here, so the number of loops before and
        // after shows whether one was added. Only then are the queued loop and the engine's
        // range_changed flag cleared; a command that added nothing leaves both as they were.
        const std::size_t before = app.doc->loops.size();
        app.command_add_loop();
        if (app.doc->loops.size() != before) {
            app.queued_loop.reset();
            app.engine.shared->range_changed.store(false);
        }
        break;
    }
    case A::SetFirstDownbeat: app.command_set_first_downbeat(); break;
    case A::DeleteAtCursor: delete_at_cursor(app); break;
    case A::EditMarker:
    case A::EditMarkerInfo: show_marker_editor(app, a.index()); break;
    case A::QuickRename:
        // The marker index is checked here, and in the arms below that act on one marker, so an
        // index beyond the present list does nothing.
        if (marker_ok(app, a.index())) app.command_rename_marker(a.index(), a.name());
        break;
    case A::SetPurpose:
        if (marker_ok(app, a.index())) app.command_set_purpose(a.index(), a.purpose());
        break;
    case A::CloneAsRegion:
        if (marker_ok(app, a.index())) app.command_clone_as_region(a.index());
        break;
    case A::TurnIntoMarker:
        if (marker_ok(app, a.index())) app.command_turn_into_marker(a.index());
        break;
    case A::DeleteMarkerAt:
        if (marker_ok(app, a.index())) app.command_delete_marker(a.index());
        break;
    case A::RenameAll: open_rename_all(app, false); break;
    case A::QuickRenameAll: open_rename_all(app, true); break;
    case A::AutoRenameAll: app.edit_auto_rename(); break;
    case A::TriggerNotesDialog: {
        PendingDialog::TriggerNotes dialog = trigger_notes_dialog(*app.doc);
        // With no items the dialog would have nothing to step through, so only a status text
        // appears.
        if (dialog.items.empty()) {
            app.set_status("No markers or regions");
            break;
        }
        set_pending_dialog(app, std::move(dialog));
        break;
    }
    case A::AssignTriggerNotes:
        // Codes above 3 are ignored rather than clamped.
        if (a.code() <= 3) app.edit_assign_trigger_notes(static_cast<int>(a.code()));
        break;
    // Unlike the grid slice below, a code above 2 is not ignored but treated as 2.
    case A::AutoSlice: app.edit_auto_slice(static_cast<int>(std::min<std::uint32_t>(a.code(), 2))); break;
    case A::GridSlice: {
        static constexpr double kSteps[] = {0.25, 1.0, 4.0};
        // The code is an index into kSteps, so the check also keeps the read inside the array.
        if (a.code() <= 2) app.command_grid_slice(kSteps[a.code()]);
        break;
    }
    case A::DetectBeats: app.command_detect_beats(); break;
    case A::DetectBpm: app.command_detect_bpm(); break;
    case A::BakeVarispeed: app.command_bake_varispeed(); break;
    case A::DetectPitchRegions: app.edit_detect_pitch_regions(); break;
    case A::ZeroCrossCheck: app.edit_zero_cross_check(); break;
    case A::FreezeRegions: app.command_freeze_all(); break;

    // --- Selection and view ----------------------------------------------------------------
    case A::Deselect:
        // The selected marker is cleared together with the range, so neither stays marked.
        app.selection.reset();
        app.selected_marker.reset();
        break;
    case A::SelectBefore:
        // With 300 to 500 selected, this gives 0 to 300 and SelectAfter gives 500 to the end of
        // the sample. Without a selection both do nothing.
        if (app.selection) app.selection = Selection{0, app.selection->first};
        break;
    case A::SelectAfter:
        if (app.selection) app.selection = Selection{app.selection->second, app.doc->length()};
        break;
    case A::SelectZoomed: {
        const std::uint64_t len = app.doc->length();
        // Saturating: a view far past the sample (a zoomed-out empty view) stays in range.
        const std::uint64_t start = std::min(to_u64(app.view_start), len);
        const std::uint64_t end = len == 0 ? 0 : std::min(len, to_u64(app.view_start + app.view_len));
        // Keeps the start from passing the end. With 1000 samples and a view from 1500 to 2000,
        // both ends are limited to 1000 and the selection is empty.
        app.selection = Selection{start, std::max(start, end)};
        break;
    }
    case A::SelectPrevRegion: select_adjacent_region(app, false); break;
    case A::SelectNextRegion: select_adjacent_region(app, true); break;
    case A::GotoPrevRegion: goto_region(app, false); break;
    case A::GotoNextRegion: goto_region(app, true); break;
    case A::ZoomIn: zoom_by(app, 0.5); break;
    case A::ZoomOut: zoom_by(app, 2.0); break;
    case A::ZoomFull: zoom_full(app); break;
    case A::ZoomSelection:
        if (app.selection) zoom_to_selection(app, app.selection->first, app.selection->second);
        break;
    case A::ZoomSelectionLeft: zoom_selection_edge(app, true); break;
    case A::ZoomSelectionRight: zoom_selection_edge(app, false); break;

    // --- Transport and recording -----------------------------------------------------------
    case A::PlayPause: toggle_playback(app, 1.0f); break;
    case A::PunchIn: start_punch_in(app); break;
    case A::PlayLooped: play_looped(app); break;
    case A::PlayHalfSpeed: toggle_playback(app, 0.5f); break;
    case A::ToStart: to_start(app); break;
    case A::Stop: stop_transport(app); break;
    case A::RecordToggle: toggle_recording(app); break;
    case A::CancelRecording: cancel_recording(app); break;
    case A::RecordAppend: record_append_arm(app); break;
    case A::ExportRegionWav: {
        // A selection whose start is not before its end has nothing to export and is treated like
        // no selection.
        if (!app.selection || app.selection->first >= app.selection->second) {
            app.set_status("Select a region first");
            break;
        }
        // A copy, so the bounds used for the name and the export do not depend on app.selection
        // while the export works on the state.
        const Selection s = *app.selection;
        show_export_failure(app, export_selection(app, s.first, s.second,
                                                  selection_export_name(*app.doc, s.first, s.second)));
        break;
    }
    case A::ToggleLoop:
        // The text is chosen before the flag changes, so it names the new state: a loop that is on
        // now reports "Loop off". Swapping the two lines would reverse the message.
        app.set_status(app.loop_on ? "Loop off" : "Loop on");
        app.loop_on = !app.loop_on;
        break;
    case A::NextLoop: step_loop(app, 1); break;
    case A::PrevLoop: step_loop(app, -1); break;
    case A::SelectLoop: select_loop(app, a.index()); break;
    case A::ToggleAutoScroll: app.auto_scroll = !app.auto_scroll; break;
    case A::ToggleSnap: toggle_snap(app, a.code()); break;
    case A::SnapOff: app.snap = Snap{}; break;

    // --- Display ---------------------------------------------------------------------------
    case A::SetDisplay:
        if (a.code() <= 2) {
            const auto mode = static_cast<DisplayMode>(a.code());
            // Choosing the display that is already shown goes back to the waveform.
            app.display = app.display == mode ? DisplayMode::Waveform : mode;
        }
        break;
    case A::SetWaveformChannels:
        if (a.code() <= static_cast<std::uint32_t>(WaveformMode::Overlay))
            app.wf_mode = static_cast<WaveformMode>(a.code());
        break;
    // The bit test is zero only for powers of two: 64 & 63 is 0 and passes, while 48 & 47 is 32
    // and is refused. A refused count leaves the present one in place.
    case A::SetSpectrumBands:
        // Only band counts the spectrogram can compute: a power of two from 32 (the View
        // menu's smallest choice) to 16384.
        if (a.index() >= 32 && a.index() <= 16384 && (a.index() & (a.index() - 1)) == 0)
            app.spec.bands = a.index();
        break;
    case A::ToggleSpectrumOption:
        switch (a.code()) {
        case 0: app.spec.natural_scale = !app.spec.natural_scale; break;
        case 1: app.spec.natural_weight = !app.spec.natural_weight; break;
        case 2: app.spec.enhanced = !app.spec.enhanced; break;
        // Code 3 and any higher code switch the draft option.
        default: app.spec.draft = !app.spec.draft; break;
        }
        break;
    case A::SetSpectrumGradient:
        if (a.code() <= static_cast<std::uint32_t>(SpecGradient::Matrix))
            app.spec.gradient = static_cast<SpecGradient>(a.code());
        break;
    case A::ToggleShowRegions: app.show_regions = !app.show_regions; break;
    case A::ToggleShowLoop: app.show_loop = !app.show_loop; break;
    case A::SetTimeFormat:
        if (a.code() <= 2) app.time_fmt = static_cast<TimeFormat>(a.code());
        break;
    case A::ToggleScrollerAbove: app.scroller_above = !app.scroller_above; break;
    case A::ToggleBackgroundGradient: app.bg_gradient = !app.bg_gradient; break;
    case A::ToggleInvertGrid: app.invert_grid = !app.invert_grid; break;
    case A::ToggleTheme:
        app.dark_theme = !app.dark_theme;
        // Set on every switch and not cleared here, so the state records that the theme was picked
        // by the user.
        app.theme_chosen = true;
        break;

    // --- Window ----------------------------------------------------------------------------
    case A::ToggleAlwaysOnTop:
        // The flag changes first because the window level is worked out from its new value.
        // Without a window the setting is still kept.
        app.always_on_top = !app.always_on_top;
        if (app.services.window)
            app.services.window->set_window_level(app.always_on_top ? WindowLevel::AlwaysOnTop
                                                                    : WindowLevel::Normal);
        break;
    case A::ToggleMiniWindow: toggle_mini_window(app); break;
    case A::ShowAbout: set_pending_dialog(app, PendingDialog::About{}); break;
    case A::CheckForUpdates:
        // Asked for by the user: the window opens now and follows the check, whatever it finds.
        if (app.update_state) {
            // Set before the check starts, since the dialog is opened below in any case and need
            // not wait for a result. It opens even when there is no update state to check with.
            app.update_state->show_when_found = false;
            app.update_state->start_check();
        }
        set_pending_dialog(app, PendingDialog::SoftwareUpdate{});
        break;
    case A::CloseWindow: close_window(app); break;
    case A::OpenPreferences: open_preferences(app); break;
    }
}

}  // namespace

// The entry point for one command. The repaint is requested after the guarded call and whatever
// the command did, so refusals and status texts also reach the screen; without a repaint service
// this step is skipped.
void dispatch(AppState& app, const Action& action) {
    // Commands build what they take over before the window changes, and those with a message
    // of their own (open, save, edits) report running out of memory in it. Whatever else runs
    // out ends in the frame's guard rather than ending the program.
    guarded(app, [&] { run(app, action); });
    if (app.services.repaint) app.services.repaint->request_repaint();
}

}  // namespace dz
