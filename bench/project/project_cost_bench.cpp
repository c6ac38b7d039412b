// What a project save and a project open cost at the size where the bookkeeping of the files a
// save replaces, and the reading of the takes, would show: 10 takes of 50 MiB each (stereo,
// 48 kHz, 32-bit float, 6,553,600 frames: each take's WAV holds 50 MiB of samples).
//
//   BM_SaveOverEarlierSave/ext4, /tmpfs   the window saves the project it saved before in this
//                                         process (write_project_files over its own last save),
//                                         in a folder on ext4 (the save flushes every file
//                                         there) and in one on tmpfs (no flush, so the rest
//                                         of the save's cost shows).
//   BM_SaveOverOpenedProject/tmpfs        the window saves the project it has just opened, a
//                                         project this process had never written nor read
//                                         before (a new copy of one saved by another process,
//                                         as a project of an earlier session is); only the save
//                                         is timed.
//   BM_OpenProjectFiles/ext4              the open command on such a project with nothing cut
//                                         off (open_project_files), into memory the process
//                                         already holds (KeptHeap); the result is freed outside
//                                         the timing.
//
// And what a save costs where a project holds many small takes, so that what the save does for
// each file (creating, flushing, renaming, keeping aside and removing it) shows rather than its
// bytes: 10,000 takes of 0.1 s each (stereo, 48 kHz, 32-bit float, 4,800 frames: 37.5 KiB of
// samples a take, 375 MiB a project).
//
//   BM_FirstSaveOfManyTakes/ext4, /tmpfs     the first save of such a project, into a folder that
//                                            does not exist yet: nothing is kept aside or removed.
//   BM_SaveOverItselfManyTakes/ext4, /tmpfs  the save of the same project over its own last save
//                                            in this process: every old take is kept aside while
//                                            the new ones take their names, then removed.
// The save over itself should cost no more than the first save. Before each timed save the file
// system of the folder writes back what the step before left to write (syncfs), outside the
// timing, so that no save pays for another's writing; a project a first save made is removed
// outside the timing too, from several threads (on a file system that discards the blocks of
// every file it frees, one at a time it takes longer than the save).
//
// Every benchmark counts what the process read and wrote during each timed step, from
// /proc/self/io: "rchar" and "wchar" (bytes through read and write calls, the page cache's as
// well as the disk's; pages of a mapped file are not counted), and "syscr" and "syscw" (the
// calls), each per save or open. "rchar_range" is the largest minus the smallest rchar of the
// opens of one run: 0 when every open reads the same. "median_ms" and "fastest_ms" are the
// median and the least time of the run's steps, beside the benchmark's time, their mean.
//
// The folders: DZ_BENCH_DISK_DIR (default /tmp) must lie on ext4 and DZ_BENCH_TMPFS_DIR (default
// /dev/shm) on tmpfs; each benchmark makes a folder of its own inside and removes it when done.
// A project takes 500 MiB there; a save takes as much again while its new takes lie beside the
// old ones, and the benchmarks of opened projects keep the project saved by the other process
// beside its copy: 1.5 GiB at most.
//
// This program's operator new (project_bench.cpp) counts the heap: a few atomic additions per
// allocation, nothing per byte. A save here allocates under a thousand times and an open under
// five hundred, while each moves 500 MiB: the counting costs some microseconds of steps of a
// tenth of a second and more, far below the noise, and the same in any two builds compared.
#include <fcntl.h>
#include <linux/magic.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "doc/buffer_pool.h"
#include "project/project_file.h"
#include "project_bench_util.h"

namespace {

using dz::project_bench::io_between;
using dz::project_bench::IoCount;
using dz::project_bench::ProjectWindow;
using dz::project_bench::read_io_count;

constexpr int kTakes = 10;
constexpr std::size_t kFrames = 6'553'600;  // 50 MiB of stereo 32-bit floats
constexpr std::uint64_t kTakeBytes = 2 * kFrames * sizeof(float);
constexpr std::uint64_t kProjectBytes = kTakes * kTakeBytes;
constexpr std::uint64_t kBudget = std::uint64_t{1} << 34;

// What each timed step of a run (a save or an open) took and read and wrote: counters per step,
// and the median and the fastest of the steps' times ("median_ms", "fastest_ms"). A step that
// another process slowed down moves the mean of its run, the benchmark's time, and hardly its
// median. The reading of /proc/self/io lies outside a step's own time.
class StepRecord {
public:
    explicit StepRecord(benchmark::State& state) { times_.reserve(static_cast<std::size_t>(state.max_iterations)); }

