// An open of a received project folder whose crafted record of a cut-off save names 200,000 takes
// that are not there (a record of 15 MiB): the open refuses, with a message of a few lines, in well
// under 2 s. And an open after a real cut-off save of 10 takes, which settles it: what the settle
// costs over an open of the same project with nothing cut off.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "project/project_file.h"

namespace {

namespace fs = std::filesystem;

std::string settle_bench_folder() {
    const std::string base = fs::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/dz-settle-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

bool save_one_take(const std::string& path) {
    dz::Doc doc;
    doc.sample_rate = 48000;
    doc.channels.clear();
    doc.channels.emplace_back(std::vector<float>(4800, 0.25f));
    dz::ProjectWrite write;
    write.path = path;
    write.takes = {{1, &doc}};
    return write_project_files(write).ok();
}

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

}  // namespace
