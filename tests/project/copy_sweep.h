// The world the copy sweep (project_copy_sweep_test.cpp) draws its copies from, and the rule it
// judges their opens by.
//
// A world is a project "S/S.dezoruv" saved for real one or more times, its folder read after every
// durable step of the saves it watches (the moments a kill can leave), with every version the saves
// wrote. A copy of the folder is a short list of (name, content) ids into the world's pool, so that
// hundreds of thousands of copies cost little memory. The rule says, from a copy's files alone and by
// their content, which versions are whole, which files under a save's names hold neither of that
// file's versions ("in doubt"), and which version the record of a cut-off save must bring. The way
// out of a refusal is read from its text and followed word for word.
//
// Index of this file:
// [SECTION] Folders and copies
// [SECTION] Worlds: saves read at every durable step
// [SECTION] The rule: which version a record must bring
// [SECTION] The way out of a refusal
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/replace_file.h"
#include "cut_off_save.h"
#include "project/project_file.h"

namespace dz::copy_sweep {

namespace fs = std::filesystem;

//-------------------------------------------------------------------------------------------------
// [SECTION] Folders and copies
//-------------------------------------------------------------------------------------------------

// What a folder holds: each regular file below it by its path ("/" between the parts), with its
// bytes (a file of holes reads as zeros).
using Files = std::map<std::string, std::string>;

inline constexpr std::string_view kAudio = "Audio Files/";
inline constexpr std::string_view kProjectFile = "S.dezoruv";
// A second project file beside S.dezoruv sharing its "Audio Files", as a file manager's copy makes it.
inline constexpr std::string_view kDuplicate = "A copy.dezoruv";
// Where an open moves what it takes out of the way; what lies below it is no save's file.
inline constexpr std::string_view kRecovered = "Recovered after a crash";

inline std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Files files_below(const fs::path& folder) {
    Files files;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file(ec)) {
            files[entry.path().lexically_relative(folder).generic_string()] = read_bytes(entry.path());
        }
    }
    return files;
}

// A file's content in a copy: its bytes, or (`holes`) a file of holes alone as long as they are,
// as a torn write or a tool that reserves a file's room leaves it.
struct Content {
    std::string bytes;
    bool holes = false;
};

using Id = std::uint32_t;

// Every name and every content a world's copies use, each held once.
class Pool {
public:
    Id name(const std::string& name) { return intern(names_, name_ids_, name); }
    Id content(const std::string& bytes, bool holes = false) {
        const auto [at, fresh] = content_ids_.emplace(std::make_pair(bytes, holes), static_cast<Id>(contents_.size()));
        if (fresh) contents_.push_back({bytes, holes});
        return at->second;
    }
    const std::string& name_of(Id id) const { return names_[id]; }
    const Content& content_of(Id id) const { return contents_[id]; }
    std::optional<Id> find_content(const std::string& bytes, bool holes = false) const {
        const auto found = content_ids_.find(std::make_pair(bytes, holes));
        return found == content_ids_.end() ? std::nullopt : std::optional<Id>(found->second);
    }
    std::optional<Id> find_name(const std::string& name) const {
        const auto found = name_ids_.find(name);
        return found == name_ids_.end() ? std::nullopt : std::optional<Id>(found->second);
    }

private:
    static Id intern(std::vector<std::string>& all, std::map<std::string, Id>& ids, const std::string& value) {
        const auto [at, fresh] = ids.emplace(value, static_cast<Id>(all.size()));
        if (fresh) all.push_back(value);
        return at->second;
    }
    std::vector<std::string> names_;
    std::map<std::string, Id> name_ids_;
    std::vector<Content> contents_;
    std::map<std::pair<std::string, bool>, Id> content_ids_;
};

// A copy of the project folder: (name, content) of each regular file, each name once.
using Copy = std::vector<std::pair<Id, Id>>;

