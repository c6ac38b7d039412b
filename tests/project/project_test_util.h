// Helpers of the project tests: a private temporary folder, files, documents and project texts.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "doc/doc.h"
#include "project/project_file.h"
#include "support/temp_folder.h"

namespace dz::project_test {

class TempDir {
public:
    std::string str() const { return folder_.path().string(); }
    std::string operator/(const std::string& name) const { return (folder_.path() / name).string(); }

private:
    test::TempFolder folder_{"dz-project"};
};

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const std::string& path, std::string_view text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The bytes this process has read so far, by the system's count ("rchar" in /proc/self/io).
inline std::uint64_t bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

// The names directly in `folder`, sorted.
inline std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A document with `channels` channels of `frames` samples; sample i of channel c is
// (c + 1) * (i % 64) / 256, exact in 16-bit and float files.
inline std::shared_ptr<Doc> audio_doc(std::size_t channels, std::size_t frames,
                                      std::uint32_t rate = 48000) {
    auto doc = std::make_shared<Doc>();
    doc->sample_rate = rate;
    doc->channels.clear();
    for (std::size_t c = 0; c < channels; ++c) {
        std::vector<float> s(frames);
        for (std::size_t i = 0; i < frames; ++i)
            s[i] = static_cast<float>(c + 1) * static_cast<float>(i % 64) / 256.0f;
        doc->channels.emplace_back(std::move(s));
    }
    return doc;
}

inline std::vector<std::vector<float>> samples_of(const Doc& doc) {
    std::vector<std::vector<float>> out;
    for (std::size_t c = 0; c < doc.channel_count(); ++c) {
        auto s = doc.samples(c);
        out.emplace_back(s.begin(), s.end());
    }
    return out;
}

inline Marker marker(std::uint64_t pos, std::optional<std::uint64_t> end = std::nullopt,
                     std::string name = {}) {
    Marker m;
    m.pos = pos;
    m.end = end;
    m.name = std::move(name);
    return m;
}

// Replaces the first occurrence of `from` in `text` (which must hold it).
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Writes `doc` as the one take of the project at `path`, then rewrites the project file so that
// takes 1 to `times` all name that take's WAV. False when the save fails.
inline bool write_one_take_named(const std::string& path, const Doc& doc, std::uint32_t times) {
    ProjectWrite w;
    w.path = path;
    w.takes = {{1, &doc}};
    if (!write_project_files(w)) return false;
    ProjectV2 project = project_record(w);
    for (std::uint32_t no = 2; no <= times; ++no) {
        TakeEntry again = project.takes.front();
        again.no = no;
        project.takes.push_back(std::move(again));
    }
    project.take_count = times;
    write_text(path, project_json(project));
    return true;
}

}  // namespace dz::project_test
