// Opens of received project folders whose crafted record of a cut-off save names many files, each
// at a few sizes: what an open costs grows with what the record names and what the folders hold,
// never with its square (twice the size, twice the time). The target: an open of a record of 200,000
// takes, or of takes in 3,000 folders, answers within 2 s. After an open that refuses, the benchmark
// takes the way out its message gives (untimed) and opens again, which must succeed; after one that
// settles, it opens again too. Each iteration times both opens.
//
// - BM_OpenRefusedByAnEarlierRecord/<form>/<takes>: a record of the third, fourth or fifth form
//   naming takes in "Audio Files" that are not there.
// - BM_OpenSettlingTakesInFolders/<folders>: today's record of a save of one take in each of that
//   many folders, each holding the take that save kept aside; the open brings the old takes back.
// - BM_OpenRefusedByARecordNamingOneTakeOverAndOver/<lines>: a record of the first form naming one
//   take on every line, whose kept file is there; every line would set it aside under a name of its
//   own ("Take 1 (2).wav", ...), and the plan is refused as changing one file twice. Each line asks
//   the system about the take and its kept file, which are there: it grows with the lines, at a
//   higher cost per line than the others.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "project/project_file.h"
#include "project_bench_util.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kToken = "0123456789abcdef";
constexpr std::uint64_t kMaxSampleBytes = std::uint64_t{1} << 30;

using dz::project_bench::content_words;
using dz::project_bench::read_text;
using dz::project_bench::write_text;

std::string scale_bench_folder() { return dz::project_bench::memory_folder("dz-settle-scale-bench"); }

// A fresh project "S/S.dezoruv" of one take below `folder`.
void save_one_take(const fs::path& folder) {
    fs::remove_all(folder / "S");
    if (!dz::project_bench::save_one_take((folder / "S/S.dezoruv").string())) std::abort();
}

// The timed open, which must refuse; the way out, untimed; the open after it, timed, which must
// succeed. The size of the refusal's message, for the counters.
std::size_t open_refused_then_taken_out(benchmark::State& state, const fs::path& project) {
    const std::string path = (project / "S.dezoruv").string();
    auto refused = dz::open_project_files(path, kMaxSampleBytes);
    if (refused) {
        state.SkipWithError("the open did not refuse");
        return 0;
    }
    state.PauseTiming();
    dz::project_bench::take_the_way_out(project, kToken);
    state.ResumeTiming();
    auto opened = dz::open_project_files(path, kMaxSampleBytes);
    if (!opened) state.SkipWithError(("the open after the way out failed: " + opened.error().substr(0, 300)).c_str());
    return refused.error().size();
}

// A record of the third, fourth or fifth form whose deciding file is not there, naming `takes`
// takes "Audio Files/<n>" that are not there either.
std::string earlier_record(int form, int takes) {
    const std::string token(kToken);
    const std::string identity = "0 0 0 0";
    const std::string checksum(32, '0');
    std::string record = "dezoruv switch record " + std::to_string(form) + "\n" + token + "\n";
    record += form >= 5 ? "deciding 5 " + checksum + " " : "deciding ";
    record += identity + " S.dezoruv." + token + ".tmp\ninto S.dezoruv\n";
    if (form >= 4) record += "was none\n";
    // The fifth form names a kept entry by its kind, size and identity, the third and fourth by its
    // identity alone; a new file by its content and identity, or by its identity.
    const std::string line_start = form >= 5 ? "take file 5 " + identity + " 5 " + checksum + " " + identity + " "
                                             : "take " + identity + " " + identity + " ";
    record.reserve(record.size() + static_cast<std::size_t>(takes) * (line_start.size() + 20));
    for (int t = 0; t < takes; ++t) record += line_start + "Audio Files/" + std::to_string(t + 2) + "\n";
    record += "end\n";
    return record;
}

