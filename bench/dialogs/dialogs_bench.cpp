// The dialogs' costs: Amp applied to ten minutes of stereo 48 kHz audio end to end (undo step,
// copy-on-write of both channels shared with the engine, gains, hand-over), one frame of the
// dialog host with 10,000 markers for each window that follows the marker list (the marker
// editor, the batch rename, the trigger-note stepper), the marker editor's model in a frame in
// which the user changes the item, and the one rebuild of its defaults that a change of the
// document by anything else costs.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cmath>
#include <functional>
#include <memory>

#include "app/app_state.h"
#include "app/dialog_edits.h"
#include "app/dispatch_dialog.h"
#include "app/marker_editor.h"
#include "support/fake_audio_host.h"
#include "ui/dialogs/dialogs.h"

namespace dz {
namespace {

constexpr std::size_t kTenMinutes = 48000u * 600u;
constexpr std::size_t kMarkers = 10000;

DocPtr ten_minutes() {
    auto d = std::make_shared<Doc>();
    d->sample_rate = 48000;
    std::vector<float> left(kTenMinutes), right(kTenMinutes);
    for (std::size_t i = 0; i < kTenMinutes; ++i) {
        left[i] = static_cast<float>(0.5 * std::sin(static_cast<double>(i) * 0.01));
        right[i] = static_cast<float>(0.25 * std::sin(static_cast<double>(i) * 0.013));
    }
    d->channels = {Channel(std::move(left)), Channel(std::move(right))};
    return d;
}

struct BenchApp {
    FakeAudioHost host;
    std::unique_ptr<AppState> app;
    BenchApp() {
        AppServices services;
        services.audio_host = &host;
        app = std::make_unique<AppState>(services);
    }
};

void BM_AmpTenMinutesStereo(benchmark::State& state) {
    BenchApp b;
    b.app->doc = ten_minutes();
    b.app->publish_doc();  // the engine holds the document, as in the program
    for (auto _ : state) {
        apply_amp(*b.app, 0.5f, 2.0f, 1.5f);
        state.PauseTiming();
        b.app->undo_stack.clear();  // keep memory flat; the engine still shares the document
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(2 * kTenMinutes));
}
BENCHMARK(BM_AmpTenMinutesStereo)->Unit(benchmark::kMillisecond)->Iterations(10);

// 10,000 markers: point markers every 100 frames, every 10th a region; every `tempo_every`th
// carries a tempo change.
DocPtr marked_doc(std::size_t tempo_every = 100) {
    auto d = std::make_shared<Doc>();
    d->channels = {Channel::zeros(kMarkers * 100 + 1000)};
    for (std::size_t i = 0; i < kMarkers; ++i) {
        Marker m;
        m.pos = i * 100;
        m.name = "Marker " + std::to_string(i);
        if (i % 10 == 5) m.end = m.pos + 50;
        if (i % tempo_every == 0 && !m.end) m.bpm = 100.0f + static_cast<float>(i % 700) / 10.0f;
        d->markers.push_back(std::move(m));
    }
    return d;
}

void dialog_frames(benchmark::State& state, const std::function<PendingDialog::Kind(const Doc&)>& open,
                   std::size_t tempo_every = 100) {
    BenchApp b;
    b.app->doc = marked_doc(tempo_every);
    PendingDialog::Kind kind = open(*b.app->doc);
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1167.0f, 476.0f);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    set_pending_dialog(*b.app, std::move(kind));
    std::vector<Action> actions;
    for (auto _ : state) {
        ImGui::NewFrame();
        draw_dialogs(*b.app, DialogKeys{}, actions);
        ImGui::Render();
        if (!b.app->pending_dialog) state.SkipWithError("the dialog closed");
    }
    ImGui::DestroyContext(context);
}

// Each window opened as its command opens it, standing on an item in the middle.
void BM_MarkerEditorFrame(benchmark::State& state) {
    dialog_frames(state, [](const Doc& doc) {
        PendingDialog::EditMarker dialog(5000);
        dialog.key = marker_key(doc.markers[5000]);
        return PendingDialog::Kind(dialog);
    });
}
// The worst case: every point marker changes the tempo, so each frame's map has 9,000 segments.
void BM_MarkerEditorFrameAllTempoChanges(benchmark::State& state) {
    dialog_frames(
        state,
        [](const Doc& doc) {
            PendingDialog::EditMarker dialog(5000);
            dialog.key = marker_key(doc.markers[5000]);
            return PendingDialog::Kind(dialog);
        },
        1);
}
void BM_RenameAllFrame(benchmark::State& state) {
    dialog_frames(state, [](const Doc& doc) {
        PendingDialog::RenameAll dialog = rename_all_dialog(doc, false);
        dialog.current = 5000;
        return PendingDialog::Kind(std::move(dialog));
    });
}
void BM_TriggerNotesFrame(benchmark::State& state) {
    dialog_frames(state, [](const Doc& doc) {
        PendingDialog::TriggerNotes dialog = trigger_notes_dialog(doc);
        dialog.current = 5000;
        return PendingDialog::Kind(std::move(dialog));
    });
}
void BM_MarkerDefaultsAllTempoChanges(benchmark::State& state) {
    BenchApp b;
    b.app->doc = marked_doc(1);
    for (auto _ : state) benchmark::DoNotOptimize(marker_defaults(*b.app, 5000));
}
// A frame in which the user changes the item (a typed letter of its name): the defaults are
// worked out again for the new revision and the document is copied on write (markers and
// names; the audio stays shared).
void editing_frames(benchmark::State& state, std::size_t tempo_every) {
    BenchApp b;
    b.app->doc = marked_doc(tempo_every);
    PendingDialog::EditMarker dialog(5000);
    dialog.key = marker_key(b.app->doc->markers[5000]);
    std::size_t letter = 0;
    for (auto _ : state) {
        const Marker found = b.app->doc->markers[5000];
        MarkerForm form = marker_form(found, editor_defaults(*b.app, dialog));
        form.copy.name.back() = static_cast<char>('a' + letter++ % 26);
        settle_marker_form(form, dialog.defaults->second);
        apply_marker_edit(*b.app, dialog, found, form.copy);
    }
}
void BM_MarkerEditorEditFrame(benchmark::State& state) { editing_frames(state, 100); }
void BM_MarkerEditorEditFrameAllTempoChanges(benchmark::State& state) { editing_frames(state, 1); }
BENCHMARK(BM_MarkerDefaultsAllTempoChanges)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MarkerEditorEditFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MarkerEditorEditFrameAllTempoChanges)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MarkerEditorFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MarkerEditorFrameAllTempoChanges)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenameAllFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TriggerNotesFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dz
