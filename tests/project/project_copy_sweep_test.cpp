// The rule an open holds for a project whose save was cut off, proven over every copy a user can
// make of it rather than over the cases one thinks of: the open brings one whole version into
// place (every take and the project file of one save, proven by content, nothing of the save left
// under a save's names), the one the rule chooses (the record's own project file decides, the other
// version comes when the first is not whole, "no project file" is never a version); or it refuses
// and changes nothing, and then its way out, followed word for word, opens the project as its files
// stand and removes nothing. Whatever it does, no version's file that the copy held whole is lost,
// whichever version it brought: its bytes are still below the project folder afterwards ("Recovered
// after a crash" included, and the folder a way out moved files into).
//
// Saves run for real and the project folder is read after each of their durable steps: the moments
// a kill can leave (copy_sweep.h). The worlds: three single saves (three takes over two, the same
// takes under another project file, the same project file over other takes); two saves in a row,
// the first finished and the second cut off, with takes of the same sizes and other audio (a gain
// change, the common case: the project file the same, or changed) and with takes of other sizes;
// and a first save into an empty folder.
// From their moments come the copies:
// - a kill, then a copy that leaves out any subset of the save's files (a backup without "*.tmp"
//   or "*.old", a record lost, a take or the project file left behind): every subset, every moment;
// - a copy made while the save ran, the project folder listed at one moment and "Audio Files" at
//   another: every pair of moments;
// - a copy made file by file while the save ran, each file as it stood at one of two moments:
//   random mixes from a fixed seed, for every pair of moments;
// - over two saves: every moment of the second with one file, or two, as it stood at any moment of
//   either (a take from the save before among them), and file by file from any two moments;
// - a second project file "A copy.dezoruv" sharing "Audio Files", copied from S.dezoruv before the
//   save or after the crash, opened first: it settles by S.dezoruv's rule or changes nothing, and
//   S.dezoruv then opens whole (or refuses with nothing changed);
// - a torn file of a recorded size (all holes, or all zeros) in every place a version's file can
//   lie, alone or with any one other file left out.
// Every copy gives every file another identity, as a real copy does.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "copy_sweep.h"
#include "cut_off_save.h"
#include "project/project_file.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;
using namespace copy_sweep;

//-------------------------------------------------------------------------------------------------
// The worlds
//-------------------------------------------------------------------------------------------------

struct Shape {
    const char* name;
    std::vector<Version> versions;
    bool from_nothing = false;
};

const Shape kShapes[] = {
    {"three takes over two", {{{{300, 0.25f}, {200, 0.125f}}, 2}, {{{350, 0.5f}, {250, 0.375f}, {150, 0.625f}}, 3}}},
    {"the same takes, another project file",
     {{{{300, 0.25f}, {200, 0.125f}, {100, 0.5f}}, 3}, {{{300, 0.25f}, {200, 0.125f}, {100, 0.5f}}, 4}}},
    {"the same project file, other takes",
     {{{{300, 0.25f}, {200, 0.125f}, {100, 0.5f}}, 3}, {{{300, 0.75f}, {200, 0.625f}, {100, 0.875f}}, 3}}},
    {"two saves, takes of the same sizes",
     {{{{300, 0.25f}, {200, 0.125f}, {100, 0.5f}}, 3},
      {{{300, 0.75f}, {200, 0.625f}, {100, 0.875f}}, 3},
      {{{300, 0.3125f}, {200, 0.1875f}, {100, 0.4375f}}, 3}}},
    {"two saves, takes of the same sizes, the project file changed",
     {{{{300, 0.25f}, {200, 0.125f}, {100, 0.5f}}, 3},
      {{{300, 0.75f}, {200, 0.625f}, {100, 0.875f}}, 4},
      {{{300, 0.3125f}, {200, 0.1875f}, {100, 0.4375f}}, 5}}},
    {"two saves, takes of other sizes",
     {{{{300, 0.25f}, {200, 0.125f}}, 2},
      {{{350, 0.5f}, {250, 0.375f}, {150, 0.625f}}, 3},
      {{{120, 0.8125f}, {400, 0.9375f}, {260, 0.6875f}}, 4}}},
    {"a first save", {{{{350, 0.5f}, {250, 0.375f}, {150, 0.625f}}, 3}}, true},
};
constexpr std::size_t kSingleSaves = 3;  // the first three: one save over an older project
constexpr std::size_t kTwoSaves[] = {3, 4, 5};
constexpr std::size_t kFirstSave = 6;

