// Reading a running program's window back through X11, for the checks that run the real
// program on a virtual display: find the top-level window of a process, copy its pixels, and
// write them as a PPM picture. Include after the program's own headers: Xlib defines macros
// (Status, None, Bool) that would clash with them.
#pragma once
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dz::screenshot {

struct Rgb8 {
    int r = 0, g = 0, b = 0;
};

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    Rgb8 at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// The viewable top-level window of process `pid` with the largest area, if any.
inline std::optional<Window> find_window(Display* display, pid_t pid) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom == None) return std::nullopt;
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> best;
    long best_area = 0;
    for (unsigned i = 0; i < count; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) != Success || !data)
            continue;
        const bool ours = format == 32 && items == 1 && static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid;
        XFree(data);
        XWindowAttributes attributes;
        if (ours && XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
            const long area = static_cast<long>(attributes.width) * attributes.height;
            if (area > best_area) {
                best_area = area;
                best = children[i];
            }
        }
    }
    if (children) XFree(children);
    return best;
}

inline int mask_shift(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

inline std::optional<Picture> capture(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Picture out;
    out.width = attributes.width;
    out.height = attributes.height;
    out.rgb.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
    const int rs = mask_shift(image->red_mask), gs = mask_shift(image->green_mask), bs = mask_shift(image->blue_mask);
    std::size_t i = 0;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x, i += 3) {
            const unsigned long p = XGetPixel(image, x, y);
            out.rgb[i] = static_cast<std::uint8_t>((p & image->red_mask) >> rs);
            out.rgb[i + 1] = static_cast<std::uint8_t>((p & image->green_mask) >> gs);
            out.rgb[i + 2] = static_cast<std::uint8_t>((p & image->blue_mask) >> bs);
        }
    XDestroyImage(image);
    return out;
}

inline void write_ppm(const Picture& picture, const char* path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << picture.width << ' ' << picture.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
}

// Starts `program` on `argument` with HOME and XDG_CONFIG_HOME in fresh folders under `folder`
// (so the default dark theme) and the dummy audio driver, then reads its window every 300 ms
// until `check` accepts a picture or 40 s pass. Writes the last picture to `out_path` when
// given; on failure prints why and the program's standard error. Returns the exit status of
// the check: 0 when a picture was accepted.
inline int check_program_window(const char* program, const std::filesystem::path& argument,
                                const std::filesystem::path& folder, const std::function<bool(const Picture&)>& check,
                                const char* out_path) {
    namespace fs = std::filesystem;
    fs::create_directories(folder / "home");
    fs::create_directories(folder / "config");
    const fs::path log = folder / "stderr.txt";
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 2;
    }
    if (pid == 0) {
        setenv("HOME", (folder / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) dup2(fd, 2);
        execl(program, program, argument.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }

    int status = 1;
    bool ended = false;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display (run under xvfb-run)\n");
    } else {
        std::optional<Window> window;
        std::optional<Picture> last;
        bool accepted = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!accepted && std::chrono::steady_clock::now() < deadline) {
            int child_status = 0;
            if (waitpid(pid, &child_status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            if (!window) window = find_window(display, pid);
            if (window) {
                // A few frames: the first may come before the sample is drawn.
                if (auto picture = capture(display, *window)) {
                    accepted = check(*picture);
                    last = std::move(picture);
                }
            }
            if (!accepted) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        if (last && out_path) write_ppm(*last, out_path);
        if (ended) std::fprintf(stderr, "the program ended before the check\n");
        else if (!window) std::fprintf(stderr, "no window appeared\n");
        else if (!last) std::fprintf(stderr, "the window could not be read\n");
        else if (accepted) status = 0;
        XCloseDisplay(display);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (status != 0) {
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line)) std::fprintf(stderr, "program: %s\n", line.c_str());
    }
    return status;
}

}  // namespace dz::screenshot