inline std::optional<Id> content_at(const Copy& copy, Id name) {
    for (const auto& [each, content] : copy) {
        if (each == name) return content;
    }
    return std::nullopt;
}

// Puts `content` under `name` (none: leaves the name out).
inline void put(Copy& copy, Id name, std::optional<Id> content) {
    const auto at = std::find_if(copy.begin(), copy.end(), [&](const auto& entry) { return entry.first == name; });
    if (at != copy.end()) copy.erase(at);
    if (content) copy.emplace_back(name, *content);
}

//-------------------------------------------------------------------------------------------------
// [SECTION] Worlds: saves read at every durable step
//-------------------------------------------------------------------------------------------------

// A save's content: each take's length and level, and the take counter.
struct Version {
    std::vector<std::pair<std::size_t, float>> takes;
    std::uint32_t counter = 1;
    bool operator==(const Version&) const = default;
};

// Saves `version` as the project file `path`, its takes numbered from `first_take`; the error is the
// save's.
inline Status write_version(const std::string& path, const Version& version, std::uint32_t first_take = 1) {
    std::vector<std::shared_ptr<Doc>> docs;
    ProjectWrite w;
    w.path = path;
    for (std::size_t t = 0; t < version.takes.size(); ++t) {
        auto doc = std::make_shared<Doc>();
        doc->sample_rate = 48000;
        doc->depth = Depth::Float32;
        doc->title = "take";
        doc->channels.clear();
        doc->channels.emplace_back(std::vector<float>(version.takes[t].first, version.takes[t].second));
        w.takes.emplace_back(first_take + static_cast<std::uint32_t>(t), doc.get());
        docs.push_back(std::move(doc));
    }
    w.shared_markers = SharedMarkers{48000, {}};
    w.current = first_take;
    w.take_counter = version.counter;
    return write_project_files(w);
}

inline bool save_version(const std::string& path, const Version& version) { return write_version(path, version).ok(); }

// Whether `loaded` is `version`, every sample of every take.
inline bool holds(const LoadedProject& loaded, const Version& version) {
    if (loaded.takes.size() + 1 != version.takes.size() || loaded.take_counter != version.counter) return false;
    for (std::size_t t = 0; t < version.takes.size(); ++t) {
        const Doc& doc = t == 0 ? loaded.doc : loaded.takes[t - 1].second;
        if (doc.length() != version.takes[t].first || doc.channels.size() != 1) return false;
        for (float sample : doc.channels[0].samples()) {
            if (sample != version.takes[t].second) return false;
        }
    }
    return true;
}

// A version's files as its save wrote them: the project file's content, and each take's by its name.
struct VersionFiles {
    Id project = 0;
    std::map<Id, Id> takes;
};

// One save of a world, from `old_version` (none: a first save, with no project file before it) to
// `new_version`, read at moments first_moment..last_moment (before it, after each durable step, after
// it). `records` are the contents its record had.
struct Save {
    std::optional<std::size_t> old_version;
    std::size_t new_version = 0;
    std::string token;
    std::set<Id> records;
    std::size_t first_moment = 0;
    std::size_t last_moment = 0;
};

struct World {
    std::string name;
    std::vector<Version> versions;
    std::vector<VersionFiles> files;
    std::vector<Save> saves;  // in order; the last is the one a crash cut off
    std::vector<Copy> moments;
    Pool pool;
    std::set<Id> version_contents;  // every content a version's file has

