// The rule an open holds for a project whose save was cut off, proven over every copy a user can
// make of it rather than over the cases one thinks of: the open brings one whole version into
// place (every take and the project file of one save, nothing of the save left), or it refuses and
// changes nothing, and then its way out, followed word for word, opens the project as its files
// stand and removes nothing.
//
// One save runs over an older project, and the project folder is read after each of its durable
// steps: the moments a kill can leave (a kill after a step leaves just what the folder held then).
// From those moments come the copies:
// - a kill, then a copy that leaves out any subset of the save's files (a backup without "*.tmp"
//   or "*.old", a record lost, a take or the project file left behind): every subset, every moment;
// - a copy made while the save ran, the project folder listed at one moment and "Audio Files" at
//   another: every pair of moments;
// - a copy made file by file while the save ran, each file as it stood at one of two moments:
//   random mixes from a fixed seed, for every pair of moments.
// Every copy gives every file another identity, as a real copy does. Three saves: three takes over
// two, the same takes under another project file, and the same project file over other takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cut_off_save.h"
#include "project/project_file.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

// What a folder holds: each regular file below it by its path ("/" between the parts), with its
// bytes. The only folder, "Audio Files", is always there.
using Files = std::map<std::string, std::string>;

constexpr std::string_view kAudio = "Audio Files/";

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Files files_below(const fs::path& folder) {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::error_code ec;
        if (entry.is_regular_file(ec)) {
            files[entry.path().lexically_relative(folder).generic_string()] = read_bytes(entry.path());
        }
    }
    return files;
}