//-------------------------------------------------------------------------------------------------
// The copies
//-------------------------------------------------------------------------------------------------

struct Case {
    std::uint16_t world = 0;
    std::uint16_t family = 0;
    bool duplicate = false;  // "A copy.dezoruv" is opened first
    std::string what;
    Copy copy;
};

struct Cases {
    std::vector<std::string> families;
    std::vector<Case> all;

    void add(std::size_t world, const std::string& family, std::string what, Copy copy, bool duplicate = false) {
        auto at = std::find(families.begin(), families.end(), family);
        if (at == families.end()) at = families.insert(families.end(), family);
        all.push_back({static_cast<std::uint16_t>(world), static_cast<std::uint16_t>(at - families.begin()), duplicate,
                       std::move(what), std::move(copy)});
    }
};

std::string names_text(const World& world, const std::vector<Id>& names) {
    std::string text;
    for (const Id name : names) text += (text.empty() ? "" : ", ") + world.pool.name_of(name);
    return "{" + text + "}";
}

// Every name the moments `chosen` hold, in the same order in every run (World::sort_key).
std::vector<Id> names_in(const World& world, const std::vector<std::size_t>& chosen) {
    std::map<std::string, Id> sorted;
    for (const std::size_t m : chosen) {
        for (const auto& entry : world.moments[m]) sorted.emplace(world.sort_key(entry.first), entry.first);
    }
    std::vector<Id> names;
    for (const auto& entry : sorted) names.push_back(entry.second);
    return names;
}

// A kill at any moment of the cut-off save, then a copy without any subset of its files.
void left_out_copies(Cases& cases, std::size_t w, const World& world, const std::string& family) {
    for (std::size_t m = world.cut_off().first_moment; m <= world.cut_off().last_moment; ++m) {
        const Copy& moment = world.moments[m];
        for (std::uint32_t left_out = 0; left_out < (1u << moment.size()); ++left_out) {
            Copy copy;
            std::vector<Id> out;
            for (std::size_t n = 0; n < moment.size(); ++n) {
                if ((left_out >> n & 1u) != 0) {
                    out.push_back(moment[n].first);
                } else {
                    copy.push_back(moment[n]);
                }
            }
            cases.add(w, family, "moment " + std::to_string(m) + " without " + names_text(world, out), std::move(copy));
        }
    }
}

// The project folder listed at one moment and "Audio Files" at another, of moments first..last.
void two_folder_copies(Cases& cases, std::size_t w, const World& world, const std::string& family, std::size_t first,
                       std::size_t last) {
    for (std::size_t i = first; i <= last; ++i) {
        for (std::size_t j = first; j <= last; ++j) {
            Copy copy;
            for (const auto& entry : world.moments[i]) {
                if (!world.pool.name_of(entry.first).starts_with(kAudio)) copy.push_back(entry);
            }
            for (const auto& entry : world.moments[j]) {
                if (world.pool.name_of(entry.first).starts_with(kAudio)) copy.push_back(entry);
            }
            cases.add(w, family,
                      "project folder at moment " + std::to_string(i) + ", Audio Files at " + std::to_string(j),
                      std::move(copy));
        }
    }
}

// Each file as it stood at one of two moments, `mixes` random choices for every pair of moments
// first..last.
void file_by_file_copies(Cases& cases, std::size_t w, const World& world, const std::string& family,
                         std::size_t first, std::size_t last, int mixes, unsigned seed) {
    std::mt19937 random(seed);
    for (std::size_t i = first; i <= last; ++i) {
        for (std::size_t j = i + 1; j <= last; ++j) {
            const std::vector<Id> names = names_in(world, {i, j});
            for (int mix = 0; mix < mixes; ++mix) {
                Copy copy;
                std::vector<Id> from_j;
                for (const Id name : names) {
                    const bool later = (random() & 1u) != 0;
                    if (later) from_j.push_back(name);
                    if (const auto content = content_at(world.moments[later ? j : i], name)) {
                        copy.emplace_back(name, *content);
                    }
                }
                cases.add(w, family,
                          "moments " + std::to_string(i) + " and " + std::to_string(j) + ", from " + std::to_string(j) +
                              ": " + names_text(world, from_j),
                          std::move(copy));
            }
        }
    }
}

