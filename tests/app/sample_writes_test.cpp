// The write log: which changes of revision its notes explain, and what they name; and the
// anchors: handles on shared buffers, none that would make a writer copy a buffer.
#include <gtest/gtest.h>

#include <limits>

#include "app/sample_writes.h"
#include "app/take_thumb.h"
#include "app/waveform_summary.h"
#include "recording_test_util.h"
#include "support/test_app.h"

namespace dz {
namespace {

using Ranges = std::vector<FrameRange>;

TEST(AddWrittenRangeTest, MergesWhatTouchesAndBoundsTheCount) {
    Ranges r;
    add_written_range(r, {10, 20});
    add_written_range(r, {30, 40});
    add_written_range(r, {20, 25});  // adjacent: one range
    add_written_range(r, {5, 5});    // empty: nothing
    EXPECT_EQ(r, (Ranges{{10, 25}, {30, 40}}));
    add_written_range(r, {0, 35});
    EXPECT_EQ(r, (Ranges{{0, 40}}));

    Ranges many;
    for (std::uint64_t i = 0; i < 20; ++i) add_written_range(many, {i * 100, i * 100 + 10});
    add_written_range(many, {1951, 1952});  // the closest gap (1 frame) goes first
    ASSERT_EQ(many.size(), WriteLog::kMaxRanges);
    EXPECT_EQ(many.back(), (FrameRange{1900, 1952}));
    EXPECT_EQ(many.front().first, 0u);
}

// Each case: what happens after a picture was made at revision 10, and what the log then
// says about revision `now`.
struct LogCase {
    const char* name;
    void (*events)(WriteLog&);
    std::uint64_t now;
    std::optional<Ranges> expected;
};

const LogCase kLogCases[] = {
    {"nothing happened", [](WriteLog&) {}, 10, Ranges{}},
    {"a change the log never saw", [](WriteLog&) {}, 11, std::nullopt},
    {"notes, then the writer's revision",
     [](WriteLog& log) {
         log.note(10, 100, 200);
         log.note(10, 200, 300);
         log.advanced(10, 11);
     },
     11, Ranges{{100, 300}}},
    {"frames of notes and revisions",
     [](WriteLog& log) {
         log.note(10, 0, 5);
         log.advanced(10, 11);
         log.advanced(11, 12);  // a frame without audio
         log.note(12, 50, 60);
         log.advanced(12, 13);
     },
     13, Ranges{{0, 5}, {50, 60}}},
    {"an edit between two frames",
     [](WriteLog& log) {
         log.note(10, 0, 5);
         log.advanced(10, 11);
         log.note(14, 5, 9);  // the document went from 11 to 14 unseen
         log.advanced(14, 15);
     },
     15, std::nullopt},
    {"notes of a revision the document has left",
     [](WriteLog& log) { log.note(10, 0, 5); },
     12, std::nullopt},
    {"notes not yet followed by their revision", [](WriteLog& log) { log.note(10, 7, 8); }, 10, Ranges{{7, 8}}},
    {"the chain runs elsewhere", [](WriteLog& log) { log.advanced(11, 12); }, 12, std::nullopt},
};

TEST(WriteLogTest, ExplainsOnlyChainsOfNotedChanges) {
    for (const LogCase& c : kLogCases) {
        WriteLog log;
        log.note(3, 0, 1);  // an older chain
        log.advanced(3, 4);
        const WriteCursor cursor = log.cursor(10);
        c.events(log);
        EXPECT_EQ(log.written_since(cursor, c.now), c.expected) << c.name;
    }
}

TEST(WriteLogTest, CursorInsideAChainAndRevisionZero) {
    WriteLog log;
    log.note(10, 0, 100);
    log.advanced(10, 11);
    const WriteCursor mid = log.cursor(11);  // made while the chain had reached 11
    log.note(11, 100, 200);
    log.advanced(11, 12);
    EXPECT_EQ(log.written_since(mid, 12), (Ranges{{100, 200}}));

    // Revision 0 is every new document's: it starts no chain.
    WriteLog fresh;
    const WriteCursor zero = fresh.cursor(0);
    fresh.note(0, 0, 10);
    fresh.advanced(0, 20);
    EXPECT_EQ(fresh.written_since(zero, 20), std::nullopt);
}

TEST(WriteLogTest, OldNotesFoldIntoWhatTheyCover) {
    WriteLog log;
    const WriteCursor cursor = log.cursor(10);
    const std::uint64_t count = WriteLog::kMaxNotes + 10;
    for (std::uint64_t i = 0; i < count; ++i) log.note(10, i * 4, i * 4 + 2);  // gaps between
    log.advanced(10, 11);
    const std::optional<Ranges> all = log.written_since(cursor, 11);
    ASSERT_TRUE(all);
    EXPECT_LE(all->size(), WriteLog::kMaxRanges);
    // Every note is covered, whatever was merged.
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = i * 4;
        EXPECT_TRUE(std::any_of(all->begin(), all->end(), [&](const FrameRange& r) { return r.first <= at && at + 2 <= r.second; }))
            << at;
    }
}

class AnchorTest : public TestApp {};

TEST_F(AnchorTest, HandlesGoBeforeAWriteTheyWouldMakeCopy) {
    // A long sample shared with the engine: the lanes and the thumbnail hold its buffers.
    DocPtr sample = make_doc(2, 200'000);
    sample->take_revision();
    set_doc(sample);
    sample.reset();
    app.view_len = 200'000;
    lane_columns(app, 100);
    refresh_take_thumb(app);
    ASSERT_TRUE(app.take_thumb->anchor.holds_buffers());
    for (auto& [channels, entry] : app.lane_cache->pyramids) ASSERT_TRUE(entry.anchor.holds_buffers());

    // A recording starts: the window's copy of the document goes on alone, the engine lets
    // its own go. Before the recorder writes, the pictures let the buffers go, and the write
    // is done in place.
    make_doc_unique(app.doc);
    app.engine.publish_doc(std::make_shared<Doc>());
    ASSERT_EQ(app.doc.use_count(), 1);
    const void* buffer = app.doc->channels[0].buffer_id();
    note_samples_written(app, 200'000, 200'100);
    EXPECT_FALSE(app.take_thumb->anchor.holds_buffers());
    for (auto& [channels, entry] : app.lane_cache->pyramids) EXPECT_FALSE(entry.anchor.holds_buffers());
    for (Channel& c : make_doc_unique(app.doc).channels) c.insert(c.size(), std::vector<float>(100, 0.5f));
    EXPECT_EQ(app.doc->channels[0].buffer_id(), buffer);
    take_revision_after_writes(app);

    // The pictures come forward from the notes: nothing is read whole again.
    app.view_len = 200'100;
    const std::uint64_t builds = app.lane_cache->builds;
    const LaneSummaries lanes = lane_columns(app, 100);
    std::shared_ptr<LaneCache> cache = std::move(app.lane_cache);
    EXPECT_EQ(lanes, lane_columns(app, 100));
    app.lane_cache = std::move(cache);
    refresh_take_thumb(app);
    EXPECT_EQ(app.lane_cache->builds, builds);
    EXPECT_EQ(app.take_thumb->rebuilds, 1u);
}

TEST_F(AnchorTest, HandlesStayWhileSomeoneElseSharesTheBuffers) {
    set_doc(make_doc(1, 200'000));
    app.view_len = 200'000;
    lane_columns(app, 100);
    // The undo history keeps the document and the engine lets its own go: the window's copy is
    // alone, its buffers are not. A write must copy them anyway, so the handles stay.
    app.push_undo("Test");
    make_doc_unique(app.doc);
    app.engine.publish_doc(std::make_shared<Doc>());
    ASSERT_EQ(app.doc.use_count(), 1);
    note_samples_written(app, 0, 10);
    for (auto& [channels, entry] : app.lane_cache->pyramids) EXPECT_TRUE(entry.anchor.holds_buffers());
}

// --- The real writers -----------------------------------------------------------------------

// Frames of the window while the recorder or the punch-in writes: the lanes show the whole
// take and the takes column its thumbnail; both must equal pictures made afresh, and neither
// may read the whole audio again.
class WrittenPicturesTest : public RecorderTest {
protected:
    void draw_frame() {
        app.view_start = 0.0;
        app.view_len = std::max(static_cast<double>(app.doc->length()), 16.0);
        const LaneSummaries lanes = lane_columns(app, 400);
        refresh_take_thumb(app);
        std::shared_ptr<LaneCache> cache = std::move(app.lane_cache);
        std::shared_ptr<TakeThumb> thumb = std::move(app.take_thumb);
        ASSERT_EQ(lanes, lane_columns(app, 400));
        refresh_take_thumb(app);
        ASSERT_EQ(thumb->peaks, app.take_thumb->peaks);
        app.lane_cache = std::move(cache);
        app.take_thumb = std::move(thumb);
    }
    std::uint64_t builds() const { return app.lane_cache ? app.lane_cache->builds : 0; }
    std::uint64_t thumb_reads() const { return app.take_thumb ? app.take_thumb->rebuilds : 0; }
};

TEST_F(WrittenPicturesTest, RecordingAppendingAndWrappingReadOnlyWhatArrived) {
    struct Case {
        const char* name;
        RecDuration limit;
        bool append;
    };
    const Case cases[] = {
        {"a new take", {}, false},
        {"a ring of 0.02 minutes, wrapping", {RecDuration::Kind::Minutes, 0.02f}, false},
        {"appended to a long sample", {}, true},
    };
    for (const Case& c : cases) {
        DocPtr sample = make_doc(2, 480'000, 48000);
        sample->take_revision();  // as loaded
        set_doc(sample);
        sample.reset();
        draw_frame();  // the sample as it was: pictures held on its shared buffers
        app.rec_duration = c.limit;
        app.rec_append = c.append;
        // Appending goes on from the sample's pictures; a new take makes its own once it is
        // long enough for pyramids (64 frames a column).
        std::uint64_t made = builds() + thumb_reads();
        start_recording(app);
        for (int frame = 0; frame < 120; ++frame) {
            pump_counting(800 + frame % 3 * 160, 1e-5f);
            drain_input(app);
            // Drawn or not, the pictures follow what arrived (once made for this take).
            if (frame > 0) {
                for (const auto& [channels, entry] : app.lane_cache->pyramids)
                    ASSERT_EQ(entry.pyramid.length(), app.doc->length()) << c.name;
                ASSERT_EQ(app.take_thumb->reads.length(), app.doc->length()) << c.name;
            }
            if (frame % 4 != 3) draw_frame();
            if (frame == 40 && !c.append) made = builds() + thumb_reads();
        }
        EXPECT_EQ(builds() + thumb_reads(), made) << c.name;
        stop_recording(app);
        draw_frame();  // the take now shared with the engine: brought forward, not made again
        EXPECT_EQ(builds() + thumb_reads(), made) << c.name;
    }
}

TEST_F(WrittenPicturesTest, PunchInReadsOnlyThePunchedRange) {
    DocPtr sample = make_doc(2, 480'000, 48000);
    sample->take_revision();  // as loaded
    set_doc(sample);
    sample.reset();
    app.preroll_unit = TimeUnit::Seconds;
    app.preroll_value = 0.5;
    app.selection = Selection{48000, 320000};
    draw_frame();
    const std::uint64_t made = builds() + thumb_reads();
    start_punch_in(app);
    pump_counting(4800);
    punch_step(app);
    app.engine.shared->out_start_wall = 1000.1;
    app.engine.shared->generation.fetch_add(1);
    while (punch_running(app) && counted_ < 400'000) {
        pump_counting(800);
        punch_step(app);
        draw_frame();
        if (app.punch_written_to >= 320000) app.engine.shared->playing = false;  // the play end
    }
    EXPECT_FALSE(punch_running(app));
    EXPECT_EQ(app.punch_written_to, 320000u);
    draw_frame();
    EXPECT_EQ(builds() + thumb_reads(), made);
}

}  // namespace
}  // namespace dz
