// Marker and region edits: the undoable commands that change markers, regions, loops, the
// downbeat and the frozen flag, their dispatcher sides (preconditions and messages), and the
// marker-list functions used by takes. Main thread only.
//
// Sections: [numbered names] [edits] [dispatcher sides] [take marker lists]
#include <algorithm>
#include <cassert>
#include <charconv>
#include <fmt/format.h>

#include "app/app_state.h"
#include "base/numeric.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// [SECTION] numbered names
// ---------------------------------------------------------------------------------------------

std::optional<std::pair<std::string, std::uint64_t>> parse_numbered_name(std::string_view name) {
    // The last " #" splits the name, so "Take #2 #7" gives the base "Take #2" and the number 7.
    // The base may be empty: " #4" gives "" and 4.
    const std::size_t at = name.rfind(" #");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view digits = name.substr(at + 2);
    // One plus sign is let through and leading zeros are accepted, so "Verse #+5" reads as 5 and
    // "Verse #007" as 7. That spelling is lost when numbered_name writes the name again.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t n = 0;
    // from_chars refuses a number beyond 64 bits instead of wrapping it.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return std::make_pair(std::string(name.substr(0, at)), n);
}

namespace {

// "{base} #{n + add}" without wrapping: n + add is written in full even past 64 bits.
std::string numbered_name(const std::string& base, std::uint64_t n, std::uint64_t add) {
    // The sum of two 64-bit values can need 65 bits: 18446744073709551615 + 1 comes out as
    // 18446744073709551616. parse_numbered_name refuses such a number, so a region with that name
    // no longer counts as numbered.
    unsigned __int128 v = static_cast<unsigned __int128>(n) + add;
    char buf[48];
    char* p = buf + sizeof buf;
    // Digits fill the buffer from its end towards its front, and the do-while gives zero its one
    // digit. The largest sum has 20 digits, well inside 48 bytes.
    do {
        *--p = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    return fmt::format("{} #{}", base, std::string_view(p, static_cast<std::size_t>(buf + sizeof buf - p)));
}

// Grid slicing keeps the markers that pass this test. A region carrying a tempo does not pass,
// because the marker must be a point first.
bool is_tempo_change_marker(const Marker& m) { return m.is_point() && (m.bpm || m.beats_per_bar); }

// Does not check that end lies after start. Its callers see to that: command_range refuses an
// empty selection, and grid slicing skips empty slices.
Marker plain_region(std::uint64_t start, std::uint64_t end, std::string name) {
    Marker m;
    m.pos = start;
    m.end = end;
    m.name = std::move(name);
    return m;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] edits — each runs the edit frame (AppState::run_edit)
// ---------------------------------------------------------------------------------------------

// Callers check marker indices against the list first; an index outside it is an internal
// fault: asserted in debug builds, refused (nothing runs, not even the frame) otherwise.
bool AppState::marker_index_ok(std::uint64_t index) const {
    const bool ok = index < doc->markers.size();
    assert(ok && "marker index checked by the caller");
    return ok;
}

bool AppState::edit_add_marker(std::uint64_t position) {
    return run_edit("Add marker", [&](Doc& d) { d.add_marker(position); });
}

bool AppState::edit_add_region(std::uint64_t start, std::uint64_t end) {
    return run_edit("Add region", [&](Doc& d) {
        // Appending leaves the indices of existing markers valid, and command_add_region counts on
        // the new region being last when it selects it.
        d.markers.push_back(plain_region(start, end, {}));
        d.take_revision();
    });
}

std::optional<std::uint64_t> AppState::edit_add_loop(std::uint64_t start, std::uint64_t end) {
    // Filled in by the edit body, so it stays empty if the body does not run. The caller then
    // leaves the current loop as it was.
    std::optional<std::uint64_t> index;
    run_edit("Add loop", [&](Doc& d) {
        index = d.add_loop(start, end);
        d.take_revision();
    });
    return index;
}

bool AppState::edit_set_first_downbeat(std::uint64_t position) {
    return run_edit("Set first downbeat", [&](Doc& d) {
        d.downbeat = position;
        d.take_revision();
    });
}

bool AppState::edit_set_frozen(std::string_view label, bool value) {
    return run_edit(label, [&](Doc& d) {
        d.frozen = value;
        d.take_revision();
    });
}

bool AppState::edit_delete_marker(std::string_view label, std::uint64_t index) {
    if (!marker_index_ok(index)) return false;
    return run_edit(label, [&](Doc& d) {
        // Markers after this one move down by one index, so an index held elsewhere may name a
        // different marker afterwards.
        d.markers.erase(d.markers.begin() + static_cast<std::ptrdiff_t>(index));
        d.take_revision();
    });
}

// The next four change marker data only and keep the revision: no picture derived from the
// audio needs rebuilding.
bool AppState::edit_turn_into_marker(std::uint64_t index) {
    if (!marker_index_ok(index)) return false;
    return run_edit("Turn into marker", [&](Doc& d) { d.markers[index].end.reset(); });
}

bool AppState::edit_set_purpose(std::uint64_t index, Purpose purpose) {
    if (!marker_index_ok(index)) return false;
    return run_edit("Set purpose", [&](Doc& d) { d.markers[index].purpose = purpose; });
}

bool AppState::edit_rename_marker(std::uint64_t index, std::string_view name) {
    if (!marker_index_ok(index)) return false;
    return run_edit("Rename", [&](Doc& d) { d.markers[index].name = std::string(name); });
}

bool AppState::edit_rename_from_dialog(std::string name, std::uint64_t index) {
    if (!marker_index_ok(index)) return false;
    // The string is moved out of the capture, so the body can supply the name for one run only.
    return run_edit("Rename", [&](Doc& d) { d.markers[index].name = std::move(name); });
}

bool AppState::edit_rename_stepwise(std::string name, std::uint64_t index) {
    return edit_rename_from_dialog(std::move(name), index);
}

bool AppState::edit_clone_as_region(std::uint64_t index, std::uint64_t end) {
    if (!marker_index_ok(index)) return false;
    return run_edit("Clone as region", [&](Doc& d) {
        // Copied by value before push_back, which may reallocate the list and would leave a
        // reference to the source dangling. Position, name and purpose carry over; just the end is
        // replaced.
        Marker copy = d.markers[index];
        copy.end = end;
        d.markers.push_back(std::move(copy));
    });
}

bool AppState::edit_split_region(std::uint64_t index, std::optional<std::uint64_t> position) {
    return run_edit("Split region", [&](Doc& d) {
        std::optional<MarkerSpan> span;
        // This lookup stands in for marker_index_ok: an index that has no span leaves `span`
        // empty, and the body then changes nothing.
        for (const MarkerSpan& s : d.spans()) {
            if (s.index == index) span = s;
        }
        if (!span) return;
        // Without a position the cut is the midpoint, rounded down: a span 100..201 is cut at 100
        // + 101 / 2 = 150. Adding half the length to the start avoids the overflow that start +
        // end could have.
        const std::uint64_t cut = position ? *position : span->start + (span->end - span->start) / 2;
        // Both parts must be non-empty, so a cut on either edge is refused. A span 100..101 has
        // its midpoint at 100 and cannot be split, while 100..102 is cut at 101.
        if (!(span->start < cut && cut < span->end)) return;

        Marker& item = d.markers[index];
        const auto numbered = parse_numbered_name(item.name);
        // The second part takes over the purpose but no tempo or time signature, which stay with
        // the first part.
        Marker part;
        part.pos = cut;
        part.end = span->end;
        part.purpose = item.purpose;
        // "Verse #3" gives the new part "Verse #4", plain "Verse" gives "Verse 2", and an unnamed
        // region gives an unnamed part.
        if (numbered) {
            part.name = numbered_name(numbered->first, numbered->second, 1);
        } else if (!item.name.empty()) {
            part.name = fmt::format("{} 2", item.name);
        }
        // Must happen before push_back, since `item` refers into the list and may dangle once the
        // list grows. `numbered` and `span` hold their own values and remain usable.
        item.end = cut;
        d.markers.push_back(std::move(part));
        const std::uint64_t part_index = d.markers.size() - 1;

        // Splitting "Verse #3" when "Verse #4", "Chorus #1" and "Verse #9" follow it leaves "Verse
        // #3", makes the new "Verse #4", and renames the followers to "Verse #5" and "Verse #6".
        // The chorus keeps its name, and the old gap before 9 closes.
        if (numbered) {
            // Later items of the same base take the following numbers, in position order.
            const std::vector<MarkerSpan> order = d.spans();
            auto it = std::find_if(order.begin(), order.end(),
                                   [&](const MarkerSpan& s) { return s.index == part_index; });
            // The original keeps n and the new part has n + 1, so the first follower gets n + 2.
            std::uint64_t add = 2;
            if (it != order.end()) {
                for (++it; it != order.end(); ++it) {
                    Marker& m = d.markers[it->index];
                    const auto other = parse_numbered_name(m.name);
                    // The base must match exactly. Skipped items do not use up a number, because
                    // `add` advances just on a rename.
                    if (!other || other->first != numbered->first) continue;
                    m.name = numbered_name(numbered->first, numbered->second, add++);
                }
            }
        }
        d.take_revision();
    });
}

bool AppState::edit_snap_to_grid(std::optional<std::uint64_t> only, const TempoMap& map,
                                 double step, std::uint64_t length) {
    return run_edit("Snap to grid", [&](Doc& d) {
        for (std::size_t i = 0; i < d.markers.size(); ++i) {
            // An empty `only` means the whole list. Markers are replaced in place, so indices hold
            // even where snapping changes their order by position.
            if (only && *only != i) continue;
            d.markers[i] = snap_marker_to_grid(d.markers[i], map, step, length);
        }
        d.take_revision();
    });
}

bool AppState::edit_markers_to_regions() {
    return run_edit("Convert markers to regions", [&](Doc& d) {
        // Markers that carry a tempo or time signature are left out: they neither become regions
        // nor end one. Existing regions stay in, because their starts bound the points before
        // them.
        std::vector<std::size_t> cand;
        for (std::size_t i = 0; i < d.markers.size(); ++i) {
            if (!d.markers[i].bpm && !d.markers[i].beats_per_bar) cand.push_back(i);
        }
        // Sorts indices rather than markers, so the list itself keeps its order. The indices stay
        // valid through the loop below because nothing is added or erased there.
        std::stable_sort(cand.begin(), cand.end(), [&](std::size_t a, std::size_t b) {
            return d.markers[a].pos < d.markers[b].pos;
        });
        bool changed = false;
        std::optional<std::size_t> last_boundary;
        for (std::size_t ci = 0; ci < cand.size(); ++ci) {
            Marker& c = d.markers[cand[ci]];
            if (c.is_region()) continue;
            std::optional<std::size_t> nx;
            // Looks for a strictly later position, so points sharing one position all receive the
            // same end instead of an empty region.
            for (std::size_t k = ci + 1; k < cand.size(); ++k) {
                if (d.markers[cand[k]].pos > c.pos) {
                    nx = k;
                    break;
                }
            }
            if (!nx) continue;
            const Marker& next = d.markers[cand[*nx]];
            // Points at 0, 100 and 200 become regions 0..100 and 100..200. The point at 200 has
            // nothing after it and is dealt with below the loop.
            c.end = next.pos;
            changed = true;
            if (next.is_point()) {
                // A point used as an end, with no candidate beyond it, would be left over as a
                // stray marker, so it is remembered here.
                bool greater_after = false;
                for (std::size_t k = ci + 1; k < cand.size(); ++k) {
                    if (d.markers[cand[k]].pos > next.pos) greater_after = true;
                }
                if (!greater_after) last_boundary = cand[*nx];
            }
        }
        if (last_boundary) {
            Marker& m = d.markers[*last_boundary];
            const std::uint64_t len = d.length();
            // The leftover point becomes a region up to the end of the audio if less than 0.8
            // seconds remain. At 48000 Hz that is 38400 samples: with a length of 230000, a point
            // at 200000 becomes 200000..230000. Testing m.pos < len first keeps the unsigned
            // subtraction from wrapping.
            if (!d.channels.empty() && m.pos < len &&
                static_cast<double>(len - m.pos) < 0.8 * static_cast<double>(d.sample_rate)) {
                m.end = len;
            } else {
                // Erasing waits until the loop is over, since it shifts the indices held in
                // `cand`.
                d.markers.erase(d.markers.begin() + static_cast<std::ptrdiff_t>(*last_boundary));
            }
        }
        // `last_boundary` is set only after `changed`, so this also covers the extension or
        // erasure above. A lone point changes nothing and keeps the revision.
        if (changed) d.take_revision();
    });
}

bool AppState::edit_grid_slice(const TempoMap& map, double step) {
    return run_edit("Grid slice", [&](Doc& d) {
        // Written as a negation so that a NaN step is refused along with zero and negative ones.
        if (!(step > 0.0)) return;
        // Existing regions and plain markers are replaced by the slices; point markers with a
        // tempo or time signature survive.
        std::erase_if(d.markers, [](const Marker& m) { return !is_tempo_change_marker(m); });
        const std::uint64_t length = d.length();
        const std::vector<GridLine> lines =
            map.grid_lines(0.0, static_cast<double>(length), step);
        std::uint64_t counter = 1;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::uint64_t h = round_to_u64(lines[i].pos);
            if (h >= length) break;
            // Each slice runs to the next line, the last one to the end of the audio. Lines at 0,
            // 24000 and 48000 in a length of 60000 give 0..24000, 24000..48000 and 48000..60000.
            const std::uint64_t l =
                i + 1 < lines.size() ? std::min(length, round_to_u64(lines[i + 1].pos)) : length;
            // Two close lines can round to the same sample, which would make an empty region. The
            // counter moves on only when a region is added, so the numbers have no gaps.
            if (l > h) d.markers.push_back(plain_region(h, l, fmt::format("Region #{}", counter++)));
        }
        // The surviving tempo markers come earlier in the list, so the stable sort puts them
        // before a slice starting at the same position.
        std::stable_sort(d.markers.begin(), d.markers.end(),
                         [](const Marker& a, const Marker& b) { return a.pos < b.pos; });
        d.take_revision();
    });
}

// ---------------------------------------------------------------------------------------------
// [SECTION] dispatcher sides
// ---------------------------------------------------------------------------------------------

std::optional<Selection> AppState::command_range() const {
    // A selection that is empty or runs backwards counts as no selection.
    if (selection && selection->second > selection->first) return selection;
    return std::nullopt;
}

std::uint64_t AppState::command_position() const {
    if (const auto range = command_range()) return range->first;
    return to_u64(playhead());
}

void AppState::command_add_marker() {
    if (recording && !punch_audio) {
        // A marker dropped while recording marks the audio being written; no undo step, so the
        // recording's own step stays the newest.
        if (!capturing) return;
        // Edits the document outside the edit frame, so it must first have its own copy, and it
        // sets the dirty flag and the status itself.
        Doc& d = make_doc_unique(doc);
        d.add_marker(std::min(record_pos, d.length()));
        dirty = true;
        set_status("Marker added");
        return;
    }
    // Takes the new marker to be the last in the list.
    if (edit_add_marker(command_position())) selected_marker = doc->markers.size() - 1;
}

void AppState::command_add_region() {
    const auto range = command_range();
    if (!range) {
        set_status("Select a span of audio first (drag across the waveform), then add a region");
        return;
    }
    if (edit_add_region(range->first, range->second)) selected_marker = doc->markers.size() - 1;
}

void AppState::command_add_loop() {
    const auto range = command_range();
    if (!range) {
        set_status("Make a selection first");
        return;
    }
    // Tests whether an index came back, not its value, so loop 0 is made current too.
    if (const auto index = edit_add_loop(range->first, range->second)) current_loop = *index;
}

void AppState::command_set_first_downbeat() { edit_set_first_downbeat(command_position()); }

void AppState::command_markers_to_regions() {
    const bool any_point = std::any_of(doc->markers.begin(), doc->markers.end(),
                                       [](const Marker& m) { return m.is_point(); });
    if (!any_point) {
        set_status("No markers to convert");
        return;
    }
    // The edit may erase a marker and shift the indices, so the old selection cannot be kept.
    if (edit_markers_to_regions()) selected_marker.reset();
}

void AppState::command_split_region() {
    const std::vector<MarkerSpan> spans = doc->spans();
    std::optional<std::uint64_t> index;
    std::optional<std::uint64_t> at;
    // A selected region wins over the cursor and leaves `at` empty, which means a cut at the
    // midpoint. If the selected marker has no span, the search by position below takes over.
    if (selected_marker) {
        for (const MarkerSpan& s : spans) {
            if (s.index == *selected_marker) index = s.index;
        }
    }
    if (!index) {
        const std::uint64_t pos = command_position();
        for (const MarkerSpan& s : spans) {
            // The edges do not count as inside, matching the rule in edit_split_region. Where
            // regions overlap, the first in span order is taken.
            if (s.start < pos && pos < s.end) {
                index = s.index;
                at = pos;
                break;
            }
        }
    }
    if (!index) {
        set_status("Place the cursor inside a region, or select one, to split it");
        return;
    }
    if (!doc->find_split_point(*index, at)) {
        set_status("That region is too short to split");
        return;
    }
    edit_split_region(*index, at);
}

void AppState::command_snap_to_grid() {
    const TempoMap map = tempo_map();
    // A lane width of zero counts as one pixel, which avoids dividing by zero.
    const double spp = view_len / std::max(static_cast<double>(lane_width_px), 1.0);
    // The tempo is read at the middle of the view, so scrolling and zooming both affect which grid
    // step is used.
    const double spb = map.tempo_at(view_start + view_len / 2.0);
    const double step = visible_grid_step(spb, spp);
    std::optional<std::uint64_t> only;
    // A selection index beyond the list is ignored, and the command then applies to the whole
    // list.
    if (selected_marker && *selected_marker < doc->markers.size()) only = selected_marker;
    const std::uint64_t length = doc->length();
    // Asked with the same arguments as the edit, so the edit is not run when there is nothing to
    // move.
    if (!first_marker_off_grid(doc->markers, only, map, step, length)) {
        set_status("Already on the grid");
        return;
    }
    edit_snap_to_grid(only, map, step, length);
}

void AppState::command_freeze_all() {
    if (doc->frozen) {
        edit_set_frozen("Unfreeze regions", false);
    } else {
        edit_set_frozen("Freeze regions", true);
    }
}

void AppState::command_grid_slice(double step) { edit_grid_slice(tempo_map(), step); }

void AppState::command_delete_marker(std::uint64_t index) {
    if (index >= doc->markers.size()) return;
    // The label is chosen before the edit, while the marker still exists.
    const char* label = doc->markers[index].end ? "Delete region" : "Delete marker";
    // The selection is cleared whichever marker was deleted, because the indices after it have
    // shifted.
    if (edit_delete_marker(label, index)) selected_marker.reset();
}

void AppState::command_turn_into_marker(std::uint64_t index) {
    if (index >= doc->markers.size()) return;
    if (edit_turn_into_marker(index)) selected_marker.reset();
}

void AppState::command_set_purpose(std::uint64_t index, Purpose purpose) {
    if (index >= doc->markers.size()) return;
    edit_set_purpose(index, purpose);
}

void AppState::command_rename_marker(std::uint64_t index, std::string_view name) {
    if (index >= doc->markers.size()) return;
    edit_rename_marker(index, name);
}

void AppState::command_clone_as_region(std::uint64_t index) {
    if (index >= doc->markers.size()) return;
    // The clone takes its end from the marker's span, so a marker without a span is left alone.
    for (const MarkerSpan& s : doc->spans()) {
        if (s.index == index) {
            edit_clone_as_region(index, s.end);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] take marker lists
// ---------------------------------------------------------------------------------------------

std::vector<Marker> point_markers(const std::vector<Marker>& markers) {
    std::vector<Marker> out;
    for (const Marker& m : markers) {
        if (m.is_point()) out.push_back(m);
    }
    return out;
}

std::vector<Marker> rescale_markers(const std::vector<Marker>& markers, std::uint32_t from_rate,
                                    std::uint64_t length, std::uint32_t to_rate) {
    // A source rate of zero counts as 1 to avoid dividing by zero. From 44100 to 48000, position
    // 44100 becomes 48000.
    const double factor =
        static_cast<double>(to_rate) / static_cast<double>(std::max<std::uint32_t>(from_rate, 1));
    std::vector<Marker> out;
    for (const Marker& m : markers) {
        if (m.is_region()) continue;
        const std::uint64_t p = round_to_u64(static_cast<double>(m.pos) * factor);
        // `length` is measured at the target rate, so the comparison uses the scaled position.
        // Markers at or past the end are dropped.
        if (p >= length) continue;
        Marker copy = m;
        copy.pos = p;
        // Regions were skipped above, so an end still present here does not lie after its
        // position; it is scaled along with it.
        if (copy.end) copy.end = std::min(length, round_to_u64(static_cast<double>(*copy.end) * factor));
        out.push_back(std::move(copy));
    }
    return out;
}

std::vector<Marker> merge_shared_markers(const std::vector<Marker>& shared,
                                         std::uint32_t shared_rate, std::uint64_t length,
                                         std::uint32_t doc_rate, const std::vector<Marker>& own) {
    // Points come from the shared list and regions from the document's own list; the document's
    // own points are not carried over. Its regions are already at the document's rate and need no
    // scaling.
    std::vector<Marker> out = rescale_markers(shared, shared_rate, length, doc_rate);
    for (const Marker& m : own) {
        if (m.is_region()) out.push_back(m);
    }
    // Shared points were put in first, so at equal positions they stay ahead of the regions.
    std::stable_sort(out.begin(), out.end(),
                     [](const Marker& a, const Marker& b) { return a.pos < b.pos; });
    return out;
}

}  // namespace dz
