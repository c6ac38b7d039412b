/*
 * Turns a document's metadata and its markers into JSON and back. DocMeta::from_doc gathers the
 * fields from a Doc, the writers emit them key by key, and the readers dispatch on a field's index
 * in the shape tables, so each table and its switch must keep the same order. Readers that fill an
 * `out` argument assign it only after the whole value has been read, so a failed read leaves the
 * caller's value as it was. Numbers that are not finite are replaced or dropped in both
 * directions.
 */
#include "prefs/doc_meta.h"

#include <cmath>
#include <iterator>

namespace dz {
namespace {

using json::EnumShape;
using json::FieldSpec;
using json::JsonReader;
using json::JsonWriter;
using json::Presence;
using json::RecordShape;

// An entry's position here is the case number in the Marker reader's switch: "pos" is 0, "bpm" is
// 6, "ramp" is 8. Moving or inserting an entry means renumbering the cases, or values land in the
// wrong members.
constexpr FieldSpec kMarkerFields[] = {
    {"pos"},
    {"end", Presence::Optional},
    {"name"},
    {"info"},
    {"purpose"},
    {"trigger_note", Presence::Optional},
    {"bpm", Presence::Defaulted},
    {"beats_per_bar", Presence::Defaulted},
    {"ramp", Presence::Defaulted},
};
// The count in the text is written by hand and has to follow the table's length.
constexpr RecordShape kMarkerShape{"struct Marker", "struct Marker with 9 elements",
                                   kMarkerFields};

constexpr FieldSpec kDocMetaFields[] = {
    {"title"}, {"comments"}, {"filename"}, {"rate"},   {"depth"},  {"tempo"},
    {"beats"}, {"tempo_synced"}, {"downbeat", Presence::Optional}, {"loops"}, {"frozen"},
    {"markers"},
};
// Catches a field added without updating the count in the text below. It checks the number only,
// not that the order still agrees with the switch in DocMeta::read_json.
static_assert(std::size(kDocMetaFields) == 12);
constexpr RecordShape kDocMetaShape{"struct DocMeta", "struct DocMeta with 12 elements",
                                    kDocMetaFields};

float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

// The enum value is used as an index, so the name table must list its entries in enumerator order.
// A value beyond the table gives an empty view instead of a read past its end.
std::string_view name_of(Purpose purpose) {
    const auto i = static_cast<std::size_t>(purpose);
    return i < std::size(kPurposeNames) ? kPurposeNames[i] : std::string_view{};
}

std::string_view name_of(Depth depth) {
    const auto i = static_cast<std::size_t>(depth);
    return i < std::size(kDepthNames) ? kDepthNames[i] : std::string_view{};
}

// The inverse of name_of: the index of the exact, case-sensitive match becomes the enum value, and
// an unknown name gives nullopt.
std::optional<Purpose> purpose_from_name(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kPurposeNames); ++i) {
        if (kPurposeNames[i] == name) return static_cast<Purpose>(i);
    }
    return std::nullopt;
}

Status read_json(JsonReader& r, Purpose& out) {
    std::size_t variant = 0;
    if (Status s = r.read_enum(EnumShape{kPurposeNames}, variant); !s) return s;
    // Reached only when read_enum succeeded, so the index it stored is the one cast; this relies
    // on the same table order as name_of.
    out = static_cast<Purpose>(variant);
    return Ok{};
}

Status read_json(JsonReader& r, Depth& out) {
    std::size_t variant = 0;
    if (Status s = r.read_enum(EnumShape{kDepthNames}, variant); !s) return s;
    out = static_cast<Depth>(variant);
    return Ok{};
}

Status read_json(JsonReader& r, Marker& out) {
    Marker m;
    Status s = r.read_record(kMarkerShape, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return r.read_u64(m.pos);
            case 1: return r.read_optional(m.end, &JsonReader::read_u64);
            case 2: return r.read_string(m.name);
            case 3: return r.read_string(m.info);
            case 4: return read_json(r, m.purpose);
            case 5: return r.read_optional(m.trigger_note, &JsonReader::read_u8);
            case 6: return r.read_optional(m.bpm, &JsonReader::read_f32);
            case 7: return r.read_optional(m.beats_per_bar, &JsonReader::read_u32);
            // Index 8, "ramp". Being the default, it would also take a tenth field silently, so a
            // new field needs its own case.
            default: return r.read_bool(m.ramp);
        }
    });
    if (!s) return s;
    // An infinite or NaN tempo counts as no tempo, so code that finds a bpm in a marker read here
    // can divide or compare without checking for either.
    if (m.bpm && !std::isfinite(*m.bpm)) m.bpm.reset();
    out = std::move(m);
    return Ok{};
}