void BM_OpenRefusedByAnEarlierRecord(benchmark::State& state) {
    const int form = static_cast<int>(state.range(0));
    const int takes = static_cast<int>(state.range(1));
    const fs::path folder = scale_bench_folder();
    const fs::path project = folder / "S";
    save_one_take(folder);
    const std::string record = earlier_record(form, takes);
    std::size_t message = 0;
    for (auto _ : state) {
        state.PauseTiming();
        write_text(project / "S.dezoruv.kept", record);
        state.ResumeTiming();
        message = open_refused_then_taken_out(state, project);
    }
    state.counters["record_MiB"] = static_cast<double>(record.size()) / (1 << 20);
    state.counters["message_bytes"] = static_cast<double>(message);
    fs::remove_all(folder);
}
BENCHMARK(BM_OpenRefusedByAnEarlierRecord)
    ->ArgsProduct({{3, 4, 5}, {50000, 100000, 200000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Today's record of a save of the project file and of "Take.wav" in each of `folders` folders
// ("d0", "d1", ...) below the project's folder, cut off before its switch: each folder holds the
// take that save kept aside, the project file in place is the old one, and none of the new files
// is there. The old version is whole: a settle brings every kept take back.
void make_record_of_takes_in_folders(const fs::path& project, int folders) {
    const std::string token(kToken);
    const std::string identity = "0 0 0 0";
    const std::string old_take = "the old take";
    std::string record = "dezoruv switch record 6\n" + token + "\n";
    record += "deciding " + content_words("the new project") + " " + identity + " S.dezoruv." + token + ".tmp\n";
    record += "into S.dezoruv\n";
    record += "was " + content_words(read_text(project / "S.dezoruv")) + " " + identity + "\n";
    const std::string take_words =
        "take file " + content_words(old_take) + " " + identity + " " + content_words("the new take") + " " + identity;
    for (int f = 0; f < folders; ++f) {
        const std::string sub = "d" + std::to_string(f);
        fs::create_directory(project / sub);
        write_text(project / sub / ("Take.wav." + token + ".old"), old_take);
        record += take_words + " " + sub + "/Take.wav\n";
    }
    record += "end\n";
    write_text(project / "S.dezoruv.kept", record);
}

void BM_OpenSettlingTakesInFolders(benchmark::State& state) {
    const int folders = static_cast<int>(state.range(0));
    const fs::path folder = scale_bench_folder();
    const fs::path project = folder / "S";
    const std::string path = (project / "S.dezoruv").string();
    for (auto _ : state) {
        state.PauseTiming();
        save_one_take(folder);
        make_record_of_takes_in_folders(project, folders);
        state.ResumeTiming();
        auto settled = dz::open_project_files(path, kMaxSampleBytes);
        if (!settled) {
            state.SkipWithError(("the open did not settle: " + settled.error().substr(0, 300)).c_str());
            break;
        }
        auto opened = dz::open_project_files(path, kMaxSampleBytes);
        if (!opened) state.SkipWithError(("the open after the settle failed: " + opened.error().substr(0, 300)).c_str());
        state.PauseTiming();
        if (read_text(project / ("d" + std::to_string(folders - 1)) / "Take.wav") != "the old take") {
            state.SkipWithError("the settle did not bring the old takes back");
        }
        state.ResumeTiming();
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_OpenSettlingTakesInFolders)
    ->Arg(750)
    ->Arg(1500)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_OpenRefusedByARecordNamingOneTakeOverAndOver(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const fs::path folder = scale_bench_folder();
    const fs::path project = folder / "S";
    save_one_take(folder);
    std::string record = "dezoruv switch record 1\n" + std::string(kToken) + "\n";
    for (int t = 0; t < lines; ++t) record += "Audio Files/Take 1.wav\n";
    record += "end\n";
    std::size_t message = 0;
    for (auto _ : state) {
        state.PauseTiming();
        write_text(project / "S.dezoruv.kept", record);
        write_text(project / "Audio Files" / ("Take 1.wav." + std::string(kToken) + ".old"), "the old take");
        state.ResumeTiming();
        message = open_refused_then_taken_out(state, project);
    }
    state.counters["message_bytes"] = static_cast<double>(message);
    fs::remove_all(folder);
}
BENCHMARK(BM_OpenRefusedByARecordNamingOneTakeOverAndOver)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