void write_files(const fs::path& folder, const Files& files) {
    fs::create_directories(folder / "Audio Files");
    for (const auto& [name, bytes] : files) {
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

// A save's content: each take's length and level, and the take counter.
struct Version {
    std::vector<std::pair<std::size_t, float>> takes;
    std::uint32_t counter = 1;
};

bool save_version(const std::string& path, const Version& version) {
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
        w.takes.emplace_back(static_cast<std::uint32_t>(t + 1), doc.get());
        docs.push_back(std::move(doc));
    }
    w.shared_markers = SharedMarkers{48000, {}};
    w.current = 1;
    w.take_counter = version.counter;
    return write_project_files(w).ok();
}

bool holds(const LoadedProject& loaded, const Version& version) {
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

struct Shape {
    const char* name;
    Version old_version;
    Version new_version;
};

const Shape kShapes[] = {
    {"three takes over two", {{{300, 0.25f}, {200, 0.125f}}, 2}, {{{350, 0.5f}, {250, 0.375f}, {150, 0.625f}}, 3}},
    {"the same takes, another project file",
     {{{300, 0.25f}, {200, 0.125f}, {100, 0.5f}}, 3},
     {{{300, 0.25f}, {200, 0.125f}, {100, 0.5f}}, 4}},
    {"the same project file, other takes",
     {{{300, 0.25f}, {200, 0.125f}, {100, 0.5f}}, 3},
     {{{300, 0.75f}, {200, 0.625f}, {100, 0.875f}}, 3}},
};

// The save of one shape, read at each of its moments: before it, after each durable step, after it.
struct Saved {
    std::vector<Files> moments;
    std::string token;
    std::string old_project;
    std::string new_project;
    Files old_takes;  // "Audio Files/Take <n>.wav" of each version
    Files new_takes;
};

Saved run_save(const Shape& shape, const fs::path& folder) {
    Saved saved;
    const std::string path = (folder / "S.dezoruv").string();
    EXPECT_TRUE(save_version(path, shape.old_version));
    saved.moments.push_back(files_below(folder));
    set_durable_step_observer(
        [&](DurableStep, const fs::path&) { saved.moments.push_back(files_below(folder)); });
    EXPECT_TRUE(save_version(path, shape.new_version));
    set_durable_step_observer({});
    saved.moments.push_back(files_below(folder));
    const Files& before = saved.moments.front();
    const Files& after = saved.moments.back();
    saved.old_project = before.at("S.dezoruv");
    saved.new_project = after.at("S.dezoruv");
    for (const auto& [name, bytes] : before) {
        if (name.starts_with(kAudio)) saved.old_takes[name] = bytes;
    }
    for (const auto& [name, bytes] : after) {
        if (name.starts_with(kAudio)) saved.new_takes[name] = bytes;
    }
    for (const Files& moment : saved.moments) {
        for (const auto& entry : moment) {
            if (std::string token = cut_off_save::token_of_temporary(entry.first); !token.empty()) {
                saved.token = std::move(token);
            }
        }
    }
    return saved;
}

// What the open of a copy did.
enum class Outcome : std::uint8_t {
    OpenedWhole,
    Refused,              // nothing changed, and the way out opened the project as its files stand
    AsItStands,           // no record in the copy: opened as its files stand, not as one version
    Mix,                  // opened as a mix although the copy held a record
    DataLost,             // changed the folder and then failed
    Left,                 // opened whole, files of the save left in the folder
    NotTheChosenVersion,  // a version was whole and preferred, and the open did not bring it
    WayOutFails,          // refused, and the way out did not open the project or removed a file
    OrphansOpened,        // kept entries without their record, and the open did not refuse
    TemporaryUnnamed,     // a take missing at its name, its save's temporary file beside it, not named
    kCount,
};

const char* const kOutcomeNames[] = {
    "opened whole",
    "refused with nothing changed",
    "opened as its files stand without a record",
    "mix",
    "data lost",
    "opened whole, files of the save left",
    "not the version the rule chooses",
    "refused, the way out does not open it",
    "kept files without their record, not refused",
    "a missing take's temporary file not named",
};

// What the copy should become, as its files prove it: the version the project file in place names
// when that one is whole, else the other when that one is, else a refusal.
enum class Expected : std::uint8_t { Old, New, Refusal, NoRecord };

bool is_record(const std::string& name) { return name.ends_with(".kept"); }

Expected expected_for(const Files& copy, const Saved& saved) {
    const bool record = std::any_of(copy.begin(), copy.end(), [](const auto& entry) { return is_record(entry.first); });
    if (!record) return Expected::NoRecord;
    const auto at = [&](const std::string& name) -> const std::string* {
        const auto found = copy.find(name);
        return found == copy.end() ? nullptr : &found->second;
    };
    const auto is = [&](const std::string& name, const std::string& bytes) {
        const std::string* held = at(name);
        return held && *held == bytes;
    };
    const std::string temporary_suffix = "." + saved.token + ".tmp";
    const std::string kept_suffix = "." + saved.token + ".old";
    bool new_whole = is("S.dezoruv", saved.new_project) || is("S.dezoruv" + temporary_suffix, saved.new_project);
    for (const auto& [name, bytes] : saved.new_takes) {
        new_whole = new_whole && (is(name, bytes) || is(name + temporary_suffix, bytes));
    }
    const bool same_project = saved.old_project == saved.new_project;
    bool old_whole =
        is("S.dezoruv", saved.old_project) || (same_project && is("S.dezoruv" + temporary_suffix, saved.new_project));
    for (const auto& [name, bytes] : saved.old_takes) {
        // The record gives an old take by its kind and size alone: in place it is told apart from the
        // new one only by content that differs.
        const auto renewed = saved.new_takes.find(name);
        const bool told_apart = renewed == saved.new_takes.end() || renewed->second != bytes;
        old_whole = old_whole && (is(name + kept_suffix, bytes) || (told_apart && is(name, bytes)));
    }
    const std::string* in_place = at("S.dezoruv");
    const bool names_new = in_place && *in_place == saved.new_project;
    const bool names_old = in_place && *in_place == saved.old_project;
    if (names_old && !names_new) return old_whole ? Expected::Old : new_whole ? Expected::New : Expected::Refusal;
    return new_whole ? Expected::New : old_whole ? Expected::Old : Expected::Refusal;
}

bool of_the_save(const std::string& name, const std::string& token) {
    return is_record(name) || name.find(token) != std::string::npos;
}

// The tokens a refusal's way out names: "every file whose name ends in ".<token>.old"", or
// "".<A>.old" or ".<B>.old"".
std::vector<std::string> tokens_named(const std::string& message) {
    std::vector<std::string> tokens;
    constexpr std::string_view kEnds = "whose name ends in ";
    for (std::size_t at = message.find(kEnds); at != std::string::npos; at = message.find(kEnds, at + 1)) {
        for (std::size_t word = at + kEnds.size(); message.compare(word, 2, "\".") == 0 && word + 23 <= message.size();) {
            const std::string token = message.substr(word + 2, 16);
            if (token.find_first_not_of("0123456789abcdef") != std::string::npos ||
                message.compare(word + 18, 5, ".old\"") != 0) {
                break;
            }
            tokens.push_back(token);
            word += 23;
            if (message.compare(word, 2, ", ") == 0) {
                word += 2;
            } else if (message.compare(word, 4, " or ") == 0) {
                word += 4;
            } else {
                break;
            }
        }
    }
    return tokens;
}

// Follows the way out a refusal names, word for word: the records and every file whose name ends in
// ".<token>.old" for a token it names are moved out of the project's folders, into `out`; every
// "rename <a> to <b>" it names is done.
void follow_the_way_out(const fs::path& project, const std::string& message, const fs::path& out) {
    if (const std::vector<std::string> tokens = tokens_named(message); !tokens.empty()) {
        cut_off_save::follow_the_way_out(project, tokens, out);
    }
    constexpr std::string_view kRename = "rename \"";
    for (std::size_t at = message.find(kRename); at != std::string::npos; at = message.find(kRename, at + 1)) {
        const std::size_t from_end = message.find("\" to \"", at + kRename.size());
        if (from_end == std::string::npos) break;
        const std::size_t to_end = message.find('"', from_end + 6);
        if (to_end == std::string::npos) break;
        const fs::path from = message.substr(at + kRename.size(), from_end - at - kRename.size());
        const fs::path to = from.parent_path() / message.substr(from_end + 6, to_end - from_end - 6);
        std::error_code ec;
        fs::rename(from, to, ec);
    }
}

struct Case {
    std::size_t shape = 0;
    std::string family;
    std::string what;
    Files copy;
};

struct Tally {
    std::mutex mutex;
    // family → counts of each outcome
    std::map<std::string, std::array<std::size_t, static_cast<std::size_t>(Outcome::kCount)>> counts;
    std::map<std::pair<std::string, Outcome>, std::vector<std::string>> examples;

    void add(const Case& c, Outcome outcome, const std::string& detail) {
        std::lock_guard lock(mutex);
        ++counts[c.family][static_cast<std::size_t>(outcome)];
        if (outcome != Outcome::OpenedWhole && outcome != Outcome::Refused && outcome != Outcome::AsItStands) {
            auto& list = examples[{c.family, outcome}];
            if (list.size() < 3) list.push_back(std::string(kShapes[c.shape].name) + ", " + c.what + ": " + detail);
        }
    }
};

std::string listing(const Files& files) {
    std::string text;
    for (const auto& entry : files) text += (text.empty() ? "" : ", ") + entry.first;
    return "{" + text + "}";
}

// Opens one copy in `folder` and tells what became of it.
Outcome judge(const Case& c, const Saved& saved, const fs::path& folder, std::string& detail) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    const fs::path project = folder / "S";
    write_files(project, c.copy);
    const std::string path = (project / "S.dezoruv").string();
    const Shape& shape = kShapes[c.shape];
    const Expected expected = expected_for(c.copy, saved);
    detail = listing(c.copy);

    auto opened = cut_off_save::open_as_the_command_does(path);
    const Files after = files_below(project);
    if (opened) {
        const bool is_old = holds(*opened, shape.old_version);
        const bool is_new = holds(*opened, shape.new_version);
        const bool left = std::any_of(after.begin(), after.end(),
                                      [&](const auto& entry) { return of_the_save(entry.first, saved.token); });
        detail += " opened as " + std::string(is_new ? "new" : is_old ? "old" : "a mix") + ", leaving " + listing(after);
        if (expected == Expected::NoRecord) {
            const bool orphans = std::any_of(c.copy.begin(), c.copy.end(),
                                             [](const auto& entry) { return entry.first.ends_with(".old"); });
            // What a save cut off before its record left stays for the next save: nothing tells
            // whether it holds the only copy of a take.
            if (orphans) return Outcome::OrphansOpened;
            return is_old || is_new ? Outcome::OpenedWhole : Outcome::AsItStands;
        }
        if (!is_old && !is_new) return Outcome::Mix;
        if ((expected == Expected::Old && !is_old) || (expected == Expected::New && !is_new)) {
            return Outcome::NotTheChosenVersion;
        }
        return left ? Outcome::Left : Outcome::OpenedWhole;
    }
    detail += " refused: " + opened.error();
    if (after != c.copy) return Outcome::DataLost;
    if (expected == Expected::Old || expected == Expected::New) return Outcome::NotTheChosenVersion;
    if (expected == Expected::NoRecord && !opened.error().starts_with("A save cut off by a crash")) {
        // A take the project file names, missing at its name with its save's temporary file beside
        // it: the message names that file.
        std::string missing;
        constexpr std::string_view kMissingTake = " is missing its audio file (";
        if (const std::size_t at = opened.error().find(kMissingTake); at != std::string::npos) {
            const std::size_t start = at + kMissingTake.size();
            const std::size_t end = opened.error().find("): ", start);
            if (end != std::string::npos) {
                missing = fs::path(opened.error().substr(start, end - start)).lexically_relative(project).generic_string();
            }
        }
        const std::string temporary = missing + "." + saved.token + ".tmp";
        const auto left = c.copy.find(temporary);
        if (!missing.empty() && left != c.copy.end() && !left->second.empty() &&
            opened.error().find(fs::path(temporary).filename().string()) == std::string::npos) {
            return Outcome::TemporaryUnnamed;
        }
    }
    follow_the_way_out(project, opened.error(), folder / "Out");
    const Files followed = files_below(project);
    auto again = cut_off_save::open_as_the_command_does(path);
    const Files after_again = files_below(project);
    detail += "; after the way out " + listing(followed) + ": " + (again ? "opened" : again.error());
    const bool removed = std::any_of(followed.begin(), followed.end(),
                                     [&](const auto& entry) { return !after_again.contains(entry.first); });
    // As its files stand: opened, or refused only by the reader, for a file that is not there.
    const bool stands = again || again.error().find(" is missing its audio file (") != std::string::npos ||
                        again.error().starts_with("No such file");
    if (!stands || removed) return Outcome::WayOutFails;
    return Outcome::Refused;
}

std::vector<Case> copies_of(std::size_t shape, const Saved& saved) {
    std::vector<Case> cases;
    const std::size_t count = saved.moments.size();
    for (std::size_t m = 0; m < count; ++m) {
        const Files& moment = saved.moments[m];
        std::vector<std::string> names;
        for (const auto& entry : moment) names.push_back(entry.first);
        for (std::uint32_t left_out = 0; left_out < (1u << names.size()); ++left_out) {
            Case c{shape, "kill, then files left out", {}, moment};
            std::string out;
            for (std::size_t n = 0; n < names.size(); ++n) {
                if ((left_out >> n & 1u) == 0) continue;
                c.copy.erase(names[n]);
                out += (out.empty() ? "" : ", ") + names[n];
            }
            c.what = "moment " + std::to_string(m) + " without {" + out + "}";
            cases.push_back(std::move(c));
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < count; ++j) {
            Case c{shape, "project folder and Audio Files from two moments", "", {}};
            c.what = "project folder at moment " + std::to_string(i) + ", Audio Files at " + std::to_string(j);
            for (const auto& [name, bytes] : saved.moments[i]) {
                if (!name.starts_with(kAudio)) c.copy[name] = bytes;
            }
            for (const auto& [name, bytes] : saved.moments[j]) {
                if (name.starts_with(kAudio)) c.copy[name] = bytes;
            }
            cases.push_back(std::move(c));
        }
    }
    // Each file from one of two moments, chosen from a fixed seed.
    constexpr int kMixesPerPair = 41;
    std::mt19937 random(20261216u + static_cast<unsigned>(shape));
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = i + 1; j < count; ++j) {
            std::set<std::string> names;
            for (const std::size_t m : {i, j}) {
                for (const auto& entry : saved.moments[m]) names.insert(entry.first);
            }
            for (int mix = 0; mix < kMixesPerPair; ++mix) {
                Case c{shape, "file by file from two moments", "", {}};
                std::string from_j;
                for (const std::string& name : names) {
                    const bool later = (random() & 1u) != 0;
                    const Files& moment = saved.moments[later ? j : i];
                    if (later) from_j += (from_j.empty() ? "" : ", ") + name;
                    if (const auto found = moment.find(name); found != moment.end()) c.copy[name] = found->second;
                }
                c.what = "moments " + std::to_string(i) + " and " + std::to_string(j) + ", from " + std::to_string(j) +
                         ": {" + from_j + "}";
                cases.push_back(std::move(c));
            }
        }
    }
    return cases;
}

