// What setting files aside costs a save and an open, on the real disk (where every flush of a folder
// goes to the disk) and on the memory disk (where flushes cost nothing, so the rest shows). The
// target: each of these within 2 s on an ext4 disk of a quiet machine, and twice the files about
// twice the time.
//
// - BM_SaveMeetingStaleTemporaries/<place>/<tokens>/<files>: a save of a project of one take whose
//   "Audio Files" holds <files> whole temporary files of takes ("Take <n>.wav.<token>.tmp") that
//   saves cut off before they wrote their record left: of one save (<tokens> 1), or each under a
//   token of its own (<tokens> 0), as a folder received from elsewhere may hold them. The save moves
//   them into "Recovered after a crash", one folder for each save they are of.
// - BM_OpenSettingAsideTakes/<place>/<stand>/<takes>: an open of a project whose save of <takes>
//   takes was cut off, by a record of today's form; <stand> 1: after its switch (the new version is
//   in place, and the settle sets aside the <takes> old takes kept under "….<token>.old"); 0: before
//   it (the old version is in place, and the settle sets aside the new takes that lie under
//   "….<token>.tmp"). Only the open is timed.
// - BM_OpenOfARecordNamingOneTakeOverAndOver/<place>/<form>/<lines>: an open of a project whose
//   record names "Audio Files/Take 1.wav" on every one of <lines> lines, its kept entry there: a
//   record of the first form (1), or of today's (6). Either is refused (it would change one file
//   twice); the benchmark takes the way out its message gives (untimed) and opens again.
//
// - BM_SaveMeetingTenThousandCutOffSaves/<place>/<limit>: a save of a project of one take that
//   meets what 10,000 saves a crash cut off before their record left, each under a token of its
//   own: a take in "Audio Files" ("Take <n>.wav.<token>.tmp") and a project file beside it
//   ("S.dezoruv.<token>.tmp"). The save moves each save's two files into a folder of their own
//   (two folders made for each). <limit> 1024: the save runs under a desktop's limit of open files;
//   0: under this process's own. The counters: the flushes (fsync) and the folders made (mkdirat)
//   of the save, counted by this program's own fsync and mkdirat in front of the C library's. The
//   target: within 5 s on an ext4 disk of a quiet machine.
//
// <place> 1 is the real disk, 0 the memory disk (/dev/shm). The real disk is a folder under
// DZ_BENCH_DISK_DIR where that is set, else under the folder of this program (the build folder);
// never a memory disk: where the folder lies on tmpfs, the benchmark says so and stops.
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "project/project_file.h"
#include "project_bench_util.h"
#include "support/folder_calls.h"

namespace {

using dz::test::fsync_calls;
using dz::test::mkdirat_calls;

namespace fs = std::filesystem;

constexpr std::string_view kToken = "0123456789abcdef";
constexpr std::uint64_t kMaxSampleBytes = std::uint64_t{1} << 30;
constexpr std::string_view kSetAside = "Recovered after a crash";

using dz::project_bench::content_words;
using dz::project_bench::read_text;
using dz::project_bench::write_text;

// A new folder for one run: on the memory disk, or on the real disk (see the top of this file). Empty,
// with the reason in `refusal`, where the real disk's folder lies on tmpfs or cannot be made.
struct RunFolder {
    fs::path path;
    std::string refusal;