// Over two saves: every moment of the second, with one file (or two) as it stood at any other moment
// of either save, where it differed.
void other_moment_copies(Cases& cases, std::size_t w, const World& world, const std::string& prefix) {
    std::vector<std::size_t> all(world.moments.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    const std::vector<Id> names = names_in(world, all);
    // Every state each name has at some moment: a content, or not there.
    std::vector<std::vector<std::optional<Id>>> states(names.size());
    for (std::size_t n = 0; n < names.size(); ++n) {
        for (const Copy& moment : world.moments) {
            const std::optional<Id> content = content_at(moment, names[n]);
            if (std::find(states[n].begin(), states[n].end(), content) == states[n].end()) states[n].push_back(content);
        }
    }
    const auto state_text = [&](Id name, std::optional<Id> content) {
        if (!content) return "without " + world.pool.name_of(name);
        for (std::size_t m = 0; m < world.moments.size(); ++m) {
            if (content_at(world.moments[m], name) == content) {
                return world.pool.name_of(name) + " of moment " + std::to_string(m);
            }
        }
        return world.pool.name_of(name);
    };
    for (std::size_t m = world.cut_off().first_moment; m <= world.cut_off().last_moment; ++m) {
        const Copy& moment = world.moments[m];
        for (std::size_t a = 0; a < names.size(); ++a) {
            for (const std::optional<Id>& state_a : states[a]) {
                if (state_a == content_at(moment, names[a])) continue;
                Copy one = moment;
                put(one, names[a], state_a);
                const std::string what_a = "moment " + std::to_string(m) + " with " + state_text(names[a], state_a);
                cases.add(w, prefix + ": one file from another moment", what_a, one);
                for (std::size_t b = a + 1; b < names.size(); ++b) {
                    for (const std::optional<Id>& state_b : states[b]) {
                        if (state_b == content_at(moment, names[b])) continue;
                        Copy two = one;
                        put(two, names[b], state_b);
                        cases.add(w, prefix + ": two files from other moments",
                                  what_a + " and " + state_text(names[b], state_b), std::move(two));
                    }
                }
            }
        }
    }
}

// "A copy.dezoruv" beside S.dezoruv, a byte copy of it made before the cut-off save or after the
// crash, at every moment of that save, with any one or two other files left out; opened first.
void duplicate_copies(Cases& cases, std::size_t w, World& world) {
    const Id project = world.name_id(kProjectFile);
    const Id duplicate = world.name_id(kDuplicate);
    const std::optional<Id> before = content_at(world.moments[world.cut_off().first_moment], project);
    for (std::size_t m = world.cut_off().first_moment; m <= world.cut_off().last_moment; ++m) {
        const Copy& moment = world.moments[m];
        const std::optional<Id> after = content_at(moment, project);
        for (const auto& [made, content] : {std::pair{"before the save", before}, std::pair{"after the crash", after}}) {
            if (!content) continue;
            const std::string family = std::string("a duplicate project file made ") + made;
            for (std::size_t a = 0; a <= moment.size(); ++a) {
                for (std::size_t b = a; b <= moment.size(); ++b) {
                    if (b == a && a != moment.size()) continue;
                    Copy copy;
                    std::vector<Id> out;
                    for (std::size_t n = 0; n < moment.size(); ++n) {
                        if (n == a || n == b) {
                            out.push_back(moment[n].first);
                        } else {
                            copy.push_back(moment[n]);
                        }
                    }
                    copy.emplace_back(duplicate, *content);
                    cases.add(w, family, "moment " + std::to_string(m) + " without " + names_text(world, out),
                              std::move(copy), true);
                }
            }
        }
    }
}

// A torn file of a size the cut-off save's record gives (a file of holes alone, or of zeros) in
// every place a version's file can lie, at every moment of that save; alone, and with any one
// other file left out.
void torn_copies(Cases& cases, std::size_t w, World& world) {
    const Save& save = world.cut_off();
    const VersionFiles& fresh = world.files[save.new_version];
    const VersionFiles* old = save.old_version ? &world.files[*save.old_version] : nullptr;
    // (place, size of the file that may lie there)
    std::vector<std::pair<std::string, std::size_t>> places;
    const auto size_of = [&](Id content) { return world.pool.content_of(content).bytes.size(); };
    const std::string project(kProjectFile);
    places.emplace_back(project, size_of(fresh.project));
    places.emplace_back(temporary_name(project, save.token), size_of(fresh.project));
    if (old && size_of(old->project) != size_of(fresh.project)) places.emplace_back(project, size_of(old->project));
    for (const auto& [take, content] : fresh.takes) {
        const std::string& name = world.pool.name_of(take);
        places.emplace_back(name, size_of(content));
        places.emplace_back(temporary_name(name, save.token), size_of(content));
        if (!old) continue;
        if (const auto found = old->takes.find(take); found != old->takes.end()) {
            if (size_of(found->second) != size_of(content)) places.emplace_back(name, size_of(found->second));
            places.emplace_back(kept_name(name, save.token), size_of(found->second));
        }
    }
    for (std::size_t m = save.first_moment; m <= save.last_moment; ++m) {
        for (const auto& [place, size] : places) {
            for (const bool holes : {true, false}) {
                Copy torn = world.moments[m];
                const Id name = world.name_id(place);
                put(torn, name, world.pool.content(std::string(size, '\0'), holes));
                const std::string what = "moment " + std::to_string(m) + " with " + place + " torn (" +
                                         std::to_string(size) + (holes ? " bytes of holes)" : " zeros)");
                for (std::size_t n = 0; n <= torn.size(); ++n) {
                    if (n < torn.size() && torn[n].first == name) continue;
                    Copy copy = torn;
                    std::string without;
                    if (n < torn.size()) {
                        without = " without " + world.pool.name_of(torn[n].first);
                        copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(n));
                    }
                    cases.add(w, "a torn file of a recorded size", what + without, std::move(copy));
                }
            }
        }
    }
}

