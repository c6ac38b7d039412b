// The real program on a virtual display (run under xvfb-run) saves its project (Package project,
// Shift+Ctrl+S) while another window, this process, starts to read the project between the save's
// writes and its switch and reads on for two seconds. Meanwhile the window keeps drawing and
// answering: no stretch of its work between two waits for events is longer than a frame's (the
// stretches are noted by busy_stretch_preload.c), its own save's frame ends as soon as its files
// are written, and the save switches as soon as the other window lets go.
// Usage: save_wait_check <dezoruv> <busy_stretch_preload.so>; status 0 when it passed.
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "doc/doc.h"
#include "project/project_file.h"

namespace {

namespace fs = std::filesystem;

// Takes enough that the save makes their files over a few milliseconds, between this process's
// first look and the moment the save lets go of the project to write them.
constexpr int kTakes = 300;
constexpr long long kHoldNs = 2'000'000'000;
// What a frame of the waiting window may take, on a quiet machine and on a loaded one.
constexpr long long kFrameNs = 50'000'000;
constexpr long long kLoadedFrameNs = 500'000'000;

long long now_ns() {
    struct timespec at {};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return static_cast<long long>(at.tv_sec) * 1'000'000'000LL + at.tv_nsec;
}

// A project of kTakes takes, each titled after the project file, so the window's title names it.
bool write_project(const fs::path& path) {
    std::vector<dz::Doc> docs(kTakes);
    dz::ProjectWrite w;
    w.path = path.string();
    for (int i = 0; i < kTakes; ++i) {
        docs[i].title = path.stem().string();
        docs[i].channels = {dz::Channel(std::vector<float>(4800, 0.25f))};
        w.takes.emplace_back(static_cast<std::uint32_t>(i + 1), &docs[i]);
    }
    w.current = 1;
    w.take_counter = kTakes;
    const dz::Status status = dz::write_project_files(w);
    if (!status) std::fprintf(stderr, "could not write the project: %s\n", status.error().c_str());
    return static_cast<bool>(status);
}

ino_t inode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

bool holds_temporaries(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        if (entry.path().filename().string().ends_with(".tmp")) return true;
    }
    return false;
}

// The other window: once the save has made its first file, it takes the project's lock shared (the
// save holds it exclusive until it lets go to write, so the lock comes at that moment), reads for
// kHoldNs and lets go.
struct Reader {
    fs::path project;
    ino_t project_file = 0;
    std::atomic<long long> from{0};
    std::atomic<long long> until{0};
    std::atomic<bool> late{false};  // the save had switched before the lock came: the run proves nothing
    std::atomic<bool> failed{false};

    void run() {
        const dz::UniqueFd watch(inotify_init1(IN_CLOEXEC));
        const dz::UniqueFd folder(::open(project.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!watch || !folder ||
            inotify_add_watch(watch.get(), (project.parent_path() / "Audio Files").c_str(), IN_CREATE) < 0) {
            failed = true;
            return;
        }
        alignas(inotify_event) char events[4096];
        if (::read(watch.get(), events, sizeof events) <= 0 || ::flock(folder.get(), LOCK_SH) != 0) {
            failed = true;
            return;
        }
        from = now_ns();
        late = inode_of(project) != project_file;
        std::this_thread::sleep_for(std::chrono::nanoseconds(kHoldNs));
        until = now_ns();
        ::flock(folder.get(), LOCK_UN);
    }
};

struct Stretch {
    long long start = 0;
    long long end = 0;
};

std::vector<Stretch> read_stretches(const fs::path& file) {
    std::vector<Stretch> stretches;
    std::ifstream in(file);
    Stretch each;
    while (in >> each.start >> each.end) stretches.push_back(each);
    return stretches;
}

}  // namespace

// After our own declarations: Xlib's macros (Status, None, Bool) would clash with them.
#include "../../ui/screenshot/program_check.h"

namespace {

enum class Outcome { Passed, Failed, Late };

Outcome run(Display* display, const char* program, const char* preload, const fs::path& folder,
            const fs::path& project) {
    const fs::path busy = folder / "busy.txt";
    fs::remove(busy);
    const fs::path log = folder / "stderr.txt";
    ::setenv("LD_PRELOAD", preload, 1);
    ::setenv("DZ_BUSY_FILE", busy.c_str(), 1);
    const pid_t pid = dz_shot::start_program(program, project, folder, log);
    ::unsetenv("LD_PRELOAD");
    if (pid <= 0) return Outcome::Failed;
    Outcome outcome = Outcome::Failed;
    const auto window = dz_shot::wait_for_window(display, pid);
    if (!window) {
        std::fprintf(stderr, "FAIL: %s\n", dz_shot::no_window_text(pid));
    } else if (dz_shot::wait_until_ready(display, *window, project)) {
        Reader reader{project, inode_of(project)};
        std::thread reading([&] { reader.run(); });
        const std::string id = std::to_string(*window);
        (void)std::system(("xdotool windowfocus --sync " + id + " mousemove --window " + id + " 300 200").c_str());
        (void)std::system("xdotool key --delay 60 shift+ctrl+s");
        // While the other window reads, the window answers.
        dz_shot::wait_until([&] { return reader.from != 0 || reader.failed; }, dz_shot::kPatience, 10);
        const bool answered = reader.from != 0 && !reader.late && dz_shot::answers_a_key(display, *window);
        reading.join();
        long long done = 0;
        dz_shot::wait_until(
            [&] {
                done = now_ns();
                return inode_of(project) != reader.project_file && !holds_temporaries(project.parent_path());
            },
            dz_shot::kPatience, 5);
        const std::vector<Stretch> stretches = read_stretches(busy);
        // The save's own frame is the one at work when the reader took the lock; every later frame
        // until the switch waited for nothing.
        long long own_frame_after = 0;
        long long longest = 0;
        int frames = 0;
        for (const Stretch& stretch : stretches) {
            if (stretch.start <= reader.from && stretch.end > reader.from) {
                own_frame_after = stretch.end - reader.from;
            } else if (stretch.start > reader.from && stretch.start < done) {
                ++frames;
                longest = std::max(longest, stretch.end - stretch.start);
            }
        }
        const bool switched = inode_of(project) != reader.project_file && !holds_temporaries(project.parent_path());
        std::printf("the other window read from the save's writes for %.2f s; the save's own frame went on %.1f ms "
                    "after; %d frames of 5 ms or more until the switch, the longest %.1f ms; switched %.1f ms after "
                    "the other let go\n",
                    static_cast<double>(reader.until - reader.from) / 1e9, static_cast<double>(own_frame_after) / 1e6,
                    frames, static_cast<double>(longest) / 1e6, static_cast<double>(done - reader.until) / 1e6);
        if (reader.failed) {
            std::fprintf(stderr, "FAIL: could not watch or read the project\n");
        } else if (reader.late) {
            outcome = Outcome::Late;
        } else if (!answered) {
            std::fprintf(stderr, "FAIL: while the other window read, the window did not answer a key\n");
        } else if (own_frame_after > kHoldNs / 4) {
            std::fprintf(stderr, "FAIL: the save's frame waited for the other window (%.1f ms)\n",
                         static_cast<double>(own_frame_after) / 1e6);
        } else if (longest > kLoadedFrameNs) {
            std::fprintf(stderr, "FAIL: a frame took %.1f ms while the save waited\n",
                         static_cast<double>(longest) / 1e6);
        } else if (!switched || done - reader.until > kHoldNs / 2) {
            std::fprintf(stderr, "FAIL: the save did not switch once the other window let go\n");
        } else {
            if (longest > kFrameNs) std::printf("(a loaded machine: a frame took more than 50 ms)\n");
            outcome = Outcome::Passed;
        }
    }
    if (!dz_shot::stopped_cleanly(pid)) outcome = Outcome::Failed;
    if (outcome == Outcome::Failed) dz_shot::print_program_log(log);
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: save_wait_check <dezoruv> <busy_stretch_preload.so>\n");
        return 2;
    }
    const std::optional<fs::path> session = dz_shot::session_folder("dz-save-wait");
    if (!session) return 2;
    int result = 1;
    if (Display* display = XOpenDisplay(nullptr)) {
        // On a machine so loaded that the save switched before this process could take the lock, the
        // run proves nothing: it is tried again, on a project of its own.
        Outcome outcome = Outcome::Late;
        // The project lies in memory where it can: what is measured is the window, not the disk.
        const fs::path memory = "/dev/shm";
        std::error_code ec;
        const fs::path projects = fs::is_directory(memory) ? *session / "projects" : *session;
        if (projects != *session) {
            const fs::path made = memory / session->filename();
            fs::create_directories(made, ec);
            fs::create_directory_symlink(made, projects, ec);
        }
        for (int attempt = 0; attempt < 3 && outcome == Outcome::Late; ++attempt) {
            const std::string stem = "Held " + std::to_string(attempt + 1);
            const fs::path project = projects / stem / (stem + ".dezoruv");
            outcome = write_project(project) ? run(display, argv[1], argv[2], *session, project) : Outcome::Failed;
        }
        if (outcome == Outcome::Late) {
            std::fprintf(stderr, "FAIL: three times the save switched before the other window could read\n");
        }
        result = outcome == Outcome::Passed ? 0 : 1;
        XCloseDisplay(display);
    } else {
        std::fprintf(stderr, "FAIL: no display (run under xvfb-run)\n");
    }
    std::error_code ec;
    fs::remove_all(fs::path("/dev/shm") / session->filename(), ec);
    fs::remove_all(*session);
    return result;
}