    explicit RunFolder(bool real_disk) {
        if (!real_disk) {
            path = dz::project_bench::memory_folder("dz-set-aside-bench");
            return;
        }
        // DZ_BENCH_DISK_DIR, else the folder this program lies in: a build folder lies on a disk.
        const char* given = std::getenv("DZ_BENCH_DISK_DIR");
        std::error_code ec;
        const fs::path parent = given && *given ? fs::path(given) : fs::read_symlink("/proc/self/exe", ec).parent_path();
        struct statfs kind {};
        if (ec || ::statfs(parent.c_str(), &kind) != 0) {
            refusal = parent.string() + " cannot be examined";
            return;
        }
        if (kind.f_type == static_cast<decltype(kind.f_type)>(TMPFS_MAGIC)) {
            refusal = parent.string() + " lies on a memory disk: set DZ_BENCH_DISK_DIR to a folder on a disk";
            return;
        }
        std::string pattern = (parent / "dz-set-aside-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            refusal = "cannot make a folder in " + parent.string();
            return;
        }
        path = pattern;
    }
    ~RunFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
};

// The folder for this run, or none where the benchmark stops (it says why).
bool run_folder_or_stop(benchmark::State& state, const RunFolder& folder) {
    if (folder.path.empty()) state.SkipWithError(folder.refusal.c_str());
    return !folder.path.empty();
}

// `count` tokens, each of 16 hexadecimal digits, none the same.
std::vector<std::string> tokens(int count) {
    std::vector<std::string> made;
    made.reserve(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) made.push_back(fmt::format("{:016x}", 0x1000000000000000ULL + static_cast<unsigned>(n)));
    return made;
}

// The regular files below `folder`.
std::size_t files_below(const fs::path& folder) {
    std::size_t files = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        files += it->is_regular_file() ? 1 : 0;
    }
    return files;
}