Cases copies_of(std::vector<World>& worlds) {
    Cases cases;
    for (std::size_t w = 0; w < kSingleSaves; ++w) {
        const World& world = worlds[w];
        left_out_copies(cases, w, world, "kill, then files left out");
        two_folder_copies(cases, w, world, "project folder and Audio Files from two moments", 0,
                          world.moments.size() - 1);
        file_by_file_copies(cases, w, world, "file by file from two moments", 0, world.moments.size() - 1, 41,
                            20261216u + static_cast<unsigned>(w));
    }
    for (const std::size_t w : kTwoSaves) {
        const World& world = worlds[w];
        other_moment_copies(cases, w, world, world.name);
        two_folder_copies(cases, w, world, world.name + ": project folder and Audio Files from two moments", 0,
                          world.moments.size() - 1);
        file_by_file_copies(cases, w, world, world.name + ": file by file from two moments", 0,
                            world.moments.size() - 1, 12, 20261216u + static_cast<unsigned>(w));
    }
    {
        const World& world = worlds[kFirstSave];
        left_out_copies(cases, kFirstSave, world, world.name + ": kill, then files left out");
        two_folder_copies(cases, kFirstSave, world, world.name + ": project folder and Audio Files from two moments",
                          0, world.moments.size() - 1);
        file_by_file_copies(cases, kFirstSave, world, world.name + ": file by file from two moments", 0,
                            world.moments.size() - 1, 41, 20261216u + static_cast<unsigned>(kFirstSave));
    }
    for (std::size_t w = 0; w < worlds.size(); ++w) {
        duplicate_copies(cases, w, worlds[w]);
        torn_copies(cases, w, worlds[w]);
    }
    return cases;
}

//-------------------------------------------------------------------------------------------------
// The judge
//-------------------------------------------------------------------------------------------------

// What the open of a copy did.
enum class Outcome : std::uint8_t {
    OpenedWhole,
    Refused,              // nothing changed, and the way out opened the project as its files stand
    AsItStands,           // no record in the copy: opened as its files stand, not as one version
    Mix,                  // opened as a mix although the copy held a record
    ChangedAndRefused,    // changed the folder and then failed
    Left,                 // opened whole, files of the save left in the folder
    NotTheChosenVersion,  // the rule chooses a version (or none), and the open did not bring it
    WayOutFails,          // refused, and the way out did not open the project or removed a file
    OrphansOpened,        // kept entries without their record, and the open did not refuse
    TemporaryUnnamed,     // a take missing at its name, its save's temporary file beside it, not named
    DuplicatePastRecord,  // the duplicate opened, a record still there and nothing settled
    kCount,
};

const char* const kOutcomeNames[] = {
    "opened whole",
    "refused with nothing changed",
    "opened as its files stand without a record",
    "mix",
    "changed files, then refused",
    "opened whole, files of the save left",
    "not the version the rule chooses",
    "refused, the way out does not open it",
    "kept files without their record, not refused",
    "a missing take's temporary file not named",
    "the duplicate opened past a record",
};

