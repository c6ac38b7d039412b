// Fuzz target: the JSON reader on arbitrary bytes, through every kind of value reader (a
// record with each presence, enums, lists, pairs, maps and skipped values). A reader error is
// the expected outcome; a crash, a hang or a sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_reader.h"
#include "json/json_writer.h"

namespace {

using namespace dz;
using namespace dz::json;

constexpr std::string_view kNames[] = {"Indefinite", "Minutes", "Megabytes"};

// Takes the values of one record. The defaults stand for each field the input leaves out, so the
// fields can be read in whatever order they come. A fresh one is made for each input and each
// nested record.
struct Sink {
    std::uint64_t u = 0;
    std::uint32_t u32 = 0;
    std::uint8_t u8 = 0;
    float f = 0;
    double d = 0;
    bool b = false;
    std::string s;
    std::optional<std::uint64_t> opt;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    std::map<std::string, double> map;
    std::size_t variant = 0;
};

// The order here is a contract with the switch in read_sink, which picks a reader by position: "u"
// is 0, "pairs" is 4 and "u32" is 11. Moving or inserting an entry means renumbering the cases.
constexpr FieldSpec kFields[] = {
    {"u"}, {"opt", Presence::Optional}, {"s", Presence::Defaulted}, {"f", Presence::Defaulted},
    {"pairs", Presence::Defaulted}, {"map", Presence::Defaulted}, {"e", Presence::Defaulted},
    {"nested", Presence::Defaulted}, {"b", Presence::Defaulted}, {"u8", Presence::Defaulted},
    {"d", Presence::Defaulted}, {"u32", Presence::Defaulted},
};
// The 12 in the text is written by hand and has to follow the number of entries in kFields.
constexpr RecordShape kShape{"struct Fuzz", "struct Fuzz with 12 elements", kFields};

Status read_sink(JsonReader& r, Sink& k, int depth) {
    return r.read_record(kShape, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return r.read_u64(k.u);
            case 1: return r.read_optional(k.opt, &JsonReader::read_u64);
            case 2: return r.read_string(k.s);
            case 3: return r.read_f32(k.f);
            case 4:
                return r.read_array([&](std::size_t) {
                    // The element is added before its two halves are read, so a pair that fails
                    // halfway stays in the list with what it got.
                    auto& p = k.pairs.emplace_back();
                    return r.read_pair(p.first, p.second);
                });
            case 5:
                return r.read_map([&](std::string&& key) { return r.read_f64(k.map[key]); });
            case 6:
                // 0b110 has bits 1 and 2 set, the positions of "Minutes" and "Megabytes" in
                // kNames. The callback reads into k.f, which field "f" fills too.
                return r.read_enum(EnumShape{kNames, 0b110}, k.variant,
                                   [&](std::size_t) { return r.read_f32(k.f); });
            case 7: {
                // Bounds the recursion, as each level keeps a Sink on the stack. The outermost
                // record has depth 0, so depth 8 still reads a record at depth 9, whose own
                // "nested" is skipped.
                if (depth > 8) return r.skip_value();
                Sink inner;
                return read_sink(r, inner, depth + 1);
            }
            case 8: return r.read_bool(k.b);
            case 9: return r.read_u8(k.u8);
            case 10: return r.read_f64(k.d);
            // Position 11, "u32".
            default: return r.read_u32(k.u32);
        }
    });
}

}  // namespace

// Runs the same bytes twice, first as the record and then through skip_value alone, whose result
// is ignored because either outcome is allowed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Sink sink;
    Status record = parse_json(text, [&](JsonReader& r) { return read_sink(r, sink, 0); });
    if (record) {
        // What was read can be written again.
        JsonWriter w;
        w.begin_object();
        w.key("s").write_string(sink.s);
        w.key("f").write_f32(sink.f);
        w.key("d").write_f64(sink.d);
        w.end_object();
    } else if (record.error().find(" at line ") == std::string::npos) {
        __builtin_trap();  // every message carries its place
    }
    (void)parse_json(text, [](JsonReader& r) { return r.skip_value(); });
    return 0;
}