    void begin() {
        before_ = read_io_count();
        started_ = std::chrono::steady_clock::now();
    }
    void end() {
        times_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count());
        const auto after = read_io_count();
        if (!before_ || !after) {
            io_known_ = false;
            return;
        }
        const IoCount step = io_between(*before_, *after);
        sum_.rchar += step.rchar;
        sum_.syscr += step.syscr;
        sum_.wchar += step.wchar;
        sum_.syscw += step.syscw;
        least_rchar_ = std::min(least_rchar_, step.rchar);
        most_rchar_ = std::max(most_rchar_, step.rchar);
    }

    void report(benchmark::State& state, bool writes) const {
        if (times_.empty()) return;
        std::vector<double> sorted = times_;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        state.counters["median_ms"] = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        state.counters["fastest_ms"] = sorted.front();
        if (!io_known_) return;
        const auto per_step = benchmark::Counter::kAvgIterations;
        state.counters["rchar"] = benchmark::Counter(static_cast<double>(sum_.rchar), per_step);
        state.counters["syscr"] = benchmark::Counter(static_cast<double>(sum_.syscr), per_step);
        if (writes) {
            state.counters["wchar"] = benchmark::Counter(static_cast<double>(sum_.wchar), per_step);
            state.counters["syscw"] = benchmark::Counter(static_cast<double>(sum_.syscw), per_step);
        } else {
            state.counters["rchar_range"] = static_cast<double>(most_rchar_ - least_rchar_);
        }
    }

private:
    std::vector<double> times_;
    std::optional<IoCount> before_;
    std::chrono::steady_clock::time_point started_;
    IoCount sum_;
    std::int64_t least_rchar_ = std::numeric_limits<std::int64_t>::max();
    std::int64_t most_rchar_ = 0;
    bool io_known_ = true;
};

// --- The folders ---

enum class Place { Ext4, Tmpfs };

// Removes the folder `path` and everything in it, its files from several threads: a file system
// that discards the blocks of every file it frees (ext4 mounted with "discard") waits for the disk
// on each, and serves several such waits at once.
void remove_folder(const std::string& path) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->symlink_status(ec).type() == fs::file_type::regular) files.push_back(it->path());
    }
    std::atomic<std::size_t> next{0};
    const auto remove_some = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) ::unlink(files[i].c_str());
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < 16 && files.size() > 16 * static_cast<std::size_t>(t); ++t) threads.emplace_back(remove_some);
    remove_some();
    for (std::thread& thread : threads) thread.join();
    fs::remove_all(path, ec);
}