bool passes(Outcome outcome) {
    return outcome == Outcome::OpenedWhole || outcome == Outcome::Refused || outcome == Outcome::AsItStands;
}

std::string listing(const Files& files) {
    std::string text;
    for (const auto& entry : files) text += (text.empty() ? "" : ", ") + entry.first;
    return "{" + text + "}";
}

// The version `loaded` is, by every sample of every take.
std::optional<std::size_t> version_of(const World& world, const LoadedProject& loaded) {
    for (std::size_t v = 0; v < world.versions.size(); ++v) {
        if (holds(loaded, world.versions[v])) return v;
    }
    return std::nullopt;
}

// Whether anything of a save whose record the copy held is left under a save's names: a record, a
// kept file or a temporary file of its token. A file in doubt may stay as it was: it is no
// version's, and a settle leaves it where it need not move it.
bool save_left(const Files& after, const Files& copy, const Expectation& expected) {
    for (const auto& entry : after) {
        const std::string& name = entry.first;
        if (name.starts_with(kRecovered)) continue;
        const bool of_a_save =
            name.ends_with(".kept") || std::any_of(expected.tokens.begin(), expected.tokens.end(), [&](const auto& token) {
                return name.ends_with("." + token + ".old") || name.ends_with("." + token + ".tmp");
            });
        if (!of_a_save) continue;
        const auto held = copy.find(name);
        if (expected.in_doubt.contains(name) && held != copy.end() && held->second == entry.second) continue;
        return true;
    }
    return false;
}

struct Judged {
    Outcome outcome = Outcome::OpenedWhole;
    bool lost = false;  // a version's file whole in the copy is held by no file afterwards
    std::string detail;
};

class Judge {
public:
    Judge(const Case& c, const World& world, const fs::path& folder)
        : c_(c), world_(world), folder_(folder), project_(folder / "S"), path_((project_ / kProjectFile).string()) {}

    Judged run() {
        std::error_code ec;
        fs::remove_all(folder_, ec);
        write_copy(project_, world_, c_.copy);
        copy_ = world_.files_of(c_.copy);
        expected_ = expect(world_, c_.copy);
        judged_.detail = listing(copy_);
        if (c_.duplicate) {
            if (const std::optional<Outcome> outcome = open_the_duplicate()) {
                judged_.outcome = *outcome;
                return judged_;
            }
        }
        judged_.outcome = open_the_project();
        return judged_;
    }

private:
    // Counts a version's file that the copy held whole and none of `held` holds now, whichever
    // version the open brought.
    void account(std::initializer_list<const Files*> held) {
        std::map<Id, std::string> needed;  // content → the name that held it in the copy
        for (const auto& [name, content] : c_.copy) {
            if (world_.version_contents.contains(content)) needed.emplace(content, world_.pool.name_of(name));
        }
        for (const auto& [content, name] : needed) {
            const std::string& bytes = world_.pool.content_of(content).bytes;
            const bool kept = std::any_of(held.begin(), held.end(), [&](const Files* files) {
                return std::any_of(files->begin(), files->end(), [&](const auto& entry) { return entry.second == bytes; });
            });
            if (kept) continue;
            judged_.detail += "; LOST the bytes of " + name;
            judged_.lost = true;
        }
    }

    std::optional<std::size_t> version_read(const Result<LoadedProject>& loaded) const {
        return loaded ? version_of(world_, *loaded) : std::nullopt;
    }
    static std::string version_text(std::optional<std::size_t> version) {
        return version ? "version " + std::to_string(*version) : std::string("a mix");
    }

    // What an open of S.dezoruv that read a version (or none) gives, leaving `after`.
    Outcome opened(std::optional<std::size_t> version, const Files& after) {
        if (expected_.orphans) return Outcome::OrphansOpened;
        if (expected_.saves.empty()) return version ? Outcome::OpenedWhole : Outcome::AsItStands;
        if (!version) return Outcome::Mix;
        if (expected_.by_rule() && !expected_.versions.contains(*version)) return Outcome::NotTheChosenVersion;
        return save_left(after, copy_, expected_) ? Outcome::Left : Outcome::OpenedWhole;
    }

    // The duplicate, opened first, settles the record by S.dezoruv's rule or changes nothing; once it
    // changed something, S.dezoruv opens as the version the rule chooses (or refuses with nothing
    // changed). None when it changed nothing: S.dezoruv is then judged as any copy.
    std::optional<Outcome> open_the_duplicate() {
        auto loaded = cut_off_save::open_as_the_command_does((project_ / kDuplicate).string());
        const Files after = files_below(project_);
        judged_.detail += "; the duplicate " + (loaded ? std::string("opened") : "refused: " + loaded.error()) +
                          ", leaving " + listing(after);
        if (after == copy_) {
            if (loaded && expected_.orphans) return Outcome::OrphansOpened;
            if (loaded && !expected_.tokens.empty()) return Outcome::DuplicatePastRecord;
            return std::nullopt;
        }
        auto again = cut_off_save::open_as_the_command_does(path_);
        const Files after_again = files_below(project_);
        const std::optional<std::size_t> version = version_read(again);
        // With S.dezoruv gone the duplicate decides, and its open may bring its own version whole.
        const std::optional<std::size_t> duplicate_version =
            copy_.contains(std::string(kProjectFile)) ? std::nullopt : version_read(loaded);
        account({&after_again});
        judged_.detail += "; then S.dezoruv " +
                          (again ? "opened as " + version_text(version) : "refused: " + again.error()) + ", leaving " +
                          listing(after_again);
        if (!again) {
            if (after_again != after) return Outcome::ChangedAndRefused;
            if (duplicate_version && !after_again.contains(std::string(kProjectFile))) {
                const std::size_t read = *duplicate_version;
                const Save& save = world_.saves[expected_.saves[0]];
                const bool of_the_save = !expected_.by_rule() || read == save.new_version || save.old_version == read;
                return of_the_save ? Outcome::Refused : Outcome::NotTheChosenVersion;
            }
            // What the duplicate changed was no settle by the rule: that would have left the version it
            // chooses in place.
            return expected_.by_rule() && !expected_.refusal ? Outcome::NotTheChosenVersion : Outcome::Refused;
        }
        if (!version) return expected_.saves.empty() ? Outcome::AsItStands : Outcome::Mix;
        return opened(version, after_again);
    }

    Outcome open_the_project() {
        auto loaded = cut_off_save::open_as_the_command_does(path_);
        const Files after = files_below(project_);
        const std::optional<std::size_t> version = version_read(loaded);
        account({&after});
        if (loaded) {
            judged_.detail += " opened as " + version_text(version) + ", leaving " + listing(after);
            return opened(version, after);
        }
        const std::string& error = loaded.error();
        judged_.detail += " refused: " + error;
        if (after != copy_) return Outcome::ChangedAndRefused;
        if (expected_.by_rule() && !expected_.refusal) return Outcome::NotTheChosenVersion;
        if (expected_.saves.empty() && !error.starts_with("A save cut off by a crash") &&
            !names_a_left_temporary(error)) {
            return Outcome::TemporaryUnnamed;
        }
        const std::optional<fs::path> moved_into = follow(project_, way_out_of(error));
        const Files followed = files_below(project_);
        auto again = cut_off_save::open_as_the_command_does(path_);
        const Files after_again = files_below(project_);
        const Files out = moved_into ? files_below(*moved_into) : Files{};
        account({&after_again, &out});
        judged_.detail += "; after the way out " + listing(followed) + ": " +
                          (again ? "opened as " + version_text(version_read(again)) : again.error());
        // Where the way out left no record, the open changes nothing; where it named one record of
        // two, the other may still settle (and lose nothing).
        const bool records_stay = std::any_of(followed.begin(), followed.end(), [](const auto& entry) {
            return entry.first.ends_with(".kept") && !entry.first.starts_with(kRecovered);
        });
        const bool removed = !records_stay && std::any_of(followed.begin(), followed.end(), [&](const auto& entry) {
            return !after_again.contains(entry.first);
        });
        if (!stands(again, followed) || removed) return Outcome::WayOutFails;
        return Outcome::Refused;
    }

    // Whether an open after the way out read the project as its files stand: it opened, or the
    // reader (no settle) refused it for a file that is not there or holds no version's bytes.
    bool stands(const Result<LoadedProject>& again, const Files& followed) const {
        if (again) return true;
        const std::string& error = again.error();
        if (error.starts_with("A save cut off by a crash")) return false;
        if (error.find(" is missing its audio file (") != std::string::npos || error.starts_with("No such file")) {
            return true;
        }
        return std::any_of(followed.begin(), followed.end(), [&](const auto& entry) {
            const bool read = entry.first == kProjectFile || (entry.first.starts_with(kAudio) && entry.first.ends_with(".wav"));
            return read && !world_.is_version_file(entry.second);
        });
    }

    // A take the project file names, missing at its name with a save's temporary file of it beside
    // it that holds something: the message names such a file. True when there is none to name.
    bool names_a_left_temporary(const std::string& error) const {
        constexpr std::string_view kMissingTake = " is missing its audio file (";
        const std::size_t at = error.find(kMissingTake);
        if (at == std::string::npos) return true;
        const std::size_t start = at + kMissingTake.size();
        const std::size_t end = error.find("): ", start);
        if (end == std::string::npos) return true;
        const std::string missing =
            fs::path(error.substr(start, end - start)).lexically_relative(project_).generic_string();
        bool any = false;
        for (const Save& save : world_.saves) {
            const auto left = copy_.find(temporary_name(missing, save.token));
            if (left == copy_.end() || left->second.empty()) continue;
            any = true;
            if (error.find(fs::path(left->first).filename().string()) != std::string::npos) return true;
        }
        return !any;
    }

    const Case& c_;
    const World& world_;
    const fs::path folder_;
    const fs::path project_;
    const std::string path_;
    Files copy_;
    Expectation expected_;
    Judged judged_;
};

struct Tally {
    std::mutex mutex;
    // family → counts of each outcome, and of copies that lost a version's file
    std::map<std::string, std::array<std::size_t, static_cast<std::size_t>(Outcome::kCount)>> counts;
    std::map<std::string, std::size_t> lost;
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> examples;

    void add(const std::string& family, const std::string& example, const Judged& judged) {
        std::lock_guard lock(mutex);
        ++counts[family][static_cast<std::size_t>(judged.outcome)];
        lost[family] += judged.lost ? 1 : 0;
        const auto keep = [&](const char* outcome) {
            auto& list = examples[{family, outcome}];
            if (list.size() < 3) list.push_back(example + ": " + judged.detail);
        };
        if (!passes(judged.outcome)) keep(kOutcomeNames[static_cast<std::size_t>(judged.outcome)]);
        if (judged.lost) keep("data lost");
    }
};

TEST(ProjectCopySweep, EveryCopyOpensAsOneWholeVersionOrRefusesWithAWayOut) {
    test::TempFolder root{"dz-sweep", test::TempFolder::On::Tmpfs};
    ASSERT_FALSE(root.path().empty());
    std::vector<World> worlds;
    for (std::size_t w = 0; w < std::size(kShapes); ++w) {
        worlds.push_back(build_world(kShapes[w].name, kShapes[w].versions, kShapes[w].from_nothing,
                                     root.path() / ("save " + std::to_string(w))));
        ASSERT_EQ(worlds.back().saves.size(), kShapes[w].versions.size() - (kShapes[w].from_nothing ? 0 : 1))
            << kShapes[w].name;
        for (const Save& save : worlds.back().saves) ASSERT_EQ(save.token.size(), 16u) << kShapes[w].name;
    }
    const Cases cases = copies_of(worlds);

    Tally tally;
    std::atomic<std::size_t> next{0};
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            const fs::path folder = root.path() / ("worker " + std::to_string(w));
            for (std::size_t i; (i = next++) < cases.all.size();) {
                const Case& c = cases.all[i];
                const World& world = worlds[c.world];
                tally.add(cases.families[c.family], world.name + ", " + c.what, Judge(c, world, folder).run());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    std::size_t failures = 0;
    std::printf("%zu copies of %zu worlds\n", cases.all.size(), worlds.size());
    for (const auto& [family, counts] : tally.counts) {
        std::printf("%s:\n", family.c_str());
        for (std::size_t o = 0; o < counts.size(); ++o) {
            if (counts[o] != 0) std::printf("  %-48s %zu\n", kOutcomeNames[o], counts[o]);
            if (!passes(static_cast<Outcome>(o))) failures += counts[o];
        }
        std::printf("  %-48s %zu\n", "data lost (any outcome)", tally.lost[family]);
        failures += tally.lost[family];
    }
    for (const auto& [key, list] : tally.examples) {
        for (const std::string& example : list) ADD_FAILURE() << key.first << ", " << key.second << ": " << example;
    }
    EXPECT_EQ(failures, 0u);
}

}  // namespace
}  // namespace dz
