// Which samples of the current document its writers changed in place, so that the pictures
// derived from the audio (the lane summary's pyramids, the take thumbnail) read again only
// those; and how such a picture knows it is still in step with the channels it describes.
//
// A picture keyed on the identity of its buffers is sound only while it holds handles on them:
// nobody can then write them in place (Channel::edit copies a buffer another handle sees), nor
// free one and hand its address to a new buffer. The recorder and the punch-in, though, write
// buffers that only the document holds, in place, every frame; a handle held by a picture would
// make each of those writes copy the whole buffer. Over such buffers a picture holds nothing:
// it keeps the document revision it was made at, the writers note here what they write and
// take the revision that follows through take_revision_after_writes, and the picture reads
// again what the notes name. This is sound only when the notes explain every change of
// revision since the picture was made; any other change (an edit, an undo, another document, a
// revision taken elsewhere) breaks the chain, and the picture is made again from the audio.
//
// A revision names the content of a document: every change of its audio takes a new one.
// Revision 0, which every new document has, names nothing and starts no chain.
//
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "doc/doc.h"

namespace dz {

struct AppState;

// --- What the writers call ----------------------------------------------------------------------

// Samples [first, end) of every channel of the current document are about to be written in
// place, or appended when `end` passes the length (an `end` past the new length is clipped).
// Called before the write: a picture holding handles on buffers that only the document would
// hold otherwise lets them go here, so the write does not copy them.
void note_samples_written(AppState& app, std::uint64_t first, std::uint64_t end);

// Makes the document unique and takes its new revision, for a change whose samples all went
// through note_samples_written (or that changed no sample).
void take_revision_after_writes(AppState& app);

// --- The log ----------------------------------------------------------------------------------

// Where the log stood when a picture was brought in step with the document.
struct WriteCursor {
    std::uint64_t revision = 0;  // the document's revision then; 0 when in step with nothing
    std::uint64_t event = 0;     // how many notes and revisions the log had seen then
    std::uint64_t chain = 0;     // the log's chain then, when it had reached `revision`; else 0
};

// Sorted disjoint ranges; adding one merges what it touches. Past `kMaxRanges`, the two
// ranges with the smallest gap become one: the set then covers more than was written, which
// costs reading more, never a wrong picture.
void add_written_range(std::vector<FrameRange>& ranges, FrameRange range);

class WriteLog {
public:
    static constexpr std::size_t kMaxRanges = 16;
    static constexpr std::size_t kMaxNotes = 4096;

    // Samples [first, end) of the document at `revision` are written.
    void note(std::uint64_t revision, std::uint64_t first, std::uint64_t end);
    // The document went from revision `from` to `to` changing no sample but those noted.
    void advanced(std::uint64_t from, std::uint64_t to);

    // A cursor for a picture in step with the document at `revision` now.
    WriteCursor cursor(std::uint64_t revision) const;
    // The ranges written since `cursor`, when the log explains every change from the cursor's
    // revision to `revision`; nothing otherwise. May cover more than was written.
    std::optional<std::vector<FrameRange>> written_since(const WriteCursor& cursor,
                                                         std::uint64_t revision) const;

private:
    // Continues the chain when it reached `from`; else starts a new one from there.
    void continue_from(std::uint64_t from);

    struct Note {
        std::uint64_t event = 0;
        FrameRange range;
    };
    std::uint64_t events_ = 0;
    std::uint64_t chain_ = 0;        // number of the current chain; chains count from 1
    std::uint64_t chain_start_ = 0;  // its first event
    std::uint64_t chain_base_ = 0;   // the revision it starts from
    std::uint64_t revision_ = 0;     // the revision it has reached
    std::deque<Note> notes_;         // the current chain's latest notes
    std::vector<FrameRange> folded_;  // its older notes, merged
    std::uint64_t folded_until_ = 0;  // the last event folded
};

// The window's log (AppState::write_log, made on first use).
const WriteLog& write_log(AppState& app);

// --- Pictures over the current document's channels ---------------------------------------------

// How a picture made from some channels of the current document stays in step with them: by
// handles on their buffers while someone else shares them too (a marker drag then changes
// nothing), and by the write log while only the document holds them.
class SummaryAnchor {
public:
    enum class Step : std::uint8_t {
        Current,  // the picture describes the channels as they are
        Written,  // it does once `written` is read again (and whatever lies past its length)
        Rebuild,  // it must be made again from the channels
    };
    struct Plan {
        Step step = Step::Rebuild;
        std::vector<FrameRange> written;
    };

    // What brings the picture made at the last settle() in step with `channels` now.
    Plan plan(std::span<const Channel* const> channels, std::uint64_t revision, const WriteLog& log) const;
    // The picture now describes `channels` of the document at `revision`. Its handles go;
    // hold_shared_buffers takes them again where someone else shares the buffers.
    void settle(std::span<const Channel* const> channels, std::uint64_t revision, const WriteLog& log);

    // Whether handles are held, and whether on exactly these buffers.
    bool holds_buffers() const { return !handles_.empty(); }
    bool holds(std::span<const Channel* const> channels) const;

private:
    friend void note_samples_written(AppState&, std::uint64_t, std::uint64_t);
    friend void hold_shared_buffers(AppState&);

    std::vector<Channel> handles_;
    std::size_t channel_count_ = 0;
    WriteCursor cursor_;
    bool settled_ = false;  // settled since the last hold_shared_buffers
};

// After pictures of the current document settled: every picture's handles on its buffers go
// first, so that no picture takes another one's handle for another holder; then the pictures
// just settled, and those that held them, hold them again when the document is shared or a
// buffer has another holder (the undo history, a take, another document).
void hold_shared_buffers(AppState& app);

// Pointers to channels `indices` of `doc`; empty when an index is out of range.
std::vector<const Channel*> channel_pointers(const Doc& doc, std::span<const std::size_t> indices);

}  // namespace dz