// Writes back what the file system of `path` holds to write (syncfs), so that a timed step after
// it pays for its own writing alone.
void write_back(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

// A new folder for one benchmark on the file system `place` names, removed with this object.
// Empty, with the reason in `refusal`, when the folder lies elsewhere or has less room than
// `projects` projects of `project_bytes` take, and one more for a save's new takes beside the old
// ones.
struct BenchFolder {
    std::string path;
    std::string refusal;

    BenchFolder(Place place, int projects, std::uint64_t project_bytes = kProjectBytes) {
        const char* given = std::getenv(place == Place::Ext4 ? "DZ_BENCH_DISK_DIR" : "DZ_BENCH_TMPFS_DIR");
        const std::string parent = given && *given ? given : (place == Place::Ext4 ? "/tmp" : "/dev/shm");
        struct statfs kind {};
        struct statvfs room {};
        if (::statfs(parent.c_str(), &kind) != 0 || ::statvfs(parent.c_str(), &room) != 0) {
            refusal = parent + " cannot be examined";
            return;
        }
        const auto wanted = static_cast<decltype(kind.f_type)>(place == Place::Ext4 ? EXT4_SUPER_MAGIC : TMPFS_MAGIC);
        if (kind.f_type != wanted) {
            refusal = parent + (place == Place::Ext4 ? " is not on ext4: set DZ_BENCH_DISK_DIR to a folder on ext4"
                                                     : " is not on tmpfs: set DZ_BENCH_TMPFS_DIR to a folder on tmpfs");
            return;
        }
        const std::uint64_t needed = (static_cast<std::uint64_t>(projects) + 1) * project_bytes + (64 << 20);
        if (static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize < needed) {
            refusal = parent + " has less than " + std::to_string(needed >> 20) + " MiB free";
            return;
        }
        std::string pattern = parent + "/dz-project-cost-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            refusal = "cannot make a folder in " + parent;
            return;
        }
        path = pattern;
    }
    ~BenchFolder() {
        if (!path.empty()) remove_folder(path);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    // The project file of the project `n` of the folder.
    std::string project(int n = 0) const { return path + "/Song " + std::to_string(n) + "/Song.dezoruv"; }
};

// --- The project ---

// What a save of an opened project is given: its takes in ascending number, the current one
// among them.
dz::ProjectWrite write_of(const std::string& path, const dz::LoadedProject& loaded) {
    dz::ProjectWrite write;
    write.path = path;
    write.takes.emplace_back(loaded.current, &loaded.doc);
    for (const auto& [number, doc] : loaded.takes) write.takes.emplace_back(number, &doc);
    std::sort(write.takes.begin(), write.takes.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    write.shared_markers = loaded.shared_markers;
    write.settings = loaded.settings;
    write.current = loaded.current;
    write.take_counter = loaded.take_counter;
    return write;
}

// Saves the project at `path` from another process, as an earlier session of the program did:
// nothing this process knows of files it wrote or read is told about it. The child builds its
// own takes and ends without freeing them (nothing of the parent's locks is needed there). It is
// waited for here, before any reading of /proc/self/io that brackets a timed step, since a child
// waited for adds its reading and writing to its parent's. Called before the parent's heap grows:
// a fork marks every page of the parent copy-on-write, and whatever the parent writes into them
// afterwards faults on each page.
bool save_from_another_process(const std::string& path) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        auto* window = new ProjectWindow(path, kTakes, kFrames);
        ::_exit(dz::write_project_files(window->write) ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Project 0 of `folder` saved by another process, for a benchmark of a project this process has
// neither written nor read. False, with the benchmark skipped and why, where it cannot be.
bool saved_by_another_process(benchmark::State& state, const BenchFolder& folder) {
    if (folder.path.empty()) {
        state.SkipWithError(folder.refusal.c_str());
        return false;
    }
    if (!save_from_another_process(folder.project(0))) {
        state.SkipWithError("The other process could not save the project");
        return false;
    }
    return true;
}

// Makes the project folder of `to` a new copy of that of `from`: new files with the same bytes,
// which this process has neither written nor read through the program's own writer and reader,
// as a project of an earlier session, or one copied from another disk, is. The copy is made in
// the kernel (no byte passes through this process), outside the timing.
bool copy_project(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    const fs::path source = fs::path(from).parent_path();
    const fs::path target = fs::path(to).parent_path();
    std::error_code ec;
    fs::remove_all(target, ec);
    if (ec) return false;
    fs::copy(source, target, fs::copy_options::recursive, ec);
    return !ec && fs::exists(to, ec);
}

// --- Benchmarks ---

void BM_SaveOverEarlierSave(benchmark::State& state, Place place) {
    dz::buffer_pool::release_all();
    const BenchFolder folder(place, 1);
    if (folder.path.empty()) {
        state.SkipWithError(folder.refusal.c_str());
        return;
    }
    ProjectWindow window(folder.project(), kTakes, kFrames);
    if (dz::Status saved = dz::write_project_files(window.write); !saved) {
        state.SkipWithError(saved.error().c_str());
        return;
    }
    StepRecord steps(state);
    for (auto _ : state) {
        steps.begin();
        dz::Status saved = dz::write_project_files(window.write);
        steps.end();
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            break;
        }
    }
    steps.report(state, true);
    state.SetBytesProcessed(state.iterations() * kProjectBytes);
}
BENCHMARK_CAPTURE(BM_SaveOverEarlierSave, ext4, Place::Ext4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SaveOverEarlierSave, tmpfs, Place::Tmpfs)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();

void BM_SaveOverOpenedProject(benchmark::State& state, Place place) {
    dz::buffer_pool::release_all();
    const BenchFolder folder(place, 2);
    if (!saved_by_another_process(state, folder)) return;
    const std::string saved_elsewhere = folder.project(0);
    const std::string path = folder.project(1);
    StepRecord steps(state);
    for (auto _ : state) {
        state.PauseTiming();
        dz::buffer_pool::release_all();
        if (!copy_project(saved_elsewhere, path)) {
            state.SkipWithError("The project could not be copied");
            break;
        }
        auto loaded = dz::open_project_files(path, kBudget);
        if (!loaded) {
            state.SkipWithError(loaded.error().c_str());
            break;
        }
        const dz::ProjectWrite write = write_of(path, *loaded);
        steps.begin();
        state.ResumeTiming();
        dz::Status saved = dz::write_project_files(write);
        state.PauseTiming();
        steps.end();
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            break;
        }
        loaded = dz::fail("dropped");  // freed outside the timing
        state.ResumeTiming();
    }
    steps.report(state, true);
    state.SetBytesProcessed(state.iterations() * kProjectBytes);
}
BENCHMARK_CAPTURE(BM_SaveOverOpenedProject, tmpfs, Place::Tmpfs)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8)
    ->UseRealTime();

