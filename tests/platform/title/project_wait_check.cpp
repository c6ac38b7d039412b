// The real program on a virtual display (run under xvfb-run) opens a project that another window
// holds (this process, holding the project's lock as a save of another window does): its window
// shows and keeps drawing without spinning while its title is not the project's, and once the other
// window lets go, the project opens and the title shows its take.
// Usage: project_wait_check <dezoruv>; status 0 when it waited and then opened the project.
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "doc/doc.h"
#include "file_switch/switch_lock.h"
#include "project/project_file.h"

namespace {

namespace fs = std::filesystem;

const std::string kOpened = "Dezoruv \xE2\x80\x93 Held";

bool write_project(const fs::path& path) {
    dz::Doc doc;
    doc.title = "Held";
    doc.channels.emplace_back(std::vector<float>(4800, 0.25f));
    dz::ProjectWrite w;
    w.path = path.string();
    w.takes = {{1, &doc}};
    const dz::Status status = dz::write_project_files(w);
    if (!status) std::fprintf(stderr, "could not write the project: %s\n", status.error().c_str());
    return static_cast<bool>(status);
}

// The CPU time of process `pid` so far, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!stat) return 0;
    char text[4096] = "";
    const std::size_t read = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    text[read] = '\0';
    const char* after_name = std::strrchr(text, ')');
    long user = 0, system = 0;
    if (!after_name || std::sscanf(after_name + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &user,
                                   &system) != 2)
        return 0;
    return user + system;
}

}  // namespace

// After our own declarations: Xlib's macros (Status, None, Bool) would clash with them.
#include "../../ui/screenshot/program_check.h"

namespace {

enum class Outcome { Passed, Failed, LateWindow };

// One run: the lock held from before the program starts, let go once its window has shown another
// title than the project's for a second, then the project's title awaited.
Outcome run(Display* display, const char* program, const fs::path& folder, const fs::path& project,
            dz::SwitchLock& held) {
    if (!held.acquire(dz::LockMode::Exclusive)) {
        std::fprintf(stderr, "FAIL: could not hold the project's lock\n");
        return Outcome::Failed;
    }
    const fs::path log = folder / "stderr.txt";
    const pid_t pid = dz_shot::start_program(program, project, folder, log);
    if (pid <= 0) return Outcome::Failed;
    Outcome outcome = Outcome::Failed;
    bool reaped = false;
    const auto window = dz_shot::wait_for_window(display, pid);
    const auto started = std::chrono::steady_clock::now();
    if (!window) {
        std::fprintf(stderr, "FAIL: %s\n", dz_shot::no_window_text(pid));
    } else {
        // Held a second more: the window keeps its own title and sleeps between its looks...
        const long ticks_before = cpu_ticks(pid);
        dz_shot::sleep_ms(1000);
        const long ticks = cpu_ticks(pid) - ticks_before;
        const std::string waiting = dz_shot::window_title(display, *window);
        // ...and answers.
        const bool drew = dz_shot::answers_a_key(display, *window);
        const bool in_time = std::chrono::steady_clock::now() - started < dz::switch_lock_wait() / 2;
        held.release();
        if (const std::optional<int> ended = dz::test::wait_for_end(pid, std::chrono::milliseconds(0))) {
            std::fprintf(stderr, "FAIL: the program ended with %s while it waited\n",
                         dz::test::ending_text(*ended).c_str());
            reaped = true;
        } else if (waiting.empty() || waiting == kOpened) {
            std::fprintf(stderr, "FAIL: while the project was held the title was \"%s\"\n", waiting.c_str());
        } else if (!drew) {
            std::fprintf(stderr, "FAIL: while the project was held the window did not answer a key\n");
        } else if (ticks > sysconf(_SC_CLK_TCK) / 2) {
            std::fprintf(stderr, "FAIL: waiting, the program used %ld ticks of a core in one second\n", ticks);
        } else {
            std::string title;
            dz_shot::wait_until([&] { return (title = dz_shot::window_title(display, *window)) == kOpened; },
                                dz_shot::kPatience, 100);
            if (title == kOpened) {
                std::printf("PASS: the window waited (title \"%s\", %ld ticks in a second), then opened the project\n",
                            waiting.c_str(), ticks);
                outcome = Outcome::Passed;
            } else if (!in_time) {
                outcome = Outcome::LateWindow;  // the wait passed before this process could look
            } else {
                std::fprintf(stderr, "FAIL: once let go, the title stayed \"%s\"\n", title.c_str());
            }
        }
    }
    if (!reaped) {
        if (!dz_shot::stopped_cleanly(pid)) outcome = Outcome::Failed;
    }
    if (outcome == Outcome::Failed) dz_shot::print_program_log(log);
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: project_wait_check <dezoruv>\n");
        return 2;
    }
    const std::optional<fs::path> session = dz_shot::session_folder("dz-project-wait");
    if (!session) return 2;
    const fs::path& folder = *session;

    const fs::path project = folder / "Held/Held.dezoruv";
    int result = 2;
    const bool written = write_project(project);
    auto held_folder = dz::hold_folder(project.parent_path());
    auto held = held_folder ? dz::SwitchLock::of(*held_folder, dz::LockPurpose::Save) : dz::fail("no folder");
    if (written && held) {
        if (Display* display = XOpenDisplay(nullptr)) {
            result = 1;
            // On a machine so loaded that the window shows only after the wait has passed, the run
            // proves nothing: it is tried again.
            Outcome outcome = Outcome::LateWindow;
            for (int attempt = 0; attempt < 3 && outcome == Outcome::LateWindow; ++attempt) {
                outcome = run(display, argv[1], folder, project, *held);
            }
            if (outcome == Outcome::LateWindow) {
                std::fprintf(stderr, "FAIL: three times the window did not open the project once let go, and "
                                     "showed only after the wait had passed\n");
            }
            result = outcome == Outcome::Passed ? 0 : 1;
            XCloseDisplay(display);
        } else {
            std::fprintf(stderr, "FAIL: no display (run under xvfb-run)\n");
            result = 1;
        }
    }
    fs::remove_all(folder);
    return result;
}
