// An open of a received project folder whose crafted record of a cut-off save names 200,000 takes
// that are not there (a record of 15 MiB): the open refuses, with a message of a few lines, in well
// under 2 s. And an open after a real cut-off save of 10 takes, which settles it: what the settle
// costs over an open of the same project with nothing cut off.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/replace_file.h"
#include "project/project_file.h"
#include "project_bench_util.h"

namespace {

namespace fs = std::filesystem;

using dz::project_bench::save_one_take;
using dz::project_bench::write_text;

std::string settle_bench_folder() { return dz::project_bench::memory_folder("dz-settle-bench"); }

void BM_OpenRefusedByARecordOf200000Takes(benchmark::State& state) {
    const fs::path folder = settle_bench_folder();
    const fs::path project = folder / "S";
    const std::string path = (project / "S.dezoruv").string();
    if (!save_one_take(path)) std::abort();
    const std::string token = "0123456789abcdef";
    std::string record = "dezoruv switch record 6\n" + token + "\ndeciding 5 " + std::string(32, '0') +
                         " 0 0 0 0 S.dezoruv." + token + ".tmp\ninto S.dezoruv\nwas none\n";
    for (int t = 0; t < 200000; ++t) {
        record += "take file 5 none 0 0 0 0 5 " + std::string(32, '0') + " 0 0 0 0 x/" + std::to_string(t) + "\n";
    }
    record += "end\n";
    write_text(project / "S.dezoruv.kept", record);
    std::size_t message = 0;
    for (auto _ : state) {
        auto opened = dz::open_project_files(path, std::uint64_t{1} << 30);
        if (opened) state.SkipWithError("the open did not refuse");
        message = opened ? 0 : opened.error().size();
    }
    state.counters["record_MiB"] = static_cast<double>(record.size()) / (1 << 20);
    state.counters["message_bytes"] = static_cast<double>(message);
    fs::remove_all(folder);
}
BENCHMARK(BM_OpenRefusedByARecordOf200000Takes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The bytes this process has read so far.
std::uint64_t bytes_read() {
    const auto count = dz::project_bench::read_io_count();
    return count ? static_cast<std::uint64_t>(count->rchar) : 0;
}

constexpr int kTakes = 10;

// A save of 10 takes of 1 MiB each (32-bit floats) at `level`, with `counter` as its take counter.
bool save_ten_takes(const std::string& path, float level, std::uint32_t counter) {
    constexpr std::size_t kFrames = 262144;
    std::vector<std::unique_ptr<dz::Doc>> docs;
    dz::ProjectWrite write;
    write.path = path;
    for (int t = 1; t <= kTakes; ++t) {
        auto doc = std::make_unique<dz::Doc>();
        doc->sample_rate = 48000;
        doc->depth = dz::Depth::Float32;
        doc->channels.clear();
        doc->channels.emplace_back(std::vector<float>(kFrames, level / static_cast<float>(t)));
        write.takes.emplace_back(static_cast<std::uint32_t>(t), doc.get());
        docs.push_back(std::move(doc));
    }
    write.take_counter = counter;
    return write_project_files(write).ok();
}

// Each iteration opens a fresh copy of `folder`/"Cut off" (made with `how`), which settles its
// cut-off save and reads the takes; `bytes_read_per_file_byte` is what the open read over what the
// copy holds.
void open_copies(benchmark::State& state, const fs::path& folder, fs::copy_options how, bool may_set_aside) {
    std::uint64_t held = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder / "Cut off")) {
        if (entry.is_regular_file()) held += entry.file_size();
    }
    std::uint64_t read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(folder / "Open");
        fs::copy(folder / "Cut off", folder / "Open", how);
        const std::uint64_t before = bytes_read();
        state.ResumeTiming();
        auto opened = dz::open_project_files((folder / "Open/S.dezoruv").string(), std::uint64_t{1} << 32);
        if (!opened) state.SkipWithError(opened.error().c_str());
        if (opened && !may_set_aside && !opened->set_aside_in.empty()) state.SkipWithError("the settle set files aside");
        read = bytes_read() - before;
        benchmark::DoNotOptimize(opened);
    }
    state.counters["bytes_read_per_file_byte"] = static_cast<double>(read) / static_cast<double>(held);
    fs::remove_all(folder);
}

// A project of 10 takes of 1 MiB each saved, then saved again with other audio, the folder copied
// (every file another identity, as a backup restored after a crash) when the save had replaced
// half its takes: each open of a fresh copy settles the save back to the first version and reads
// the takes. The settle reads each file of the save at most once to prove it, and the reader then
// reads the takes it opens.
void BM_OpenAfterACopiedCutOffSave(benchmark::State& state) {
    const fs::path folder = settle_bench_folder();
    const std::string path = (folder / "S/S.dezoruv").string();
    if (!save_ten_takes(path, 0.25f, kTakes)) std::abort();
    // Each take is flushed, the records take four steps, and each take two: kept aside, in place.
    const int half_replaced = (kTakes + 1) + 4 + kTakes;
    int steps = 0;
    dz::set_durable_step_observer([&](dz::DurableStep, const fs::path&) {
        if (++steps == half_replaced) fs::copy(folder / "S", folder / "Cut off", fs::copy_options::recursive);
    });
    if (!save_ten_takes(path, 0.5f, kTakes)) std::abort();
    dz::set_durable_step_observer({});
    open_copies(state, folder, fs::copy_options::recursive, true);
}
BENCHMARK(BM_OpenAfterACopiedCutOffSave)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A project of 10 takes of 1 MiB each saved twice with the same audio (only the project file
// changes), the second save cut off right after its switch, its old takes still kept aside: the
// folder as it stands, every file its own (each iteration opens a copy made of hard links, so every
// identity the record gives holds). The settle finishes the save and removes each kept take, a copy
// of the take in place, only after reading both: what that costs over the open's own read of the
// takes shows in `bytes_read_per_file_byte`.
void BM_OpenAfterACutOffSaveOfTheSameTakes(benchmark::State& state) {
    const fs::path folder = settle_bench_folder();
    const std::string path = (folder / "S/S.dezoruv").string();
    if (!save_ten_takes(path, 0.25f, kTakes)) std::abort();
    const fs::path project_file = path;
    dz::set_durable_step_observer([&](dz::DurableStep step, const fs::path& at) {
        if (step == dz::DurableStep::Rename && at == project_file) {
            fs::copy(folder / "S", folder / "Cut off", fs::copy_options::recursive | fs::copy_options::create_hard_links);
        }
    });
    if (!save_ten_takes(path, 0.25f, kTakes + 1)) std::abort();
    dz::set_durable_step_observer({});
    open_copies(state, folder, fs::copy_options::recursive | fs::copy_options::create_hard_links, false);
}
BENCHMARK(BM_OpenAfterACutOffSaveOfTheSameTakes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