// Keeps what the process frees in its heap while it lives, for the benchmark that builds it:
// buffers up to 32 MiB (a take's channel is 25 MiB) come from the heap, and a heap that shrinks
// is not given back. On a virtual machine that takes back the memory its guest frees, an open
// into memory given back costs two to five times what one into memory the process holds does,
// and varies with how much was taken back: that would drown what reading the takes costs. The
// allocator's defaults come back afterwards.
struct KeptHeap {
    KeptHeap() {
        ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
        ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    ~KeptHeap() {
        ::mallopt(M_MMAP_THRESHOLD, 128 << 10);
        ::mallopt(M_TRIM_THRESHOLD, 128 << 10);
    }
    KeptHeap(const KeptHeap&) = delete;
    KeptHeap& operator=(const KeptHeap&) = delete;
};

void BM_OpenProjectFiles(benchmark::State& state, Place place) {
    dz::buffer_pool::release_all();
    const BenchFolder folder(place, 2);
    if (!saved_by_another_process(state, folder)) return;
    const std::string saved_elsewhere = folder.project(0);
    const std::string path = folder.project(1);
    const KeptHeap heap;
    // Opens before the timed ones, so that every timed one finds the heap as large as it needs
    // and laid out as the opens leave it (after one alone, the next two still grow it).
    for (int warm_up = 0; warm_up < 3; ++warm_up) {
        if (!dz::open_project_files(saved_elsewhere, kBudget)) {
            state.SkipWithError("The project saved by the other process could not be opened");
            return;
        }
    }
    StepRecord steps(state);
    for (auto _ : state) {
        state.PauseTiming();
        // Every open reads a new copy, whose takes this process has never written nor read.
        if (!copy_project(saved_elsewhere, path)) {
            state.SkipWithError("The project could not be copied");
            break;
        }
        dz::buffer_pool::release_all();  // every open starts with the bin of buffers empty
        steps.begin();
        state.ResumeTiming();
        auto loaded = dz::open_project_files(path, kBudget);
        state.PauseTiming();
        steps.end();
        if (!loaded) {
            state.SkipWithError(loaded.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(loaded);
        loaded = dz::fail("dropped");  // freed outside the timing
        state.ResumeTiming();
    }
    steps.report(state, false);
    state.SetBytesProcessed(state.iterations() * kProjectBytes);
}
BENCHMARK_CAPTURE(BM_OpenProjectFiles, ext4, Place::Ext4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8)
    ->UseRealTime();

// --- Many small takes ---

constexpr int kManyTakes = 10'000;
constexpr std::size_t kSmallTakeFrames = 4'800;  // 0.1 s
constexpr std::uint64_t kManyTakesBytes = kManyTakes * 2 * kSmallTakeFrames * sizeof(float);

// Saves the window's project once each step, timed, after `prepare(step)` and after the file
// system of `folder` wrote back what was left to write, both outside the timing.
void time_saves(benchmark::State& state, const BenchFolder& folder, const dz::ProjectWrite& write,
                const std::function<void(int)>& prepare) {
    StepRecord steps(state);
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare(step++);
        write_back(folder.path);
        steps.begin();
        state.ResumeTiming();
        dz::Status saved = dz::write_project_files(write);
        state.PauseTiming();
        steps.end();
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            break;
        }
        state.ResumeTiming();
    }
    steps.report(state, true);
    state.SetBytesProcessed(state.iterations() * kManyTakesBytes);
}

void BM_FirstSaveOfManyTakes(benchmark::State& state, Place place) {
    dz::buffer_pool::release_all();
    const BenchFolder folder(place, 2, kManyTakesBytes);
    if (folder.path.empty()) {
        state.SkipWithError(folder.refusal.c_str());
        return;
    }
    ProjectWindow window(folder.project(0), kManyTakes, kSmallTakeFrames);
    // Every save is the first of its project: the one before goes.
    time_saves(state, folder, window.write, [&](int step) {
        if (step > 0) remove_folder(std::filesystem::path(folder.project(step - 1)).parent_path());
        window.write.path = folder.project(step);
    });
}
BENCHMARK_CAPTURE(BM_FirstSaveOfManyTakes, ext4, Place::Ext4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FirstSaveOfManyTakes, tmpfs, Place::Tmpfs)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

void BM_SaveOverItselfManyTakes(benchmark::State& state, Place place) {
    dz::buffer_pool::release_all();
    const BenchFolder folder(place, 1, kManyTakesBytes);
    if (folder.path.empty()) {
        state.SkipWithError(folder.refusal.c_str());
        return;
    }
    ProjectWindow window(folder.project(), kManyTakes, kSmallTakeFrames);
    if (dz::Status saved = dz::write_project_files(window.write); !saved) {
        state.SkipWithError(saved.error().c_str());
        return;
    }
    time_saves(state, folder, window.write, [](int) {});
}
BENCHMARK_CAPTURE(BM_SaveOverItselfManyTakes, ext4, Place::Ext4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SaveOverItselfManyTakes, tmpfs, Place::Tmpfs)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace
