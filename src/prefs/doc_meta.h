// The JSON form of the records that carry a sample document: `Marker` (with `Purpose`),
// `Depth`, the loop list, and `DocMeta`, the serialized description of a `Doc` (everything but
// the channels and the revision). The sidecar and the project file both hold a `DocMeta` as
// their member "meta"; the project also writes a shared marker list with write_markers_json.
//
// Main thread (or any single thread): pure data and text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "doc/doc.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

namespace dz {

inline constexpr std::string_view kPurposeNames[] = {"Basic",   "Beat",    "Downbeat",
                                                     "CdTrack", "CdIndex", "SingleCycle"};
inline constexpr std::string_view kDepthNames[] = {"Int16", "Float32"};

std::string_view name_of(Purpose purpose);
std::string_view name_of(Depth depth);
std::optional<Purpose> purpose_from_name(std::string_view name);

Status read_json(json::JsonReader& reader, Purpose& out);
Status read_json(json::JsonReader& reader, Depth& out);

// One marker in object form (pos, name, info, purpose required; end and trigger_note may be
// missing or null; bpm, beats_per_bar and ramp default to absent, absent and false) or array
// form (at least the first six values). A tempo that is not finite reads as absent.
Status read_json(json::JsonReader& reader, Marker& out);
// One marker object with all nine keys (absent values and a non-finite tempo as null).
void write_json(json::JsonWriter& writer, const Marker& marker);

// The member "markers" and its array of marker objects, in list order.
void write_markers_json(json::JsonWriter& writer, const std::vector<Marker>& markers);
// An array of markers.
Status read_markers_json(json::JsonReader& reader, std::vector<Marker>& out);
// One pair [start, end], one number per line.
void write_pair_json(json::JsonWriter& writer, std::uint64_t start, std::uint64_t end);
// An array of pairs.
Status read_loops_json(json::JsonReader& reader, std::vector<Loop>& out);

// The serialized description of a document, fields in file order.
struct DocMeta {
    std::string title;
    std::string comments;
    std::string filename;
    std::uint32_t rate = 44100;
    Depth depth = Depth::Float32;
    float tempo = 120.0f;
    float beats = 0.0f;
    bool tempo_synced = false;
    std::optional<std::uint64_t> downbeat;
    std::vector<Loop> loops;
    bool frozen = false;
    std::vector<Marker> markers;

    bool operator==(const DocMeta&) const = default;

    // Copies of the document's twelve fields, unchanged.
    static DocMeta from_doc(const Doc& doc);
    // Writes the member "meta" and its object into the open object. A tempo or length in
    // beats that is not finite is written as 120.0 and 0.0, so the file always reads back.
    void write_json(json::JsonWriter& writer) const;
    // Reads a DocMeta (object, or array of all twelve values). A tempo that is not finite
    // reads as 120, a length in beats as 0.
    static Result<DocMeta> read_json(json::JsonReader& reader);
};

}  // namespace dz
