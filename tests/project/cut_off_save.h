// What the tests of cut-off project saves share: saves whose versions show in every sample, the
// layouts a project file may have (a file, or links), the open as the command does it, and the
// names a save leaves.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/project_file.h"
#include "support/kill_while_saving.h"

namespace dz::cut_off_save {

namespace fs = std::filesystem;

// Every sample of a version's take holds one level, so a mix of two versions shows.
inline float level(int version, int take) {
    return static_cast<float>(version % 4096 + 1) / (4096.0f * static_cast<float>(take));
}

// Where the project file lies. The user opens and saves "S/S.dezoruv" in each; the takes and
// the record of a save lie beside that path, the project file where its links end.
struct Layout {
    const char* name;
    // The symbolic links, made in order: (the link, what it names). A name that starts with "/"
    // is measured from the test's folder and written as an absolute path.
    std::vector<std::pair<std::string, std::string>> links;
    std::string file;  // the project file, below the test's folder
};

inline const Layout kLayouts[] = {
    {"AFile", {}, "S/S.dezoruv"},
    {"ALinkIntoAnotherFolder", {{"S/S.dezoruv", "/Elsewhere/Song.dezoruv"}}, "Elsewhere/Song.dezoruv"},
    {"ARelativeLinkChain",
     {{"S/S.dezoruv", "../Links/Middle.dezoruv"}, {"Links/Middle.dezoruv", "../Elsewhere/Song.dezoruv"}},
     "Elsewhere/Song.dezoruv"},
    {"ALinkInItsOwnFolder", {{"S/S.dezoruv", "Song.dezoruv"}}, "S/Song.dezoruv"},
    {"ALinkIntoASubfolder", {{"S/S.dezoruv", "Sub/Song.dezoruv"}}, "S/Sub/Song.dezoruv"},
};

// Every name below `folder` (links not followed), "/" between its parts, the token of a save's
// kept and temporary files written as "{token}".
inline std::set<std::string> names_below(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string name = entry.path().lexically_relative(folder).generic_string();
        constexpr std::size_t kTokened = 1 + 16 + 4;  // ".{16 hexadecimal digits}.old"
        if ((name.ends_with(".old") || name.ends_with(".tmp")) && name.size() > kTokened &&
            name[name.size() - kTokened] == '.' &&
            name.find_first_not_of("0123456789abcdef", name.size() - kTokened + 1) == name.size() - 4) {
            name.replace(name.size() - kTokened + 1, 16, "{token}");
        }
        names.insert(std::move(name));
    }
    return names;
}

// The folder in a project's folder where a settle sets aside what it takes out of the way.
inline constexpr std::string_view kSetAside = "Recovered after a crash";

// Whether `name`, below a project folder or the folder above it, lies in the folder of what
// settles set aside.
inline bool is_set_aside(const std::string& name) {
    for (const auto& part : fs::path(name)) {
        if (part == kSetAside) return true;
    }
    return false;
}

// `names` without what settles set aside.
inline std::set<std::string> without_set_aside(std::set<std::string> names) {
    std::erase_if(names, [](const std::string& name) { return is_set_aside(name); });
    return names;
}