    const Save& cut_off() const { return saves.back(); }
    Id name_id(std::string_view name) { return pool.name(std::string(name)); }
    // The save whose record has `content`, if any.
    std::optional<std::size_t> save_of_record(Id content) const {
        for (std::size_t s = 0; s < saves.size(); ++s) {
            if (saves[s].records.contains(content)) return s;
        }
        return std::nullopt;
    }
    // The text `name` is sorted by: each save's token written as its number, so that the order of
    // names, and with it what a fixed seed picks, is the same in every run.
    std::string sort_key(Id name) const {
        std::string key = pool.name_of(name);
        for (std::size_t s = 0; s < saves.size(); ++s) {
            if (const std::size_t at = key.find(saves[s].token); at != std::string::npos && !saves[s].token.empty()) {
                key.replace(at, saves[s].token.size(), "{save " + std::to_string(s) + "}");
            }
        }
        return key;
    }
    // Whether `bytes` are those of a version's file.
    bool is_version_file(const std::string& bytes) const {
        const std::optional<Id> content = pool.find_content(bytes);
        return content && version_contents.contains(*content);
    }
    Files files_of(const Copy& copy) const {
        Files files;
        for (const auto& [name, content] : copy) {
            const Content& held = pool.content_of(content);
            files[pool.name_of(name)] = held.holes ? std::string(held.bytes.size(), '\0') : held.bytes;
        }
        return files;
    }
};

inline Copy copy_of(World& world, const Files& files) {
    Copy copy;
    for (const auto& [name, bytes] : files) copy.emplace_back(world.pool.name(name), world.pool.content(bytes));
    return copy;
}

// Writes `copy` as the folder `folder` (with its "Audio Files", always there): every file anew, so
// that each has another identity than the one the save gave it, as a real copy does.
inline void write_copy(const fs::path& folder, const World& world, const Copy& copy) {
    fs::create_directories(folder / "Audio Files");
    for (const auto& [name, content] : copy) {
        const fs::path path = folder / world.pool.name_of(name);
        const Content& held = world.pool.content_of(content);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) continue;
        if (held.holes) {
            (void)::ftruncate(fd, static_cast<off_t>(held.bytes.size()));
        } else {
            for (std::size_t done = 0; done < held.bytes.size();) {
                const ssize_t n = ::write(fd, held.bytes.data() + done, held.bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
        }
        ::close(fd);
    }
}

// Saves `versions` in order as "S.dezoruv" in `folder`, reading the folder before the first save it
// watches and after every durable step of each: the first version is saved unwatched, the project
// the later saves go over, or, with `from_nothing`, it is a first save into an empty folder, watched
// too. Empty (no saves) when a save fails.
inline World build_world(std::string name, std::vector<Version> versions, bool from_nothing, const fs::path& folder) {
    World world;
    world.name = std::move(name);
    world.versions = std::move(versions);
    world.files.resize(world.versions.size());
    fs::create_directories(folder);
    const std::string path = (folder / kProjectFile).string();
    const auto read_version = [&](std::size_t v) {
        VersionFiles& files = world.files[v];
        for (const auto& [file, bytes] : files_below(folder)) {
            const Id content = world.pool.content(bytes);
            if (file == kProjectFile) {
                files.project = content;
            } else if (file.starts_with(kAudio) && file.ends_with(".wav")) {
                files.takes[world.pool.name(file)] = content;
            } else {
                continue;
            }
            world.version_contents.insert(content);
        }
    };
    std::size_t first = 0;
    if (!from_nothing) {
        if (!save_version(path, world.versions[0])) return {};
        read_version(0);
        first = 1;
    }
    world.moments.push_back(copy_of(world, files_below(folder)));
    for (std::size_t v = first; v < world.versions.size(); ++v) {
        Save save;
        if (v > 0) save.old_version = v - 1;
        save.new_version = v;
        save.first_moment = world.moments.size() - 1;
        set_durable_step_observer(
            [&](DurableStep, const fs::path&) { world.moments.push_back(copy_of(world, files_below(folder))); });
        const bool saved = save_version(path, world.versions[v]);
        set_durable_step_observer({});
        if (!saved) return {};
        world.moments.push_back(copy_of(world, files_below(folder)));
        save.last_moment = world.moments.size() - 1;
        read_version(v);
        for (std::size_t m = save.first_moment; m <= save.last_moment; ++m) {
            for (const auto& [file, content] : world.moments[m]) {
                const std::string& named = world.pool.name_of(file);
                if (std::string token = cut_off_save::token_of_temporary(named); !token.empty()) save.token = token;
                if (named.ends_with(".kept")) save.records.insert(content);
            }
        }
        world.saves.push_back(std::move(save));
    }
    return world;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] The rule: which version a record must bring
//-------------------------------------------------------------------------------------------------

// What an open of a copy must give, by the rule. Without a record it opens as its files stand (or
// refuses for kept files without their record); with records of two saves, any whole version or a
// refusal passes; with the record of one save, the version the rule chooses.
struct Expectation {
    std::vector<std::size_t> saves;  // the saves whose records the copy holds, and their tokens
    std::vector<std::string> tokens;
    // With one record: the versions the rule lets the open bring, and whether a refusal passes. Two
    // versions only where a file that both versions share lies under another of its save's names (a
    // take the save did not change, under its temporary name): the content proves either reading.
    std::set<std::size_t> versions;
    bool refusal = false;
    // Files under the save's names that hold neither of their file's versions (a take from the save
    // before, a torn file): where one is, a refusal passes too.
    std::set<std::string> in_doubt;
    // Entries kept aside ("<name>.<token>.old") whose save's record is not in the copy: the open
    // must refuse.
    bool orphans = false;

    bool by_rule() const { return saves.size() == 1; }
};

// The name of the file `name` a save with `token` gives it while it runs.
inline std::string temporary_name(const std::string& name, const std::string& token) { return name + "." + token + ".tmp"; }
inline std::string kept_name(const std::string& name, const std::string& token) { return name + "." + token + ".old"; }

inline Expectation expect(const World& world, const Copy& copy) {
    Expectation result;
    std::set<std::size_t> saves;
    for (const auto& [name, content] : copy) {
        if (!world.pool.name_of(name).ends_with(".kept")) continue;
        if (const auto save = world.save_of_record(content)) saves.insert(*save);
    }
    for (const std::size_t s : saves) {
        result.saves.push_back(s);
        result.tokens.push_back(world.saves[s].token);
    }
    for (const auto& [name, content] : copy) {
        const std::string& named = world.pool.name_of(name);
        constexpr std::size_t kTokened = 1 + 16 + 4;
        if (!named.ends_with(".old") || named.size() <= kTokened) continue;
        const std::string token = named.substr(named.size() - kTokened + 1, 16);
        if (std::find(result.tokens.begin(), result.tokens.end(), token) == result.tokens.end()) result.orphans = true;
    }
    if (!result.by_rule()) return result;
    const Save& save = world.saves[*saves.begin()];
    const VersionFiles& fresh = world.files[save.new_version];
    const VersionFiles* old = save.old_version ? &world.files[*save.old_version] : nullptr;
    const auto at = [&](const std::string& name) -> std::optional<Id> {
        const std::optional<Id> id = world.pool.find_name(name);
        return id ? content_at(copy, *id) : std::nullopt;
    };
    const auto is = [&](const std::string& name, Id content) {
        const std::optional<Id> held = at(name);
        return held && *held == content;
    };
    // A file under one of the save's names is in doubt when it holds something, and neither of its
    // file's versions (`old_content` kNoContent where the old version has no such file).
    constexpr Id kNoContent = ~Id{0};
    const auto judge_doubt = [&](const std::string& name, Id old_content, Id new_content) {
        const std::optional<Id> held = at(name);
        if (!held || world.pool.content_of(*held).bytes.empty()) return;
        if (*held != old_content && *held != new_content) result.in_doubt.insert(name);
    };
    const std::string project(kProjectFile);
    const std::string project_temporary = temporary_name(project, save.token);
    judge_doubt(project, old ? old->project : kNoContent, fresh.project);
    judge_doubt(project_temporary, old ? old->project : kNoContent, fresh.project);
    for (const auto& [take, content] : fresh.takes) {
        const std::string& named = world.pool.name_of(take);
        const auto found = old ? old->takes.find(take) : fresh.takes.end();
        const Id old_take = old && found != old->takes.end() ? found->second : kNoContent;
        judge_doubt(named, old_take, content);
        judge_doubt(temporary_name(named, save.token), old_take, content);
        if (old_take != kNoContent) judge_doubt(kept_name(named, save.token), old_take, content);
    }

    // The version the rule chooses, none for a refusal. New whole: the new project file in place or
    // under its temporary name, and every new take under its own name or its temporary one. Old
    // whole: the old project file in place, and every take the save replaced, by its old bytes, under
    // its own name or the one it was kept under; a first save has no old version ("no project file"
    // is none). `loose`: a file both versions share proves either under any of its save's names.
    const auto choose = [&](bool loose) -> std::optional<std::size_t> {
        bool new_whole = is(project, fresh.project) || is(project_temporary, fresh.project);
        bool old_whole = old && (is(project, old->project) ||
                                 (loose && old->project == fresh.project && is(project_temporary, old->project)));
        for (const auto& [take, content] : fresh.takes) {
            const std::string& named = world.pool.name_of(take);
            const std::string temporary = temporary_name(named, save.token);
            const std::string kept = kept_name(named, save.token);
            const auto found = old ? old->takes.find(take) : fresh.takes.end();
            const bool shared = old && found != old->takes.end() && found->second == content;
            new_whole = new_whole && (is(named, content) || is(temporary, content) || (loose && shared && is(kept, content)));
            if (!old || found == old->takes.end()) continue;  // made where nothing was: no file of the old version
            old_whole = old_whole && (is(named, found->second) || is(kept, found->second) ||
                                      (loose && shared && is(temporary, found->second)));
        }
        // The record's own project file decides; a duplicate with the same bytes only where it is gone.
        std::optional<Id> deciding = at(project);
        if (!deciding) deciding = at(std::string(kDuplicate));
        const bool old_first = old && deciding == old->project && deciding != fresh.project;
        const std::optional<std::size_t> old_version = old_whole ? save.old_version : std::nullopt;
        const std::optional<std::size_t> new_version = new_whole ? std::optional(save.new_version) : std::nullopt;
        return old_first ? (old_version ? old_version : new_version) : (new_version ? new_version : old_version);
    };
    for (const bool loose : {false, true}) {
        if (const std::optional<std::size_t> version = choose(loose)) {
            result.versions.insert(*version);
        } else {
            result.refusal = true;
        }
    }
    result.refusal = result.refusal || !result.in_doubt.empty() || result.orphans;
    return result;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] The way out of a refusal
//-------------------------------------------------------------------------------------------------

// What a refusal's text says brings the project back: the records ("*.kept") it names deleted, and
// every file whose name ends in ".<token>.old" for the tokens it names moved into the folder it
// quotes; and every rename "<path>" to "<name>" it names.
struct WayOut {
    std::string text;
    std::vector<std::string> tokens;
    std::optional<fs::path> into;
    std::vector<std::pair<fs::path, fs::path>> renames;
};

inline WayOut way_out_of(const std::string& message) {
    WayOut way;
    way.text = message;
    constexpr std::string_view kEnds = "whose name ends in ";
    for (std::size_t at = message.find(kEnds); at != std::string::npos; at = message.find(kEnds, at + 1)) {
        std::size_t word = at + kEnds.size();
        while (message.compare(word, 2, "\".") == 0 && word + 23 <= message.size()) {
            const std::string token = message.substr(word + 2, 16);
            if (token.find_first_not_of("0123456789abcdef") != std::string::npos ||
                message.compare(word + 18, 5, ".old\"") != 0) {
                break;
            }
            way.tokens.push_back(token);
            word += 23;
            if (message.compare(word, 2, ", ") == 0) {
                word += 2;
            } else if (message.compare(word, 4, " or ") == 0) {
                word += 4;
            } else {
                break;
            }
        }
        for (const std::string_view into : {std::string_view(" is moved into the folder \""),
                                            std::string_view(" into the folder \"")}) {
            if (message.compare(word, into.size(), into) != 0) continue;
            const std::size_t end = message.find('"', word + into.size());
            if (end != std::string::npos) way.into = message.substr(word + into.size(), end - word - into.size());
            break;
        }
    }
    constexpr std::string_view kRename = "rename \"";
    for (std::size_t at = message.find(kRename); at != std::string::npos; at = message.find(kRename, at + 1)) {
        const std::size_t from_end = message.find("\" to \"", at + kRename.size());
        if (from_end == std::string::npos) break;
        const std::size_t to_end = message.find('"', from_end + 6);
        if (to_end == std::string::npos) break;
        const fs::path from = message.substr(at + kRename.size(), from_end - at - kRename.size());
        way.renames.emplace_back(from, from.parent_path() / message.substr(from_end + 6, to_end - from_end - 6));
    }
    return way;
}

// Whether `text` names `path` whole (not as the start of a longer name).
inline bool names_path(const std::string& text, const std::string& path) {
    for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + 1)) {
        const std::size_t end = at + path.size();
        if (end == text.size() || std::string_view(" \",;:)").find(text[end]) != std::string_view::npos) return true;
    }
    return false;
}

