// The JSON reader and writer on their own: float texts, and a large array of small records
// written and read back.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "json/float_text.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

namespace dz::json {
namespace {

// Times the number formatter for a float and a double, then the writing and the parsing of one
// array text, all in memory. items_text serves both record cases: the writer's loop times it
// whole, while the reader calls it once beforehand and parses the result into Item records. The
// names in kItemFields must match the keys items_text writes.
void BM_FloatTextF32(benchmark::State& state) {
    std::string out;
    float value = 0.1f;
    for (auto _ : state) {
        // Clearing keeps the string's capacity in practice, so later passes time the formatting
        // and not an allocation.
        out.clear();
        append_float_text(out, value);
        value += 1.25f;
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_FloatTextF32);

void BM_FloatTextF64(benchmark::State& state) {
    std::string out;
    double value = 220500.0;
    for (auto _ : state) {
        out.clear();
        append_float_text(out, value);
        value *= 1.0001;
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_FloatTextF64);

struct Item {
    std::uint64_t pos = 0;
    std::string name;
    float bpm = 0;
};

// A field's place here is the index the reader's switch receives: 0 pos, 1 name, 2 bpm. Reordering
// the table alone would send values to the wrong member.
constexpr FieldSpec kItemFields[] = {{"pos"}, {"name"}, {"bpm"}};
constexpr RecordShape kItemShape{"struct Item", "struct Item with 3 elements", kItemFields};

std::string items_text(std::size_t count) {
    JsonWriter w;
    w.begin_array();
    for (std::size_t i = 0; i < count; ++i) {
        w.begin_object();
        // For i = 8 the record holds pos 35280, name "Marker 8" and bpm 120.5, since 8 % 7 is 1.
        w.key("pos").write_u64(i * 4410);
        w.key("name").write_string("Marker " + std::to_string(i));
        w.key("bpm").write_f32(120.0f + static_cast<float>(i % 7) * 0.5f);
        w.end_object();
    }
    w.end_array();
    return w.take();
}

void BM_WriteRecords(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(items_text(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_WriteRecords)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ReadRecords(benchmark::State& state) {
    const std::string text = items_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Starts empty and unreserved on each pass, so the vector's growth is part of the measured
        // time.
        std::vector<Item> items;
        Status s = parse_json(text, [&](JsonReader& r) {
            return r.read_array([&](std::size_t) {
                // The reference stays valid while its record is read, because the vector grows
                // again only when the next element begins.
                Item& item = items.emplace_back();
                return r.read_record(kItemShape, [&](std::size_t f) -> Status {
                    switch (f) {
                        case 0: return r.read_u64(item.pos);
                        case 1: return r.read_string(item.name);
                        default: return r.read_f32(item.bpm);
                    }
                });
            });
        });
        if (!s) state.SkipWithError(s.error().c_str());
        benchmark::DoNotOptimize(items.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadRecords)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dz::json
