#include "app/save_sample.h"

#include <cerrno>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "app/app_state.h"
#include "app/dispatch_dialog.h"
#include "app/takes_list.h"
#include "base/path_rules.h"
#include "base/replace_file.h"
#include "io/exports.h"
#include "io/file_panels.h"
#include "io/wav_writer.h"
#include "prefs/sidecar.h"

namespace dz {

std::string wav_path_for_save(const std::string& chosen) {
    const auto extension = path_extension(chosen);
    if (extension) {
        const std::string lower = ascii_lower(*extension);
        if (lower == "wav" || lower == "wave") return chosen;
    }
    return chosen + ".wav";
}

SaveSampleOutcome save_sample_to(AppState& app, const std::string& chosen_path, bool twenty_four_bit,
                                 bool quit_after, std::size_t max_sidecar_bytes) {
    SaveSampleOutcome outcome;
    outcome.wav_path = wav_path_for_save(chosen_path);
    // A stop that waits for the copies of the sample still holds input for it: a save now
    // would leave that out (and a save that quits would lose it).
    if (app.record_stop_pending) {
        app.set_status(kStopRecordingFirst);
        return outcome;
    }
    // The takes' shared markers first: the sidecar must hold the markers the user sees.
    sync_shared_markers(app);
    const DocPtr current = app.doc;  // kept alive across the writes
    const Doc& doc = *current;
    const WavFormat format = twenty_four_bit ? WavFormat::int24() : WavFormat::of(doc.depth);
    const std::string wav_name = file_name_text(outcome.wav_path);

    // The sidecar's text comes first: markers and settings past what a sidecar may hold (the
    // reader's bound) refuse the save before anything is written, so a saved sample always
    // loads with its markers. Its size comes from the document: a machine short of memory
    // refuses it the same way.
    const auto render_sidecar = [&]() -> Result<std::string> {
        try {
            return sidecar_text(SampleFile::for_doc(doc, app.bpm, app.beats_per_bar), max_sidecar_bytes);
        } catch (const std::bad_alloc&) {
            return fail(system_error_text(ENOMEM));
        } catch (const std::length_error&) {
            return fail(system_error_text(ENOMEM));
        }
    };
    Result<std::string> sidecar_json = render_sidecar();
    if (!sidecar_json) {
        outcome.message = fmt::format("Save failed: {}", sidecar_json.error());
        return outcome;
    }

    // Both files are written and flushed under their temporary names before either is renamed
    // into place: a crash while the audio is written leaves the old audio beside its own
    // sidecar, never new audio beside the old sidecar.
    ReplaceFile audio;
    Status wav = audio.open(outcome.wav_path);
    if (wav) wav = write_wav_into(audio, doc.sample_rate, std::span<const Channel>(doc.channels), format);
    if (wav) wav = audio.finish();
    if (!wav) {
        outcome.message = fmt::format("Save failed: {}", wav.error());
        return outcome;
    }
    ReplaceFile sidecar;
    Status sidecar_staged = stage_sidecar(sidecar, outcome.wav_path, *sidecar_json);
    std::string().swap(*sidecar_json);
    std::vector<ReplaceFile*> order{&audio};
    if (sidecar_staged) order.push_back(&sidecar);
    Status committed = commit_in_order(order);
    if (!audio.renamed()) {
        outcome.message = fmt::format("Save failed: {}", committed.error());
        return outcome;
    }
    outcome.wav_written = true;
    app.dirty = false;
    app.sample_path = outcome.wav_path;
    app.remember_recent(outcome.wav_path);

    Status sidecar_written = !sidecar_staged ? sidecar_staged : committed;
    if (!sidecar_written) {
        outcome.message = fmt::format("Saved {}, but could not save its .plx file: {}", wav_name,
                                      sidecar_written.error());
        return outcome;
    }
    outcome.sidecar_written = true;
    outcome.status = fmt::format("Saved {} and {}", wav_name,
                                 file_name_text(sidecar_path(outcome.wav_path).value_or("")));
    app.set_status(*outcome.status);
    app.quit_requested = quit_after;
    return outcome;
}

void AppState::save_sample(bool twenty_four_bit, bool quit_after) {
    const std::string name = doc->title.empty() ? std::string("sample") : doc->title;
    FilePanel panel;
    panel.set_title(twenty_four_bit ? "Save sample as 24Bit .wav file" : "Save sample");
    panel.add_filter("Microsoft wave file (*.wav)", {"wav"});
    panel.set_file_name(fit_file_name(name, ".wav", kMaxFileNameBytes));
    if (sample_path) {
        if (auto folder = path_parent(*sample_path); folder && !folder->empty()) {
            panel.set_directory(std::string(*folder));
        }
    }
    if (!services.file_panels) return;
    const auto chosen = services.file_panels->save_file(panel);
    if (!chosen) return;  // cancelled: nothing changes, nothing is said
    SaveSampleOutcome outcome = save_sample_to(*this, chosen->string(), twenty_four_bit, quit_after);
    if (outcome.message) set_pending_dialog(*this, PendingDialog::Message{*outcome.message});
}

}  // namespace dz