// Follows `way` word for word in the project folder `project`: the records it names by their paths
// (in the project folder and its "Audio Files") are deleted, and the kept files it names go into the
// folder it quotes (made when missing), a number put before a name that is taken there. Then its
// renames. The folder they went into. A record it does not name stays: the text for kept files
// without their record names none, and a record beside them may still settle.
inline std::optional<fs::path> follow(const fs::path& project, const WayOut& way) {
    std::optional<fs::path> moved_into;
    if (!way.tokens.empty() && way.into) {
        const fs::path& into = *way.into;
        std::vector<fs::path> records;
        std::vector<fs::path> kept;
        for (const fs::path& folder : {project, project / "Audio Files"}) {
            std::error_code ec;
            if (!fs::is_directory(folder, ec)) continue;
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (name.ends_with(".kept")) records.push_back(entry.path());
                if (std::any_of(way.tokens.begin(), way.tokens.end(),
                                [&](const std::string& token) { return name.ends_with("." + token + ".old"); })) {
                    kept.push_back(entry.path());
                }
            }
        }
        // The records a way out names stand right before " deleted and every file whose name ends in",
        // after the "once" that opens it ("... or once R and its copy C are deleted and every file ...").
        std::vector<std::string> clauses;
        constexpr std::string_view kAndKept = " and every file whose name ends in ";
        for (std::size_t at = way.text.find(kAndKept); at != std::string::npos; at = way.text.find(kAndKept, at + 1)) {
            std::size_t start = way.text.rfind("once ", at);
            if (start == std::string::npos) start = way.text.rfind(". ", at);
            start = start == std::string::npos ? 0 : start;
            clauses.push_back(way.text.substr(start, at - start));
        }
        std::vector<fs::path> named;
        for (const fs::path& record : records) {
            if (std::any_of(clauses.begin(), clauses.end(),
                            [&](const std::string& clause) { return names_path(clause + " ", record.string()); })) {
                named.push_back(record);
            }
        }
        for (const fs::path& record : named) {
            std::error_code ec;
            fs::remove(record, ec);
        }
        for (const fs::path& path : kept) {
            std::error_code ec;
            fs::create_directories(into, ec);
            fs::path to = into / path.filename();
            for (int n = 2; fs::exists(fs::symlink_status(to, ec)); ++n) {
                to = into / (std::to_string(n) + " " + path.filename().string());
            }
            fs::rename(path, to, ec);
            moved_into = into;
        }
    }
    for (const auto& [from, to] : way.renames) {
        std::error_code ec;
        fs::rename(from, to, ec);
    }
    return moved_into;
}

}  // namespace dz::copy_sweep
