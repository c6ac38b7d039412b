// The real program on a virtual display (run under xvfb-run) opens a project whose take has a
// title of 16 MiB: the program stays up and its window shows the title's start, cut at a
// character boundary where the project is read.
// Usage: long_title_check <dezoruv>; status 0 when the window shows the cut title and the
// program still runs.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "doc/doc.h"
#include "project/project_file.h"

namespace {

namespace fs = std::filesystem;

const std::string kTitleStart = "Dezoruv \xE2\x80\x93 x";
const std::string kTwoByteCharacter = "\xC3\xA9";

// "x" and then two-byte characters up to 16 MiB: the size limit falls inside a character.
std::string long_title() {
    std::string title = "x";
    title.reserve(std::size_t{16} << 20);
    while (title.size() + kTwoByteCharacter.size() <= (std::size_t{16} << 20)) title += kTwoByteCharacter;
    return title;
}

bool write_project(const fs::path& path) {
    dz::Doc doc;
    doc.title = long_title();
    dz::ProjectWrite w;
    w.path = path.string();
    w.takes = {{1, &doc}};
    const dz::Status status = dz::write_project_files(w);
    if (!status) std::fprintf(stderr, "could not write the project: %s\n", status.error().c_str());
    return static_cast<bool>(status);
}

}  // namespace

#include "../../support/program_exit.h"
// After our own declarations: Xlib's macros (Status, None, Bool) would clash with them.
#include "../../ui/screenshot/program_check.h"

namespace {

// The window's _NET_WM_NAME, or nothing.
std::optional<std::string> window_name(Display* display, Window window) {
    const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, 1L << 22, False, utf8, &type, &format, &items, &after, &data) !=
            Success ||
        !data)
        return std::nullopt;
    std::string text(reinterpret_cast<const char*>(data), items);
    XFree(data);
    return text;
}

int check(Display* display, pid_t pid) {
    std::optional<Window> window;
    std::optional<std::string> name;
    // The project is read after the window shows: wait for its title (a minute at most).
    for (int i = 0; i < 300; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "FAIL: the program ended with %s before it showed the title\n",
                         dz::test::ending_text(status).c_str());
            return 1;
        }
        if (!window) window = dz_shot::find_window(display, pid);
        if (window) name = window_name(display, *window);
        if (name && name->starts_with(kTitleStart)) break;
        dz_shot::sleep_ms(200);
    }
    if (!window) {
        std::fprintf(stderr, "FAIL: no window appeared\n");
        return 1;
    }
    if (!name || !name->starts_with(kTitleStart)) {
        std::fprintf(stderr, "FAIL: the window title is \"%s\"\n", name ? name->substr(0, 80).c_str() : "(none)");
        return 1;
    }
    // "Dezoruv – ", then the title as read: the "x" and whole two-byte characters up to the limit.
    std::string title = "x";
    while (title.size() + kTwoByteCharacter.size() <= dz::kMaxTitleBytes) title += kTwoByteCharacter;
    const std::string expected = "Dezoruv \xE2\x80\x93 " + title;
    if (*name != expected) {
        std::fprintf(stderr, "FAIL: the window title has %zu bytes, expected %zu ending with whole characters\n",
                     name->size(), expected.size());
        return 1;
    }
    // Still up a while later, its window still there.
    dz_shot::sleep_ms(2000);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
        std::fprintf(stderr, "FAIL: the program ended with %s after it showed the title\n",
                     dz::test::ending_text(status).c_str());
        return 1;
    }
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, *window, &attributes) || attributes.map_state != IsViewable) {
        std::fprintf(stderr, "FAIL: the window is gone\n");
        return 1;
    }
    std::printf("PASS: title of %zu bytes shown, the program runs\n", name->size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: long_title_check <dezoruv>\n");
        return 2;
    }
    // The link's peer file carries the title: its runtime folder is kept in this one.
    const std::optional<fs::path> session = dz_shot::session_folder("dz-long-title");
    if (!session) return 2;
    const fs::path& folder = *session;

    const fs::path project = folder / "Long/Long.dezoruv";
    int result = 2;
    if (write_project(project)) {
        const fs::path log = folder / "stderr.txt";
        const pid_t pid = dz_shot::start_program(argv[1], project, folder, log);
        if (pid > 0) {
            if (Display* display = XOpenDisplay(nullptr)) {
                result = check(display, pid);
                XCloseDisplay(display);
            } else {
                std::fprintf(stderr, "FAIL: no display (run under xvfb-run)\n");
                result = 1;
            }
            if (!dz_shot::stopped_cleanly(pid)) result = 1;
            if (result != 0) dz_shot::print_program_log(log);
        }
    }
    fs::remove_all(folder);
    return result;
}
