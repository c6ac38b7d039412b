// Splices at the start of a long document and marker changes on a shared one.
//
// Large buffers freed by an earlier edit are recycled (doc/buffer_pool.h), which is the steady
// state of an editing session (the undo history lets old snapshots go); the _FreshMemory
// variants empty the bin first and so show the first edit of a session.
//
// The edit frame always leaves the previous snapshot in the undo history, so an audio edit on
// a real document writes into shared buffers (the copying path); with undo off for large
// samples the document is the sole holder and edits happen in place. Both are measured.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "doc/buffer_pool.h"
#include "doc/doc.h"

namespace dz {
namespace {

constexpr std::uint64_t kRate = 48000;
constexpr std::uint64_t kTenMinutes = 10 * 60 * kRate;
constexpr std::uint64_t kOneHour = 60 * 60 * kRate;

Doc stereo_doc(std::uint64_t frames) {
    Doc doc;
    doc.sample_rate = static_cast<std::uint32_t>(kRate);
    std::vector<float> left(frames), right(frames);
    for (std::uint64_t i = 0; i < frames; ++i) {
        left[i] = static_cast<float>(i % 97) / 97.0f;
        right[i] = -left[i];
    }
    doc.channels = {Channel(std::move(left)), Channel(std::move(right))};
    for (int i = 0; i < 100; ++i) doc.add_marker(static_cast<std::uint64_t>(i) * kRate);
    return doc;
}

const Doc& ten_minutes() {
    static const Doc doc = stereo_doc(kTenMinutes);
    return doc;
}

Channels one_second_clip() {
    return {Channel(std::vector<float>(kRate, 0.25f)), Channel(std::vector<float>(kRate, -0.25f))};
}

// Unique buffers (no other holder), as with undo off for large samples.
Doc unshared_copy(const Doc& doc) {
    Doc out = doc;
    for (Channel& channel : out.channels) channel = Channel(channel.to_vector());
    return out;
}

// Times `edit` on a new holder of `make()`'s document per iteration; building and dropping the
// holder is not timed. With `fresh_memory` the bin is emptied first (the first edit of a
// session).
template <typename Make, typename Edit>
void time_edit(benchmark::State& state, Make make, Edit edit, bool fresh_memory = false) {
    for (auto _ : state) {
        state.PauseTiming();
        if (fresh_memory) buffer_pool::release_all();
        auto doc = std::make_unique<Doc>(make());
        state.ResumeTiming();
        edit(*doc);
        benchmark::DoNotOptimize(doc->channels[0].data());
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
}

// Every buffer shared with the ten-minute original (the copying path).
Doc shared_ten_minutes() { return ten_minutes(); }
Doc unique_ten_minutes() { return unshared_copy(ten_minutes()); }

void insert_one_second_at_start(Doc& doc) {
    static const Channels clip = one_second_clip();
    doc.insert_audio(0, clip, true);
}
void delete_one_second_at_start(Doc& doc) { doc.delete_range(0, kRate, true); }

void BM_InsertAudioAtStart_TenMinutesStereo_Shared(benchmark::State& state) {
    time_edit(state, shared_ten_minutes, insert_one_second_at_start);
}
BENCHMARK(BM_InsertAudioAtStart_TenMinutesStereo_Shared)->Unit(benchmark::kMillisecond);

void BM_InsertAudioAtStart_TenMinutesStereo_Unique(benchmark::State& state) {
    time_edit(state, unique_ten_minutes, insert_one_second_at_start);
}
BENCHMARK(BM_InsertAudioAtStart_TenMinutesStereo_Unique)->Unit(benchmark::kMillisecond);

void BM_DeleteRangeAtStart_TenMinutesStereo_Shared(benchmark::State& state) {
    time_edit(state, shared_ten_minutes, delete_one_second_at_start);
}
BENCHMARK(BM_DeleteRangeAtStart_TenMinutesStereo_Shared)->Unit(benchmark::kMillisecond);

void BM_DeleteRangeAtStart_TenMinutesStereo_Unique(benchmark::State& state) {
    time_edit(state, unique_ten_minutes, delete_one_second_at_start);
}
BENCHMARK(BM_DeleteRangeAtStart_TenMinutesStereo_Unique)->Unit(benchmark::kMillisecond);

void BM_InsertAudioAtStart_TenMinutesStereo_Shared_FreshMemory(benchmark::State& state) {
    time_edit(state, shared_ten_minutes, insert_one_second_at_start, true);
}
BENCHMARK(BM_InsertAudioAtStart_TenMinutesStereo_Shared_FreshMemory)->Unit(benchmark::kMillisecond);

void BM_DeleteRangeAtStart_TenMinutesStereo_Shared_FreshMemory(benchmark::State& state) {
    time_edit(state, shared_ten_minutes, delete_one_second_at_start, true);
}
BENCHMARK(BM_DeleteRangeAtStart_TenMinutesStereo_Shared_FreshMemory)->Unit(benchmark::kMillisecond);

// A rename on a document that an undo step and the engine still hold: copy-on-write copies the
// record and the channel handles, never a sample.
void BM_RenameMarker_SharedOneHourStereo(benchmark::State& state) {
    DocPtr current = std::make_shared<Doc>(stereo_doc(kOneHour));
    const DocPtr engine_slot = current;
    std::vector<DocPtr> undo_steps;
    std::uint64_t n = 0;
    for (auto _ : state) {
        DocPtr snapshot = current;  // the undo step taken by the edit frame
        Doc& doc = make_doc_unique(current);
        doc.markers[0].name = (n++ % 2) ? "Kick" : "Snare";
        benchmark::DoNotOptimize(doc.markers.data());
        state.PauseTiming();
        if (!doc.channels[0].shares_buffer_with(engine_slot->channels[0]) ||
            !doc.channels[1].shares_buffer_with(engine_slot->channels[1])) {
            state.SkipWithError("the rename copied audio");
        }
        undo_steps.push_back(std::move(snapshot));
        if (undo_steps.size() > 10) undo_steps.erase(undo_steps.begin());
        state.ResumeTiming();
    }
    state.counters["audio_MiB"] =
        static_cast<double>(current->audio_bytes()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_RenameMarker_SharedOneHourStereo)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dz
