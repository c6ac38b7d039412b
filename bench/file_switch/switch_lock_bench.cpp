// What the lock of a project's folder costs a save and an open, when no other window holds it: the
// folder opened anew for the lock (a lock belongs to one opening of it), taken and let go.
//
// - BM_OpenTakesTheLock/<place>: what an open adds: the folder held, its lock made and taken shared,
//   then let go.
// - BM_SaveTakesTheLock/<place>: what a save adds: the lock made and taken exclusive for the settle,
//   let go while the files are written, and taken exclusive again for the switch.
//
// <place> 1 is a folder beside this program (the build folder, on a disk), 0 one on the memory disk
// (/dev/shm). Neither flushes anything: a lock writes nothing.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "base/held_folder.h"
#include "file_switch/switch_lock.h"

namespace {

namespace fs = std::filesystem;

// A new empty folder for one run, removed with it.
class LockFolder {
public:
    explicit LockFolder(bool on_disk) {
        std::error_code ec;
        const fs::path parent = on_disk ? fs::read_symlink("/proc/self/exe", ec).parent_path() : fs::path("/dev/shm");
        std::string pattern = (parent / "dz-lock-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~LockFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void BM_OpenTakesTheLock(benchmark::State& state) {
    const LockFolder folder(state.range(0) != 0);
    for (auto _ : state) {
        auto held = dz::hold_folder(folder.path());
        auto lock = held ? dz::SwitchLock::of(*held, dz::LockPurpose::Open) : dz::fail("no folder");
        if (!lock || !lock->acquire(dz::LockMode::Shared)) {
            state.SkipWithError("the lock could not be taken");
            return;
        }
        lock->release();
    }
}
BENCHMARK(BM_OpenTakesTheLock)->ArgName("disk")->Arg(1)->Arg(0);

void BM_SaveTakesTheLock(benchmark::State& state) {
    const LockFolder folder(state.range(0) != 0);
    auto held = dz::hold_folder(folder.path());
    if (!held) {
        state.SkipWithError("no folder");
        return;
    }
    for (auto _ : state) {
        auto lock = dz::SwitchLock::of(*held, dz::LockPurpose::Save);
        if (!lock || !lock->acquire(dz::LockMode::Exclusive)) {
            state.SkipWithError("the lock could not be taken");
            return;
        }
        lock->release();
        if (!lock->acquire(dz::LockMode::Exclusive)) {
            state.SkipWithError("the lock could not be taken again");
            return;
        }
        lock->release();
    }
}
BENCHMARK(BM_SaveTakesTheLock)->ArgName("disk")->Arg(1)->Arg(0);

}  // namespace
