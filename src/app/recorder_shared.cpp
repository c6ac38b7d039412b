// The recorder's state and what its recording and its punch-in share: the memory cap and the
// room made before a write, the copies of the sample, lost input, and the end of either when
// memory runs out in a frame. Main thread only; see app/recorder_shared.h.
#include "app/recorder_shared.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "app/dispatch_dialog.h"
#include "app/recording.h"
#include "base/memory_budget.h"
#include "base/numeric.h"

namespace dz {

RecorderState& recorder_state(AppState& app) {
    if (!app.recorder) app.recorder = std::make_shared<RecorderState>();
    return *app.recorder;
}

void show_message(AppState& app, std::string text) { set_pending_dialog(app, PendingDialog::Message{std::move(text)}); }

bool elapsed_more_than(double now, double then, double limit) {
    const std::int64_t elapsed = round_saturate<std::int64_t>((now - then) * 1e9);
    return elapsed > round_saturate<std::int64_t>(limit * 1e9);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Memory
// ---------------------------------------------------------------------------------------------

namespace {

std::uint64_t samples_bytes(std::uint64_t samples) { return samples * sizeof(float); }

// The samples each buffer that grows may still reserve under the running cap (no bound while
// none is set): what the cap leaves, split evenly between the document's channels and a
// punch-in's buffer, so that all of them growing at once stay within it.
std::uint64_t cap_share(const AppState& app) {
    const std::uint64_t cap = app.recorder ? app.recorder->memory_cap : 0;
    if (cap == 0) return std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t left = sub_saturate(cap, recording_memory_bytes(app));
    const std::size_t buffers = (app.doc ? app.doc->channels.size() : 0) + (punch_running(app) ? 1 : 0);
    return left / std::max<std::size_t>(buffers, 1) / sizeof(float);
}

// The room to grow a buffer that has room for `room` samples to when it must hold `need`:
// twice that, but no more than `share` beyond it.
std::uint64_t step_within(std::uint64_t need, std::uint64_t room, std::uint64_t share) {
    const std::uint64_t twice = room > std::numeric_limits<std::uint64_t>::max() / 2 ? room : 2 * room;
    return std::min(std::max(need, twice), add_saturate(room, share));
}

// The bytes the running recording or punch-in holds: reserved (capacities) or filled (sizes).
std::uint64_t recording_memory(const AppState& app, bool reserved) {
    const auto bytes_of = [reserved](const auto& buffer) {
        return samples_bytes(reserved ? buffer.capacity() : buffer.size());
    };
    std::uint64_t bytes = 0;
    if (app.doc)
        for (const Channel& c : app.doc->channels) bytes = add_saturate(bytes, bytes_of(c));
    if (app.punch_audio) bytes = add_saturate(bytes, bytes_of(*app.punch_audio));
    if (app.recorder)
        for (const RecordedChunk& chunk : app.recorder->held) bytes = add_saturate(bytes, bytes_of(chunk));
    return bytes;
}

}  // namespace

std::uint64_t recording_memory_bytes(const AppState& app) { return recording_memory(app, true); }

std::uint64_t record_memory_cap(std::uint64_t counted, std::uint64_t exempt, std::uint64_t copies) {
    const std::uint64_t budget = add_saturate(memory_budget(kRecordMemoryShare), exempt);
    const std::uint64_t free = free_address_space_bytes();
    if (free == std::numeric_limits<std::uint64_t>::max()) return budget;
    const std::uint64_t room = to_u64(static_cast<double>(free) * kRecordAddressSpaceShare);
    return std::min(budget, add_saturate(counted, sub_saturate(room, copies)));
}

bool recording_memory_full(const AppState& app) {
    if (!app.recorder || app.recorder->memory_cap == 0) return false;
    return app.recorder->cap_reached || recording_memory(app, false) >= app.recorder->memory_cap;
}

void start_memory_cap(RecorderState& rs, std::uint64_t cap) noexcept {
    rs.memory_cap = cap;
    rs.out_of_memory = false;
    rs.cap_reached = false;
    rs.punch_copies_failed = false;
}

void clear_memory_cap(RecorderState& rs) noexcept {
    start_memory_cap(rs, 0);
    rs.stop_status_prefix.clear();
}

std::uint64_t growth_step(const AppState& app, std::uint64_t need, std::uint64_t room) {
    return step_within(need, room, cap_share(app));
}

bool reserve_step(AppState& app, Channel& buffer, std::uint64_t step, std::uint64_t need) {
    if (buffer.try_reserve(step)) return true;
    // The system refused the step: what runs stops, leaving the rest of the address space to
    // the window and the save, and keeps what arrived when that much still fits.
    recorder_state(app).out_of_memory = true;
    return step > need && buffer.try_reserve(need);
}

std::uint64_t room_in_channels(AppState& app, std::uint64_t length) {
    if (!app.doc) return length;
    Doc& d = make_doc_unique(app.doc);
    const bool within_cap = punch_running(app);
    std::optional<std::uint64_t> share;  // worked out only when a channel must grow
    std::uint64_t fits = length;
    for (Channel& c : d.channels) {
        const std::uint64_t room = c.capacity();
        // A channel the writer does not hold alone yet grows by a copy when written.
        if (length <= room || !c.grows_in_place()) continue;
        if (!share) share = cap_share(app);
        std::uint64_t step = step_within(length, room, *share);
        if (step < length) {
            // The cap has no room for it: a punch-in writes what fits, a recording what
            // arrived; either stops.
            recorder_state(app).cap_reached = true;
            if (!within_cap) step = length;
        }
        if (step > room) reserve_step(app, c, step, length);
        fits = std::min<std::uint64_t>(fits, c.capacity());
    }
    return std::min(fits, length);
}

void even_out_channels(AppState& app) noexcept {
    if (!app.doc || app.doc.use_count() != 1 || app.doc->channels.empty()) return;
    Doc& d = *app.doc;
    std::size_t shortest = d.channels.front().size();
    for (const Channel& c : d.channels) shortest = std::min(shortest, c.size());
    for (Channel& c : d.channels) {
        if (c.size() <= shortest) continue;
        try {
            c.erase(shortest, c.size());  // in place: the writers hold their channels alone
        } catch (const std::bad_alloc&) {
            // A channel another holder shares would need a copy to be cut: it stays as it is.
        }
    }
    app.record_len_seen = std::min<std::uint64_t>(app.record_len_seen, shortest);
}

bool end_recorder_for_memory(AppState& app) noexcept {
    if (!app.recorder) return false;
    const RecorderState::Ending ending = app.recorder->ending;
    bool ended = false;
    if (app.recording || ending == RecorderState::Ending::Recording) {
        stop_recording_for_memory(app);
        ended = true;
    }
    if (punch_running(app) || ending == RecorderState::Ending::PunchIn) {
        stop_punch_in_for_memory(app);
        ended = true;
    }
    return ended;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Copies of the sample
// ---------------------------------------------------------------------------------------------

std::uint64_t channel_copy_bytes(std::uint64_t audio_bytes) {
    return add_saturate(audio_bytes, audio_bytes / 4);  // a copy keeps room for a quarter more
}

ChannelsReady prepare_channel_copies(AppState& app, ChannelCopies& copies, bool every_channel) {
    RecorderState& rs = recorder_state(app);
    copies.clear();
    if (!app.doc) return ChannelsReady::Ready;
    const Channels& channels = app.doc->channels;
    if (rs.copier.running()) {
        if (!rs.copier.done(false)) return ChannelsReady::Waiting;
        // An edit made while the copies ran (a start mode that waits allows edits) leaves
        // them copies of what the document no longer holds: they are dropped.
        const bool still_current = rs.copier.copies(channels);
        std::optional<Channels> made;
        try {
            made = rs.copier.take();
        } catch (const std::bad_alloc&) {
            // The copier is idle already; what it made is let go.
        }
        if (!made) return ChannelsReady::NoMemory;
        if (still_current) {
            try {
                copies.reserve(made->size());
            } catch (const std::bad_alloc&) {
                return ChannelsReady::NoMemory;
            }
            for (Channel& c : *made) copies.emplace_back(std::move(c));
            return ChannelsReady::Ready;
        }
    }
    const auto needs_copy = [every_channel](const Channel& c) { return every_channel || !c.grows_in_place(); };
    std::uint64_t to_copy = 0;
    for (const Channel& c : channels)
        if (needs_copy(c)) to_copy = add_saturate(to_copy, samples_bytes(c.size()));
    if (to_copy == 0 && !every_channel) return ChannelsReady::Ready;
    try {
        if (to_copy > kCopyInFrameBytes) {
            rs.copier.start(channels);
            return ChannelsReady::Waiting;
        }
        copies.resize(channels.size());
        for (std::size_t i = 0; i < channels.size(); ++i)
            if (needs_copy(channels[i])) copies[i] = channels[i].growable_copy();
    } catch (const std::bad_alloc&) {
        copies.clear();
        return ChannelsReady::NoMemory;
    }
    return ChannelsReady::Ready;
}

void install_channel_copies(AppState& app, ChannelCopies&& copies) {
    Doc& d = make_doc_unique(app.doc);
    for (std::size_t i = 0; i < std::min(copies.size(), d.channels.size()); ++i)
        if (copies[i]) d.channels[i] = std::move(*copies[i]);
    copies.clear();
}

ChannelsReady ready_channels(AppState& app) {
    ChannelCopies copies;
    const ChannelsReady ready = prepare_channel_copies(app, copies);
    if (ready == ChannelsReady::Ready) install_channel_copies(app, std::move(copies));
    return ready;
}

void start_channel_copies(AppState& app) {
    RecorderState& rs = recorder_state(app);
    const std::uint64_t bytes = app.doc ? doc_audio_bytes(*app.doc) : 0;
    try {
        if (bytes > kCopyInFrameBytes)
            rs.copier.start(app.doc->channels);
        else
            rs.copier.drop();
    } catch (const std::bad_alloc&) {
        // Not even the workers could be set up: the first write tries again and reports it.
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Lost input
// ---------------------------------------------------------------------------------------------

double lost_input_seconds(const AppState& app) {
    const std::uint64_t dropped = app.engine.chunk_rx.dropped_samples();
    const std::uint64_t before = app.recorder ? app.recorder->dropped_before : 0;
    const double samples = static_cast<double>(dropped - std::min(dropped, before));
    const double width = static_cast<double>(std::max<std::size_t>(app.engine.input_width, 1));
    return samples / width / std::max<std::uint32_t>(app.engine.input_rate, 1);
}

void report_lost_input(AppState& app) {
    RecorderState& rs = recorder_state(app);
    const std::uint64_t dropped = app.engine.chunk_rx.dropped_samples();
    const std::uint64_t lost = dropped - std::min(dropped, rs.dropped_before);
    if (lost == rs.dropped_reported) return;
    rs.dropped_reported = lost;
    app.set_status(fmt::format(kInputLostFormat, lost_input_seconds(app)));
}

}  // namespace dz