TEST(ProjectCopySweep, EveryCopyOpensAsOneWholeVersionOrRefusesWithAWayOut) {
    test::TempFolder root{"dz-sweep", test::TempFolder::On::Tmpfs};
    ASSERT_FALSE(root.path().empty());
    std::vector<Saved> saves;
    std::vector<Case> cases;
    for (std::size_t shape = 0; shape < std::size(kShapes); ++shape) {
        const fs::path folder = root.path() / ("save " + std::to_string(shape));
        fs::create_directories(folder);
        saves.push_back(run_save(kShapes[shape], folder));
        ASSERT_EQ(saves.back().token.size(), 16u) << kShapes[shape].name;
        std::vector<Case> more = copies_of(shape, saves.back());
        std::move(more.begin(), more.end(), std::back_inserter(cases));
    }

    Tally tally;
    std::atomic<std::size_t> next{0};
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            const fs::path folder = root.path() / ("worker " + std::to_string(w));
            for (std::size_t i; (i = next++) < cases.size();) {
                std::string detail;
                const Outcome outcome = judge(cases[i], saves[cases[i].shape], folder, detail);
                tally.add(cases[i], outcome, detail);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    std::size_t failures = 0;
    std::printf("%zu copies of %zu saves\n", cases.size(), saves.size());
    for (const auto& [family, counts] : tally.counts) {
        std::printf("%s:\n", family.c_str());
        for (std::size_t o = 0; o < counts.size(); ++o) {
            if (counts[o] != 0) std::printf("  %-48s %zu\n", kOutcomeNames[o], counts[o]);
            const auto outcome = static_cast<Outcome>(o);
            if (outcome != Outcome::OpenedWhole && outcome != Outcome::Refused && outcome != Outcome::AsItStands) {
                failures += counts[o];
            }
        }
    }
    for (const auto& [key, list] : tally.examples) {
        for (const std::string& example : list) {
            ADD_FAILURE() << key.first << ", " << kOutcomeNames[static_cast<std::size_t>(key.second)] << ": " << example;
        }
    }
    EXPECT_EQ(failures, 0u);
}

}  // namespace
}  // namespace dz
