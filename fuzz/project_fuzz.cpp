// Fuzz target: read_project on arbitrary project file bytes, in a project folder that holds one
// small take WAV (so entries naming "Audio Files/Take 1.wav" reach the decoder) and a file
// outside it. Whatever the bytes, the read gives a project or an error text; a project read
// from the folder form keeps its invariants (every take's channels of one length, sorted
// loops, distinct take numbers, a counter at least as high as every number) and its record
// writes back to a text that reads again.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "io/wav_writer.h"
#include "project/project_file.h"

namespace {

// A private folder, removed at exit. Plain storage: it must outlive every static destructor
// because the exit handler reads it.
char g_folder[64] = "/tmp/dz-project-fuzz-XXXXXX";

void remove_folder() {
    const std::string root(g_folder);
    std::remove((root + "/P/Audio Files/Take 1.wav").c_str());
    ::rmdir((root + "/P/Audio Files").c_str());
    ::rmdir((root + "/P").c_str());
    std::remove((root + "/outside.wav").c_str());
    ::rmdir(g_folder);
}

const std::string& project_path() {
    static const std::string path = [] {
        if (!::mkdtemp(g_folder)) std::abort();
        std::atexit(remove_folder);
        const std::string root(g_folder);
        ::mkdir((root + "/P").c_str(), 0700);
        ::mkdir((root + "/P/Audio Files").c_str(), 0700);
        std::vector<std::vector<float>> channels = {std::vector<float>(64, 0.25f),
                                                    std::vector<float>(64, -0.5f)};
        if (!dz::write_wav(root + "/P/Audio Files/Take 1.wav", 8000, channels,
                           dz::WavFormat::int16()))
            std::abort();
        if (!dz::write_wav(root + "/outside.wav", 8000, channels, dz::WavFormat::float32()))
            std::abort();
        return root + "/P/P.dezoruv";
    }();
    return path;
}

bool well_formed(const dz::Doc& doc) {
    const std::uint64_t length = doc.length();
    for (const auto& channel : doc.channels)
        if (channel.size() != length) return false;
    return std::is_sorted(doc.loops.begin(), doc.loops.end()) && doc.revision != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto loaded = dz::read_project(project_path(), bytes);
    if (!loaded) {
        if (loaded.error().empty()) __builtin_trap();
        return 0;
    }
    const dz::LoadedProject& project = *loaded;
    if (!well_formed(project.doc)) __builtin_trap();
    std::set<std::uint32_t> numbers;
    for (const auto& [number, doc] : project.takes) {
        if (!well_formed(doc)) __builtin_trap();
        if (number == project.current || !numbers.insert(number).second) __builtin_trap();
        if (number > project.take_counter) __builtin_trap();
    }
    if (project.folder_project && project.current > project.take_counter) __builtin_trap();

    // What was read renders to a text that reads again.
    dz::ProjectWrite write;
    write.takes.emplace_back(project.current, &project.doc);
    for (const auto& [number, doc] : project.takes) write.takes.emplace_back(number, &doc);
    write.shared_markers = project.shared_markers;
    write.settings = project.settings;
    write.current = project.current;
    write.take_counter = project.take_counter;
    if (!dz::parse_project_v2(dz::project_json(dz::project_record(write)))) __builtin_trap();
    return 0;
}