void write_json(JsonWriter& w, const Marker& m) {
    w.begin_object();
    w.key("pos").write_u64(m.pos);
    w.key("end").write_optional_u64(m.end);
    w.key("name").write_string(m.name);
    w.key("info").write_string(m.info);
    w.key("purpose").write_variant(name_of(m.purpose));
    // An absent value is written as null, so the key appears in each marker object. The number
    // goes through the 64-bit writer, which holds any 8-bit note unchanged.
    w.key("trigger_note");
    if (m.trigger_note) {
        w.write_u64(*m.trigger_note);
    } else {
        w.write_null();
    }
    w.key("bpm").write_optional_f32(m.bpm);  // a tempo that is not finite becomes null
    w.key("beats_per_bar");
    if (m.beats_per_bar) {
        w.write_u64(*m.beats_per_bar);
    } else {
        w.write_null();
    }
    w.key("ramp").write_bool(m.ramp);
    w.end_object();
}

// Writes the key as well as the array, so the caller must have an object open. read_markers_json
// takes only the array, with the key already consumed.
void write_markers_json(JsonWriter& w, const std::vector<Marker>& markers) {
    w.key("markers").begin_array();
    for (const Marker& m : markers) write_json(w, m);
    w.end_array();
}

Status read_markers_json(JsonReader& r, std::vector<Marker>& out) {
    std::vector<Marker> markers;
    // The reference from emplace_back is used only until its own element is read, so the vector
    // may reallocate when the next one is added. If an element fails, the half-filled marker goes
    // away with the local vector.
    Status s = r.read_array([&](std::size_t) { return read_json(r, markers.emplace_back()); });
    if (!s) return s;
    out = std::move(markers);
    return Ok{};
}

void write_pair_json(JsonWriter& w, std::uint64_t start, std::uint64_t end) {
    w.write_pair(start, end);
}

Status read_loops_json(JsonReader& r, std::vector<Loop>& out) {
    std::vector<Loop> loops;
    Status s = r.read_array([&](std::size_t) {
        Loop& loop = loops.emplace_back();
        // The first number is the loop's start and the second its end, as write_pair_json emits
        // them: a loop of 100 and 200 comes back with first 100 and second 200. Their order is not
        // checked here.
        return r.read_pair(loop.first, loop.second);
    });
    if (!s) return s;
    out = std::move(loops);
    return Ok{};
}

// Takes tempo and beats as they are, even when not finite; write_json substitutes the fallbacks.
DocMeta DocMeta::from_doc(const Doc& doc) {
    DocMeta meta;
    meta.title = doc.title;
    meta.comments = doc.comments;
    meta.filename = doc.filename;
    meta.rate = doc.sample_rate;
    meta.depth = doc.depth;
    meta.tempo = doc.tempo;
    meta.beats = doc.beats;
    meta.tempo_synced = doc.tempo_synced;
    meta.downbeat = doc.downbeat;
    meta.loops = doc.loops;
    meta.frozen = doc.frozen;
    meta.markers = doc.markers;
    return meta;
}

// Emits its own "meta" key, so it must be called inside an open object, while read_json starts at
// the record that follows that key.
void DocMeta::write_json(JsonWriter& w) const {
    w.key("meta").begin_object();
    w.key("title").write_string(title);
    w.key("comments").write_string(comments);
    w.key("filename").write_string(filename);
    w.key("rate").write_u64(rate);
    w.key("depth").write_variant(name_of(depth));
    // JSON has no notation for infinity or NaN, so a tempo of infinity is written as 120 and such
    // a beats value as 0.
    w.key("tempo").write_f32(finite_or(tempo, 120.0f));
    w.key("beats").write_f32(finite_or(beats, 0.0f));
    w.key("tempo_synced").write_bool(tempo_synced);
    w.key("downbeat").write_optional_u64(downbeat);
    w.key("loops").begin_array();
    for (const Loop& loop : loops) write_pair_json(w, loop.first, loop.second);
    w.end_array();
    w.key("frozen").write_bool(frozen);
    write_markers_json(w, markers);
    w.end_object();
}

Result<DocMeta> DocMeta::read_json(JsonReader& r) {
    DocMeta m;
    Status s = r.read_record(kDocMetaShape, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return r.read_string(m.title);
            case 1: return r.read_string(m.comments);
            case 2: return r.read_string(m.filename);
            case 3: return r.read_u32(m.rate);
            // The qualifier is needed: inside this member function, plain read_json would find
            // only DocMeta::read_json and not the overload for Depth.
            case 4: return dz::read_json(r, m.depth);
            case 5: return r.read_f32(m.tempo);
            case 6: return r.read_f32(m.beats);
            case 7: return r.read_bool(m.tempo_synced);
            case 8: return r.read_optional(m.downbeat, &JsonReader::read_u64);
            case 9: return read_loops_json(r, m.loops);
            case 10: return r.read_bool(m.frozen);
            default: return read_markers_json(r, m.markers);
        }
    });
    if (!s) return Error{s.error()};
    // The same fallbacks as in write_json, applied after the whole record is read, so the returned
    // tempo and beats are finite whatever the input held.
    m.tempo = finite_or(m.tempo, 120.0f);
    m.beats = finite_or(m.beats, 0.0f);
    return m;
}

}  // namespace dz