void BM_SaveMeetingStaleTemporaries(benchmark::State& state) {
    const bool real_disk = state.range(0) != 0;
    const bool one_save = state.range(1) != 0;
    const int files = static_cast<int>(state.range(2));
    const RunFolder folder(real_disk);
    if (!run_folder_or_stop(state, folder)) return;
    const fs::path project = folder.path / "S";
    const std::string path = (project / "S.dezoruv").string();
    const std::vector<std::string> of_each = tokens(one_save ? 1 : files);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(project);
        if (!dz::project_bench::save_one_take(path)) std::abort();
        for (int n = 0; n < files; ++n) {
            const std::string& token = of_each[one_save ? 0 : static_cast<std::size_t>(n)];
            write_text(project / "Audio Files" / fmt::format("Take {}.wav.{}.tmp", n + 2, token), "a take's bytes");
        }
        ::sync();
        state.ResumeTiming();
        dz::SettleReport report;
        const bool saved = dz::project_bench::save_one_take(path, &report);
        state.PauseTiming();
        if (!saved) {
            state.SkipWithError("the save failed");
            break;
        }
        if (report.left_files_in.size() != (one_save ? 1u : static_cast<std::size_t>(files)) ||
            files_below(project / kSetAside) != static_cast<std::size_t>(files)) {
            state.SkipWithError("the save did not set every file aside, each save's in a folder of its own");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveMeetingStaleTemporaries)
    ->ArgsProduct({{1, 0}, {1, 0}, {1500, 3000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The soft limit of open files set for as long as it lives (0: left as it is).
class OpenFilesLimit {
public:
    explicit OpenFilesLimit(rlim_t files) {
        ::getrlimit(RLIMIT_NOFILE, &before_);
        struct rlimit limit = before_;
        limit.rlim_cur = files;
        set_ = files != 0 && ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }
    ~OpenFilesLimit() {
        if (set_) ::setrlimit(RLIMIT_NOFILE, &before_);
    }
    OpenFilesLimit(const OpenFilesLimit&) = delete;
    OpenFilesLimit& operator=(const OpenFilesLimit&) = delete;

private:
    struct rlimit before_ {};
    bool set_ = false;
};

void BM_SaveMeetingTenThousandCutOffSaves(benchmark::State& state) {
    constexpr int kSaves = 10'000;
    const bool real_disk = state.range(0) != 0;
    const rlim_t limit = static_cast<rlim_t>(state.range(1));
    const RunFolder folder(real_disk);
    if (!run_folder_or_stop(state, folder)) return;
    const fs::path project = folder.path / "S";
    const std::string path = (project / "S.dezoruv").string();
    const std::vector<std::string> of_each = tokens(kSaves);
    std::uint64_t flushes = 0;
    std::uint64_t made = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(project);
        if (!dz::project_bench::save_one_take(path)) std::abort();
        for (int n = 0; n < kSaves; ++n) {
            const std::string& token = of_each[static_cast<std::size_t>(n)];
            write_text(project / "Audio Files" / fmt::format("Take {}.wav.{}.tmp", n + 2, token), "a take's bytes");
            write_text(project / fmt::format("S.dezoruv.{}.tmp", token), "a project file's bytes");
        }
        ::sync();
        const std::uint64_t flushes_before = fsync_calls.load();
        const std::uint64_t made_before = mkdirat_calls.load();
        dz::SettleReport report;
        bool saved = false;
        state.ResumeTiming();
        {
            const OpenFilesLimit open_files(limit);
            saved = dz::project_bench::save_one_take(path, &report);
        }
        state.PauseTiming();
        flushes = fsync_calls.load() - flushes_before;
        made = mkdirat_calls.load() - made_before;
        if (!saved) {
            state.SkipWithError("the save failed");
            break;
        }
        if (report.left_files_in.size() != static_cast<std::size_t>(kSaves) ||
            files_below(project / kSetAside) != 2 * static_cast<std::size_t>(kSaves)) {
            state.SkipWithError("the save did not set every file aside, each save's in a folder of its own");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["flushes"] = static_cast<double>(flushes);
    state.counters["folders_made"] = static_cast<double>(made);
}
BENCHMARK(BM_SaveMeetingTenThousandCutOffSaves)
    ->ArgsProduct({{1, 0}, {1024, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// A project "S/S.dezoruv" of one take below `folder` whose save of `takes` more takes ("Take 2.wav",
// ...), each replacing an old one, was cut off: after its switch (the new project file and takes in
// place, the old takes kept aside), or before it (the old ones in place, the new ones under their
// temporary names). Its record, today's form, lies beside the project file and in "Audio Files".
void make_cut_off_save_of_takes(const fs::path& folder, int takes, bool after) {
    const fs::path project = folder / "S";
    fs::remove_all(project);
    if (!dz::project_bench::save_one_take((project / "S.dezoruv").string())) std::abort();
    const std::string token(kToken);
    const std::string identity = "0 0 0 0";
    // The project file in place is the new one after the switch; before it, the old one.
    const std::string in_place = read_text(project / "S.dezoruv");
    const std::string other = in_place + " ";
    const std::string& new_project = after ? in_place : other;
    const std::string& old_project = after ? other : in_place;
    if (!after) write_text(project / ("S.dezoruv." + token + ".tmp"), new_project);
    std::string record = "dezoruv switch record 6\n" + token + "\n";
    record += "deciding " + content_words(new_project) + " " + identity + " S.dezoruv." + token + ".tmp\n";
    record += "into S.dezoruv\n";
    record += "was " + content_words(old_project) + " " + identity + "\n";
    const std::string old_take = "the old take";
    const std::string new_take = "the new take";
    const std::string words = "take file " + content_words(old_take) + " " + identity + " " +
                              content_words(new_take) + " " + identity;
    record.reserve(record.size() + static_cast<std::size_t>(takes) * (words.size() + 32));
    const fs::path audio = project / "Audio Files";
    for (int t = 2; t < takes + 2; ++t) {
        const std::string name = fmt::format("Take {}.wav", t);
        write_text(audio / name, after ? new_take : old_take);
        write_text(audio / (name + "." + token + (after ? ".old" : ".tmp")), after ? old_take : new_take);
        record += words + " Audio Files/" + name + "\n";
    }
    record += "end\n";
    write_text(project / "S.dezoruv.kept", record);
    write_text(audio / "S.dezoruv.kept", record);
}

void BM_OpenSettingAsideTakes(benchmark::State& state) {
    const bool real_disk = state.range(0) != 0;
    const bool after = state.range(1) != 0;
    const int takes = static_cast<int>(state.range(2));
    const RunFolder folder(real_disk);
    if (!run_folder_or_stop(state, folder)) return;
    const fs::path project = folder.path / "S";
    for (auto _ : state) {
        state.PauseTiming();
        make_cut_off_save_of_takes(folder.path, takes, after);
        ::sync();
        state.ResumeTiming();
        auto opened = dz::open_project_files((project / "S.dezoruv").string(), kMaxSampleBytes);
        state.PauseTiming();
        if (!opened) {
            state.SkipWithError(("the open did not settle: " + opened.error().substr(0, 300)).c_str());
            break;
        }
        // Before the switch, the new project file goes aside with the new takes.
        const std::size_t aside = static_cast<std::size_t>(takes) + (after ? 0 : 1);
        if (opened->set_aside_in.size() != 1 || files_below(project / kSetAside) != aside ||
            read_text(project / "Audio Files" / fmt::format("Take {}.wav", takes + 1)) !=
                (after ? "the new take" : "the old take")) {
            state.SkipWithError("the settle did not set the other version's takes aside");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenSettingAsideTakes)
    ->ArgsProduct({{1, 0}, {1, 0}, {1500, 3000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// A record of the first form, or of today's, that names "Audio Files/Take 1.wav" on `lines` lines.
std::string record_naming_one_take(const fs::path& project, int form, int lines) {
    const std::string token(kToken);
    if (form == 1) {
        std::string record = "dezoruv switch record 1\n" + token + "\n";
        record.reserve(record.size() + static_cast<std::size_t>(lines) * 24);
        for (int t = 0; t < lines; ++t) record += "Audio Files/Take 1.wav\n";
        return record + "end\n";
    }
    const std::string identity = "0 0 0 0";
    std::string record = "dezoruv switch record 6\n" + token + "\n";
    record += "deciding " + content_words("the new project") + " " + identity + " S.dezoruv." + token + ".tmp\n";
    record += "into S.dezoruv\n";
    record += "was " + content_words(read_text(project / "S.dezoruv")) + " " + identity + "\n";
    // The take in place is the new one: every line plans to set it aside and bring the kept one back.
    const std::string line = "take file " + content_words("the old take") + " " + identity + " " +
                             content_words(read_text(project / "Audio Files/Take 1.wav")) + " " + identity +
                             " Audio Files/Take 1.wav\n";
    record.reserve(record.size() + static_cast<std::size_t>(lines) * line.size());
    for (int t = 0; t < lines; ++t) record += line;
    return record + "end\n";
}

void BM_OpenOfARecordNamingOneTakeOverAndOver(benchmark::State& state) {
    const bool real_disk = state.range(0) != 0;
    const int form = static_cast<int>(state.range(1));
    const int lines = static_cast<int>(state.range(2));
    const RunFolder folder(real_disk);
    if (!run_folder_or_stop(state, folder)) return;
    const fs::path project = folder.path / "S";
    const std::string path = (project / "S.dezoruv").string();
    if (!dz::project_bench::save_one_take(path)) std::abort();
    const std::string record = record_naming_one_take(project, form, lines);
    for (auto _ : state) {
        state.PauseTiming();
        write_text(project / "S.dezoruv.kept", record);
        write_text(project / "Audio Files" / ("Take 1.wav." + std::string(kToken) + ".old"), "the old take");
        ::sync();
        state.ResumeTiming();
        if (dz::open_project_files(path, kMaxSampleBytes)) {
            state.SkipWithError("the open did not refuse");
            break;
        }
        state.PauseTiming();
        dz::project_bench::take_the_way_out(project, kToken);
        state.ResumeTiming();
        if (auto opened = dz::open_project_files(path, kMaxSampleBytes); !opened) {
            state.SkipWithError(("the open after the way out failed: " + opened.error().substr(0, 300)).c_str());
            break;
        }
    }
    state.counters["record_MiB"] = static_cast<double>(record.size()) / (1 << 20);
}
BENCHMARK(BM_OpenOfARecordNamingOneTakeOverAndOver)
    ->ArgsProduct({{1, 0}, {1, 6}, {100000, 200000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