// What the settles set aside in the project folder `project`: each file by its path below its
// settle's own folder ("Audio Files/Take 1.wav"), with the file's path.
inline std::vector<std::pair<std::string, fs::path>> set_aside_in(const fs::path& project) {
    std::vector<std::pair<std::string, fs::path>> files;
    const fs::path folder = project / kSetAside;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return files;
    for (const auto& settle : fs::directory_iterator(folder)) {
        for (const auto& entry : fs::recursive_directory_iterator(settle.path())) {
            if (entry.is_regular_file()) {
                files.emplace_back(entry.path().lexically_relative(settle.path()).generic_string(), entry.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

inline void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

// Makes the layout's project file (empty: a link names it before the first save) and its links
// below `root`.
inline void make_layout(const fs::path& root, const Layout& layout) {
    fs::create_directories(root / "S");
    fs::create_directories((root / layout.file).parent_path());
    std::ofstream(root / layout.file).flush();
    for (const auto& [link, names] : layout.links) {
        fs::create_directories((root / link).parent_path());
        fs::create_symlink(names.starts_with('/') ? root / names.substr(1) : fs::path(names), root / link);
    }
}

// Opens the project at `path` as the open command does: settles a save cut off there (or finds
// what it left, where nothing may be changed), then reads the project file and its takes.
inline Result<LoadedProject> open_as_the_command_does(const std::string& path) {
    return open_project_files(path, std::uint64_t{1} << 32);
}

// Saves of different shapes: version 1 has two takes of 300 and 200 frames, every later version
// three of 350, 250 and 150, so that a project read as a mix of two versions shows in its
// lengths as well as its levels.
inline std::vector<std::size_t> take_lengths(int version) {
    return version == 1 ? std::vector<std::size_t>{300, 200} : std::vector<std::size_t>{350, 250, 150};
}

// A save of takes 1, 2, ... of `lengths` frames, every sample of take t at level(version, t), with
// `counter` as its take counter.
inline bool save_levels(const std::string& path, int version, const std::vector<std::size_t>& lengths,
                        std::uint32_t counter) {
    std::vector<std::shared_ptr<Doc>> docs;
    ProjectWrite w;
    w.path = path;
    for (std::size_t t = 0; t < lengths.size(); ++t) {
        auto doc = std::make_shared<Doc>();
        doc->sample_rate = 48000;
        doc->depth = Depth::Float32;
        doc->title = "v" + std::to_string(version);
        doc->channels.clear();
        doc->channels.emplace_back(std::vector<float>(lengths[t], level(version, static_cast<int>(t) + 1)));
        w.takes.emplace_back(static_cast<std::uint32_t>(t + 1), doc.get());
        docs.push_back(std::move(doc));
    }
    w.shared_markers = SharedMarkers{48000, {}};
    w.current = 1;
    w.take_counter = counter;
    return write_project_files(w).ok();
}

inline bool save_takes(const std::string& path, int version) {
    const std::vector<std::size_t> lengths = take_lengths(version);
    return save_levels(path, version, lengths, static_cast<std::uint32_t>(lengths.size()));
}

// A save of two takes of `frames` frames each: every version of the same size, as a gain change
// leaves a take; `counter` the take counter, which alone changes the project file between saves of
// one version.
inline bool save_two_takes(const std::string& path, int version, std::size_t frames = 300, std::uint32_t counter = 2) {
    return save_levels(path, version, {frames, frames}, counter);
}

// The version `loaded` holds whole, or -1 for a mix.
inline int whole_version(const LoadedProject& loaded) {
    const int version = loaded.doc.title.size() > 1 ? std::atoi(loaded.doc.title.c_str() + 1) : -1;
    const std::vector<std::size_t> lengths = take_lengths(version);
    if (version < 1 || loaded.takes.size() + 1 != lengths.size()) return -1;
    for (std::size_t t = 0; t < lengths.size(); ++t) {
        const Doc& doc = t == 0 ? loaded.doc : loaded.takes[t - 1].second;
        if (doc.title != loaded.doc.title || doc.length() != lengths[t] || doc.channels.size() != 1) return -1;
        for (float sample : doc.channels[0].samples()) {
            if (sample != level(version, static_cast<int>(t) + 1)) return -1;
        }
    }
    return version;
}

// The token in the name of a save's temporary file ("<name>.<16 hexadecimal digits>.tmp"); empty
// for any other name.
inline std::string token_of_temporary(const std::string& name) {
    constexpr std::size_t kTokened = 1 + 16 + 4;
    if (!name.ends_with(".tmp") || name.size() <= kTokened || name[name.size() - kTokened] != '.') return {};
    return name.substr(name.size() - kTokened + 1, 16);
}

// A project "S/S.dezoruv" below `root` (a plain file) whose save of version 2 over version 1 was
// killed after its durable step `step`, and the save's token, read from the names it left; an empty
// path when the kill missed.
struct CutOff {
    std::string path;
    std::string token;
};

inline CutOff cut_off_after(const fs::path& root, int step) {
    make_layout(root, kLayouts[0]);
    CutOff cut_off{(root / "S/S.dezoruv").string(), {}};
    if (!save_takes(cut_off.path, 1) ||
        !test::kill_at_step([&](int version) { return save_takes(cut_off.path, version); }, 2, step)) {
        return {};
    }
    for (const fs::path& folder : {root / "S", root / "S/Audio Files"}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (std::string token = token_of_temporary(entry.path().filename().string()); !token.empty()) {
                cut_off.token = std::move(token);
            }
        }
    }
    return cut_off;
}

// Moves every entry directly in the project folder `project` and in its "Audio Files" whose name
// `chosen` accepts into `out` (numbered, so that no two names meet there), as a user follows a way
// out that says to move files out of the project's folders.
inline void move_out(const fs::path& project, const std::function<bool(const std::string&)>& chosen,
                     const fs::path& out) {
    int moved = 0;
    for (const fs::path& folder : {project, project / "Audio Files"}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (!chosen(name)) continue;
            fs::create_directories(out);
            fs::rename(entry.path(), out / (std::to_string(++moved) + " " + name));
        }
    }
}

// Follows the way out a refusal names: the records deleted, and every file whose name ends in
// ".<token>.old" for one of `tokens` moved into the folder `into` (made where it is missing).
inline void follow_the_way_out(const fs::path& project, const std::vector<std::string>& tokens, const fs::path& into) {
    for (const fs::path& folder : {project, project / "Audio Files"}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().ends_with(".kept")) fs::remove(entry.path());
        }
    }
    move_out(
        project,
        [&](const std::string& name) {
            return std::any_of(tokens.begin(), tokens.end(),
                               [&](const std::string& token) { return name.ends_with("." + token + ".old"); });
        },
        into);
}

}  // namespace dz::cut_off_save
