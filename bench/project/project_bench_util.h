// What the project benchmarks share: the takes and projects they save, and the reading and
// writing this process did, from /proc/self/io.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/content_digest.h"
#include "doc/doc.h"
#include "project/project_file.h"

namespace dz::project_bench {

// A new folder on the memory disk (or in /tmp where there is none), named after `prefix`.
inline std::string memory_folder(const std::string& prefix) {
    const std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/" + prefix + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "<size> <checksum>", as a record names a file's content.
inline std::string content_words(std::string_view bytes) {
    ContentSummer summer;
    summer.add(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    const FileContent content = summer.result();
    return std::to_string(content.size) + " " + content.digest.text();
}

// What a refusal's message says always opens the project: every record (a name ending in ".kept")
// in the project's folders deleted, and every file whose name ends in ".<token>.old" moved into
// the folder of what settles set aside.
inline void take_the_way_out(const std::filesystem::path& project, std::string_view token) {
    namespace fs = std::filesystem;
    const std::string kept_ending = "." + std::string(token) + ".old";
    const fs::path aside = project / "Recovered after a crash";
    std::vector<fs::path> records;
    std::vector<fs::path> kept;
    for (auto it = fs::recursive_directory_iterator(project); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == aside) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string name = it->path().filename().string();
        if (name.ends_with(".kept")) records.push_back(it->path());
        if (name.ends_with(kept_ending)) kept.push_back(it->path());
    }
    for (const fs::path& record : records) fs::remove(record);
    fs::create_directories(aside);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        fs::rename(kept[i], aside / (std::to_string(i) + " " + kept[i].filename().string()));
    }
}

// A save of a project of one short take at `path`; what it set aside goes into `report`.
inline bool save_one_take(const std::string& path, SettleReport* report = nullptr) {
    Doc doc;
    doc.sample_rate = 48000;
    doc.channels.clear();
    doc.channels.emplace_back(std::vector<float>(4800, 0.25f));
    ProjectWrite write;
    write.path = path;
    write.takes = {{1, &doc}};
    return write_project_files(write, report).ok();
}

inline Marker marker(std::uint64_t pos, std::optional<std::uint64_t> end, const char* name) {
    Marker m;
    m.pos = pos;
    m.end = end;
    m.name = name;
    return m;
}

// A stereo take of `frames` frames at 48 kHz, 32-bit float, whose samples differ by take, channel
// and frame, with a marker and a region.
inline std::unique_ptr<Doc> make_take(int take, std::size_t frames) {
    auto doc = std::make_unique<Doc>();
    doc->sample_rate = 48000;
    doc->depth = Depth::Float32;
    doc->channels.clear();
    for (int c = 0; c < 2; ++c) {
        std::vector<float> samples(frames);
        const std::size_t step = static_cast<std::size_t>(take) + 3;
        std::size_t phase = static_cast<std::size_t>(c) * 7;
        for (float& sample : samples) {
            sample = static_cast<float>(phase) / 1000.0f - 1.0f;
            phase = (phase + step) % 2001;
        }
        doc->channels.emplace_back(std::move(samples));
    }
    doc->markers = {marker(1000, std::nullopt, "a"), marker(5000, 90000, "r")};
    return doc;
}

// The window's project of `takes` takes of `frames` frames each, and what a save of it is given.
struct ProjectWindow {
    std::vector<std::unique_ptr<Doc>> docs;
    ProjectWrite write;

    ProjectWindow(const std::string& path, int takes, std::size_t frames) {
        for (int t = 0; t < takes; ++t) {
            docs.push_back(make_take(t, frames));
            write.takes.emplace_back(static_cast<std::uint32_t>(t + 1), docs.back().get());
        }
        write.path = path;
        write.current = 1;
        write.take_counter = static_cast<std::uint32_t>(takes);
        write.shared_markers = SharedMarkers{48000, {marker(1000, std::nullopt, "a")}};
    }
};

// What the process read and wrote: "rchar" and "wchar" (bytes through read and write calls, the
// page cache's as well as the disk's; pages of a mapped file are not counted), "syscr" and "syscw"
// (the calls), for the whole process (every thread, and children already waited for).
struct IoCount {
    std::int64_t rchar = 0;
    std::int64_t syscr = 0;
    std::int64_t wchar = 0;
    std::int64_t syscw = 0;
    std::int64_t text_bytes = 0;  // what reading /proc/self/io itself read
};

inline std::int64_t io_field(const char* text, const char* key) {
    const char* at = std::strstr(text, key);
    return at ? std::strtoll(at + std::strlen(key), nullptr, 10) : -1;
}

// The counts now. No allocation, so a heap counted around it is left alone.
inline std::optional<IoCount> read_io_count() {
    const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[1024];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    text[got] = '\0';
    IoCount count;
    count.rchar = io_field(text, "rchar:");
    count.syscr = io_field(text, "syscr:");
    count.wchar = io_field(text, "wchar:");
    count.syscw = io_field(text, "syscw:");
    count.text_bytes = got;
    if (count.rchar < 0 || count.syscr < 0 || count.wchar < 0 || count.syscw < 0) return std::nullopt;
    return count;
}

// What happened between two readings, without the first reading's own read call (its bytes are
// counted once it returns; the second's are not yet in what it reads).
inline IoCount io_between(const IoCount& before, const IoCount& after) {
    return {after.rchar - before.rchar - before.text_bytes, after.syscr - before.syscr - 1,
            after.wchar - before.wchar, after.syscw - before.syscw, 0};
}

}  // namespace dz::project_bench
