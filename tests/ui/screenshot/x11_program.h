// Shared by the checks of the real program on a virtual display: a stereo WAV to load, the
// program's window found by its process id, and its pixels read back through X11.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "app/view_colors.h"

// After our headers: Xlib defines macros (Status, None, Bool) that would clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace dz_shot {

namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr int kFrames = 2 * kRate;

inline void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

inline void put_u16(std::ofstream& out, std::uint16_t v) {
    const char b[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    out.write(b, 2);
}
inline void put_u32(std::ofstream& out, std::uint32_t v) {
    put_u16(out, static_cast<std::uint16_t>(v & 0xffff));
    put_u16(out, static_cast<std::uint16_t>(v >> 16));
}

// The header of a 16-bit stereo PCM WAV of `frames` frames at `rate`; the samples follow it.
inline void put_stereo_wav_header(std::ofstream& out, std::uint32_t frames, std::uint32_t rate = kRate) {
    const std::uint32_t data_bytes = frames * 2 * 2;
    out.write("RIFF", 4);
    put_u32(out, 36 + data_bytes);
    out.write("WAVEfmt ", 8);
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, 2);
    put_u32(out, rate);
    put_u32(out, rate * 4);
    put_u16(out, 4);
    put_u16(out, 16);
    out.write("data", 4);
    put_u32(out, data_bytes);
}

// Two seconds of 16-bit stereo at 44.1 kHz: a loud 1 kHz tone left, a quiet 2 kHz tone right
// (several periods a column, so each column is one solid bar).
inline bool write_stereo_wav(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    put_stereo_wav_header(out, kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(0.9 * 32767.0 * std::sin(2.0 * M_PI * 1000.0 * t)))));
        put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(0.3 * 32767.0 * std::sin(2.0 * M_PI * 2000.0 * t)))));
    }
    return static_cast<bool>(out);
}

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
                               &data) == Success &&
            data) {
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
    }
    if (children) XFree(children);
    return best;
}

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    dz::Color32 at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2], 255};
    }
};

inline int shift_of(unsigned long mask) {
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
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    const int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask), bs = shift_of(image->blue_mask);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            const std::size_t i = (static_cast<std::size_t>(y) * out.width + static_cast<std::size_t>(x)) * 3;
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


}  // namespace dz_shot
