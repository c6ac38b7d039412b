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
//
// And the folders opened where they lie (place_sweep.h), every file keeping the identity the save
// gave it, each judged by the same rule (a place is seen as a copy of its world):
// - every world's cut-off save killed after each of its durable steps, then opened in place;
// - the same, then a file of the save's takes (under its own name, its temporary or its kept name)
//   edited in place by another tool, a WAV of the same size holding another level written into the
//   same inode, its date set back or not: the user's bytes are data too, and a settle that takes
//   the edited file for the file its identity says it was may open that version with the edit in it;
// - a take edited between an open and a save of the same documents within one tick of the file
//   times (the remembered checksums made to see hours, and on ext2 with one-second times the same
//   second), then the save killed at every step: the edit is data while the save's record is on disk;
// - Package project as… choosing a project "X" whose first save was killed at every step: wherever
//   the folder holds anything of that save, the window asks before it writes, and once answered
//   loses none of that save's files and says "Saved" only when it saved;
// - a save killed at every step before its record, then another save of other content to the same
//   path without an open: the whole temporary files it left (perhaps a take's only copy) are kept;
// - a first save through a project file that is a link into another folder, killed at every step,
//   then opened through the link.
//
// Index of this file:
// [SECTION] The worlds
// [SECTION] The copies
// [SECTION] The places
// [SECTION] The judge
// [SECTION] The judges of the saves in a place
// [SECTION] The sweep
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "app/dispatch_dialog.h"
#include "app/takes_list.h"
#include "base/content_digest.h"
#include "copy_sweep.h"
#include "cut_off_save.h"
#include "place_sweep.h"
#include "project/project_file.h"
#include "support/edited_in_place.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace dz {
namespace {

namespace fs = std::filesystem;
using namespace copy_sweep;
using place_sweep::Place;

//-------------------------------------------------------------------------------------------------
// [SECTION] The worlds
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

// Worlds of the places alone (no copies are drawn from them): a project saved, then saved again with
// the same documents, as a save after an open that changed nothing does.
const Shape kSavedAgainShapes[] = {
    {"three takes saved again",
     {{{{350, 0.5f}, {250, 0.375f}, {150, 0.625f}}, 3}, {{{350, 0.5f}, {250, 0.375f}, {150, 0.625f}}, 3}}},
    {"two takes saved again", {{{{300, 0.25f}, {200, 0.125f}}, 2}, {{{300, 0.25f}, {200, 0.125f}}, 2}}},
};
constexpr std::size_t kSavedAgain = std::size(kShapes);  // the first of them among the worlds

//-------------------------------------------------------------------------------------------------
// [SECTION] The copies
//-------------------------------------------------------------------------------------------------

// What the judge does with a case: opens a copy written anew, or a place (place_sweep.h) where it
// lies, or runs a save there.
enum class Kind : std::uint8_t {
    Copy,
    InPlace,    // opened where it lies
    PackageAs,  // another window's Package project as… chooses the project of the place
    SaveOver,   // another save of other content to the place's project, without an open first
};

struct Case {
    std::uint16_t world = 0;
    std::uint16_t family = 0;
    bool duplicate = false;  // "A copy.dezoruv" is opened first
    Kind kind = Kind::Copy;
    std::uint32_t place = 0;  // for all but copies: the place, among the sweep's places
    std::string what;
    Copy copy;  // a place: what it holds, seen as a copy of its world
};

struct Cases {
    std::vector<std::string> families;
    std::vector<Case> all;

    void add(std::size_t world, const std::string& family, std::string what, Copy copy, bool duplicate = false,
             Kind kind = Kind::Copy, std::size_t place = 0) {
        auto at = std::find(families.begin(), families.end(), family);
        if (at == families.end()) at = families.insert(families.end(), family);
        all.push_back({static_cast<std::uint16_t>(world), static_cast<std::uint16_t>(at - families.begin()), duplicate,
                       kind, static_cast<std::uint32_t>(place), std::move(what), std::move(copy)});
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

void copies_of(std::vector<World>& worlds, Cases& cases) {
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
    for (std::size_t w = 0; w < std::size(kShapes); ++w) {
        duplicate_copies(cases, w, worlds[w]);
        torn_copies(cases, w, worlds[w]);
    }
}

//-------------------------------------------------------------------------------------------------
// [SECTION] The places
//-------------------------------------------------------------------------------------------------

// The level every sample of an edited take holds: no version's.
constexpr float kEditLevel = 0.046875f;
// What another window holds when it packages a project where a cut-off save lies, and what a save
// over another save's temporary files writes: no version's takes.
const Version kWindow{{{330, 0.109375f}, {230, 0.171875f}}, 3};
const Version kOther{{{280, 0.21875f}, {180, 0.34375f}, {90, 0.40625f}}, 3};

const std::string kTakeOne = "Audio Files/Take 1.wav";

// The number of the take a file of "Audio Files" is ("Audio Files/Take 2.wav.<token>.old": 2).
std::uint32_t take_number(const std::string& name) {
    const std::size_t at = name.find("Take ");
    return at == std::string::npos ? 0u : static_cast<std::uint32_t>(std::atoi(name.c_str() + at + 5));
}

// The versions a world's cut-off save goes over, saved for real before it.
std::vector<Version> saved_before(const World& world) {
    const auto end = world.versions.begin() + static_cast<std::ptrdiff_t>(world.cut_off().new_version);
    return {world.versions.begin(), end};
}

// Makes the places the sweep opens or saves in, with the cases that judge them. The places whose
// save is killed after the same step of the same save are one group, killed at once by one fork
// (place_sweep.h, kill_together), and the groups are made side by side in worker processes; then
// what each place holds is read here (a take edited after the crash is edited here first) and its
// case added. What went wrong on the way goes into `problems`.
class PlaceMaker {
public:
    PlaceMaker(std::vector<World>& worlds, Cases& cases, std::vector<Place>& places, const fs::path& root)
        : worlds_(worlds), cases_(cases), places_(places), root_(root) {}

    // World `w`'s cut-off save killed after each durable step: opened in place; with each file of
    // its takes the place holds (the world's moment after that step tells which) edited in place
    // after the crash, its date set back or not; with `save_over`, where its record is not yet
    // written, followed by another save; with `package_as`, the same first save of a project "X"
    // for another window's Package project as….
    void killed(std::size_t w, bool save_over, bool package_as) {
        const World& world = worlds_[w];
        const Save& save = world.cut_off();
        for (int step = 1; step <= steps(world); ++step) {
            Group& group = add_group(saved_before(world), world.versions[save.new_version], step);
            as_it_lies(group, w, "in place after a kill", Kind::InPlace);
            const Copy& moment = world.moments[save.first_moment + static_cast<std::size_t>(step)];
            for (std::size_t t = 0; t < takes_of(world); ++t) {
                const std::string take = "Audio Files/Take " + std::to_string(t + 1) + ".wav";
                for (const std::string& name : {take, temporary_name(take, save.token), kept_name(take, save.token)}) {
                    const std::optional<Id> id = world.pool.find_name(name);
                    const std::optional<Id> held = id ? content_at(moment, *id) : std::nullopt;
                    const std::optional<std::size_t> length = held ? take_length(world, *held) : std::nullopt;
                    if (!length) continue;  // none there, or no take's file
                    for (const bool keep_time : {true, false}) {
                        edited_after_the_crash(group, w, step, name, *length, keep_time);
                    }
                }
            }
            const bool recorded = std::any_of(moment.begin(), moment.end(), [&](const auto& entry) {
                return world.pool.name_of(entry.first).ends_with(".kept");
            });
            if (save_over && !recorded) {
                const std::string family = save.old_version
                                               ? "another save over the temporary files of a cut-off save"
                                               : "another save over the temporary files of a cut-off first save";
                as_it_lies(group, w, family, Kind::SaveOver);
            }
            if (package_as) package_member(group, w, step);
        }
    }

    // Project "X"'s first save of world `w`'s version `v` killed after each durable step, for another
    // window's Package project as… to choose.
    void package_as(std::size_t w, std::size_t v) {
        const Version& version = worlds_[w].versions[v];
        const int counted = place_sweep::durable_steps(next_folder("count"), {}, version);
        if (counted == 0) {
            problems.push_back("a first save of " + worlds_[w].name + "'s version " + std::to_string(v) + " failed");
        }
        for (int step = 1; step <= counted; ++step) package_member(add_group({}, version, step), w, step);
    }

    // The first save's world through "S/S.dezoruv" -> "../Elsewhere/Song.dezoruv", nothing there
    // yet, killed after each durable step, then opened through the link.
    void first_save_through_a_link() {
        const Version& version = worlds_[kFirstSave].versions[0];
        const int counted = place_sweep::durable_steps(next_folder("count"), {}, version, true);
        if (counted == 0) problems.push_back("a first save through a link failed");
        for (int step = 1; step <= counted; ++step) {
            as_it_lies(add_group({}, version, step), kFirstSave, "a first save through a link into another folder",
                       Kind::InPlace, true);
        }
    }

    // World `w` (a project saved, then saved again with the same documents): the project saved,
    // opened (the reader remembers its takes' checksums), take 1 edited in place with its date set
    // back within the same tick of the file times, then the save again killed after each durable
    // step, below `under`. With `one_second`, `under` has times in whole seconds and the edit lands
    // in the second the save gave; otherwise the remembered checksums see times cut to the hour.
    // All of it in the process the kill ends, so that what it remembers goes with it.
    void edited_between_open_and_save(std::size_t w, const fs::path& under, const std::string& family,
                                      bool one_second) {
        const World& world = worlds_[w];
        const Version version = world.versions.back();
        const Id take_one = world.files[0].takes.at(worlds_[w].name_id(kTakeOne));
        const std::string original = world.pool.content_of(take_one).bytes;
        const std::string bytes = edit_bytes(version.takes[0].first);
        for (int step = 1; step <= steps(world); ++step) {
            Group& group = add_group({}, version, step);
            const fs::path folder = under / ("tick " + std::to_string(++made_));
            group.prepare = [=] {
                set_coarse_times_for_tests(one_second ? std::chrono::nanoseconds{0} : std::chrono::hours(1));
                return edit_between_open_and_save(folder, version, bytes, one_second);
            };
            group.members.push_back({place_sweep::PlacedProject{folder, "S", false}, [=, this](const fs::path&) {
                World& seen_world = worlds_[w];
                Place place = seen(seen_world, folder);
                place.edit = seen_world.pool.content(bytes);
                place.user_bytes = place.record;  // a save run to its end replaces the edit by design
                place.edited_take = 1;
                place.edit_level = kEditLevel;
                place.identity_kept = true;
                const Files files = place_sweep::place_files(place, seen_world);
                Files unedited = files;
                for (auto& [name, held] : unedited) {
                    if (held == bytes) held = original;  // the edited take, wherever the save left it
                }
                place.unedited = copy_of(seen_world, unedited);
                add(w, family,
                    "take 1 edited, the save killed after step " + std::to_string(step),
                    std::move(place), Kind::InPlace, copy_of(seen_world, files));
            }});
        }
    }

    // Makes every place asked for, the groups side by side in `processes` worker processes.
    void make(unsigned processes) {
        const std::vector<std::string> unclean = place_sweep::run_in_processes(groups_.size(), processes, [&](std::size_t g) {
            const Group& group = groups_[g];
            std::vector<place_sweep::PlacedProject> projects;
            for (const Member& each : group.members) projects.push_back(each.project);
            if (!place_sweep::kill_together(projects, group.before, group.killed, group.step, group.prepare)) {
                tell(problem_of(g), "the saves killed after step " + std::to_string(group.step) +
                                        " were not killed there (a save failed, or the edit found no tick)");
            }
        });
        problems.insert(problems.end(), unclean.begin(), unclean.end());
        for (std::size_t g = 0; g < groups_.size(); ++g) {
            std::error_code ec;
            if (fs::exists(problem_of(g), ec)) {
                problems.push_back(read_bytes(problem_of(g)));
                continue;
            }
            for (const Member& each : groups_[g].members) {
                if (fs::exists(each.project.missed(), ec)) {
                    problems.push_back(each.project.root.string() + ": its save ended before step " +
                                       std::to_string(groups_[g].step));
                } else {
                    each.then(each.project.root);
                }
            }
        }
        groups_.clear();
    }

    std::vector<std::string> problems;

private:
    // A place of a group, and what reads it once the group is killed (given the place's folder).
    struct Member {
        place_sweep::PlacedProject project;
        std::function<void(const fs::path&)> then;
    };
    // Places whose save of `killed` over `before` is killed after `step`, all in one fork.
    struct Group {
        std::vector<Version> before;
        Version killed;
        int step = 0;
        std::function<bool()> prepare;
        std::vector<Member> members;
    };

    Group& add_group(std::vector<Version> before, const Version& killed, int step) {
        groups_.push_back({std::move(before), killed, step, {}, {}});
        return groups_.back();
    }
    void member(Group& group, std::string project, std::function<void(const fs::path&)> then,
                bool through_link = false) {
        group.members.push_back({place_sweep::PlacedProject{next_folder("place"), std::move(project), through_link},
                                 std::move(then)});
    }
    fs::path next_folder(std::string_view kind) { return root_ / (std::string(kind) + " " + std::to_string(++made_)); }
    fs::path problem_of(std::size_t group) const { return root_ / ("group " + std::to_string(group) + ".problem"); }
    static void tell(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

    static int steps(const World& world) {
        return static_cast<int>(world.cut_off().last_moment - world.cut_off().first_moment - 1);
    }
    // The most takes a version of the cut-off save has.
    static std::size_t takes_of(const World& world) {
        const Save& save = world.cut_off();
        const std::size_t fresh = world.versions[save.new_version].takes.size();
        return std::max(fresh, save.old_version ? world.versions[*save.old_version].takes.size() : std::size_t{0});
    }

    // A project "S" of `group` (through a link, `through_link`), once killed read as it lies: a case
    // of `kind` in `family`, of world `w`.
    void as_it_lies(Group& group, std::size_t w, const std::string& family, Kind kind, bool through_link = false) {
        const std::string what = "killed after step " + std::to_string(group.step);
        member(group, "S",
               [=, this](const fs::path& folder) {
                   World& world = worlds_[w];
                   const Place place = seen(world, folder, through_link);
                   add(w, family, what, place, kind, copy_of(world, place_sweep::place_files(place, world)));
               },
               through_link);
    }

    // Another window's Package project as… over project "X", a first save like world `w`'s killed
    // after `step`.
    void package_member(Group& group, std::size_t w, int step) {
        const std::size_t takes = group.killed.takes.size();
        member(group, "X", [=, this](const fs::path& folder) {
            Place place;
            place.root = folder;
            place.token = place_sweep::token_below({folder / "X", folder / "X/Audio Files"});
            add(w, "Package project as… over a cut-off first save",
                std::to_string(takes) + " takes, the first save killed after step " + std::to_string(step), place,
                Kind::PackageAs, {});
        });
    }

    // In the process the kill ends: the project saved as `version` in `folder`, opened, take 1
    // edited in place with its date set back, in one tick of the times the remembered checksums see
    // (checked: the file's modification time and its status-change time, cut down to that tick, are
    // what they were when the open read it, so nothing but its bytes tells the edit). A tick may pass
    // between the open and the edit: then again, in the next one. False when it never held.
    static bool edit_between_open_and_save(const fs::path& folder, const Version& version, const std::string& bytes,
                                           bool one_second) {
        const std::string path = (folder / "S" / kProjectFile).string();
        const std::int64_t tick = one_second ? 1 : 3600;  // seconds, as set_coarse_times_for_tests is set above
        for (int attempt = 0; attempt < 8; ++attempt) {
            std::error_code ec;
            fs::remove_all(folder / "S", ec);
            fs::create_directories(folder / "S");
            if (one_second) place_sweep::early_in_a_second();
            if (!save_version(path, version) || !cut_off_save::open_as_the_command_does(path)) return false;
            const fs::path take = folder / "S" / kTakeOne;
            struct stat read {};
            struct stat edited {};
            if (::stat(take.c_str(), &read) == 0 && place_sweep::edit_in_place(take, bytes, true) &&
                ::stat(take.c_str(), &edited) == 0 && read.st_mtim.tv_sec == edited.st_mtim.tv_sec &&
                read.st_mtim.tv_nsec == edited.st_mtim.tv_nsec && read.st_ctim.tv_sec / tick == edited.st_ctim.tv_sec / tick &&
                (!one_second || read.st_ctim.tv_nsec == edited.st_ctim.tv_nsec)) {
                return true;
            }
        }
        return false;
    }

    // The length of the take whose file has `content`, if a version has one.
    static std::optional<std::size_t> take_length(const World& world, Id content) {
        for (std::size_t v = 0; v < world.versions.size(); ++v) {
            for (std::size_t t = 0; t < world.versions[v].takes.size(); ++t) {
                const auto name = world.pool.find_name("Audio Files/Take " + std::to_string(t + 1) + ".wav");
                const auto found = name ? world.files[v].takes.find(*name) : world.files[v].takes.end();
                if (found != world.files[v].takes.end() && found->second == content) {
                    return world.versions[v].takes[t].first;
                }
            }
        }
        return std::nullopt;
    }

    // The file `name` of world `w`'s place killed after `step`, edited after the crash to hold a
    // take of `length` frames at kEditLevel, its date set back or its own.
    void edited_after_the_crash(Group& group, std::size_t w, int step, const std::string& name, std::size_t length,
                                bool keep_time) {
        const std::string bytes = edit_bytes(length);
        member(group, "S", [=, this](const fs::path& folder) {
            World& world = worlds_[w];
            Place place = seen(world, folder);
            const std::string what = "killed after step " + std::to_string(step) + ", " + name + " edited";
            place.unedited = copy_of(world, place_sweep::place_files(place, world));
            const fs::path file = folder / "S" / place_sweep::with_token(name, world.cut_off().token, place.token);
            if (!place_sweep::edit_in_place(file, bytes, keep_time)) {
                problems.push_back(what + ": it could not be edited in place");
                return;
            }
            place.edit = world.pool.content(bytes);
            place.user_bytes = true;
            place.edited_take = take_number(name);
            place.edit_level = kEditLevel;
            place.identity_kept = keep_time;
            const Copy copy = copy_of(world, place_sweep::place_files(place, world));
            add(w,
                keep_time ? "in place, a take edited after the crash, its date set back"
                          : "in place, a take edited after the crash, its date its own",
                what, std::move(place), Kind::InPlace, copy);
        });
    }

    // The place in `folder` once its save was killed, its records counted as its world's cut-off
    // save's.
    static Place seen(World& world, const fs::path& folder, bool through_link = false) {
        Place place;
        place.root = folder;
        place.through_link = through_link;
        place.token =
            place_sweep::token_below({folder / "S", folder / "S/Audio Files", folder / place_sweep::kElsewhere});
        for (const auto& [name, bytes] : place_sweep::place_files(place, world)) {
            if (!name.ends_with(".kept") || name.starts_with(kRecovered)) continue;
            place.record = true;
            world.saves.back().records.insert(world.pool.content(bytes));
        }
        return place;
    }

    // A take of `length` frames at kEditLevel, as a save writes it.
    const std::string& edit_bytes(std::size_t length) {
        auto [at, fresh] = edits_.try_emplace(length);
        if (fresh) at->second = place_sweep::take_bytes(root_ / "edits", length, kEditLevel);
        return at->second;
    }

    void add(std::size_t w, const std::string& family, std::string what, Place place, Kind kind, Copy copy) {
        places_.push_back(std::move(place));
        cases_.add(w, family, std::move(what), std::move(copy), false, kind, places_.size() - 1);
    }

    std::vector<World>& worlds_;
    Cases& cases_;
    std::vector<Place>& places_;
    const fs::path root_;
    std::map<std::size_t, std::string> edits_;
    std::deque<Group> groups_;  // grows while a group is filled: its members stay where they are
    int made_ = 0;
};

//-------------------------------------------------------------------------------------------------
// [SECTION] The judge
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
    OpenedWithTheEdit,    // opened whole, a take edited in place read for the file its identity says it was
    // Package project as… where a cut-off save lies:
    AskedThenSaved,          // asked, and once answered saved the window's project
    AskedThenNotSaved,       // asked, and once answered saved nothing and said so
    NothingThereSaved,       // nothing of a save there: saved without asking
    ReplacedWithoutAsking,   // wrote where a cut-off save's files lie without asking
    AskedSomethingElse,      // asked another question than whether to replace the project there
    ChangedBeforeTheAnswer,  // asked, but changed the folder before the answer
    ToldSavedNothingSaved,   // the window says "Saved", and the project is not what it saved
    // Another save over a cut-off save's temporary files:
    SavedItsContent,     // saved, and the project opens as what it saved
    SavedNotItsContent,  // said it saved, and the project does not open as what it saved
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
    "opened whole, the edited take read by its identity",
    "asked, then saved once answered",
    "asked, then saved nothing and said so",
    "nothing of a save there, saved",
    "replaced without asking",
    "asked another question",
    "changed files before the answer",
    "told \"Saved\", the project is not what it saved",
    "saved, opens as what it saved",
    "saved, does not open as what it saved",
};
static_assert(std::size(kOutcomeNames) == static_cast<std::size_t>(Outcome::kCount));

bool passes(Outcome outcome) {
    switch (outcome) {
        case Outcome::OpenedWhole:
        case Outcome::Refused:
        case Outcome::AsItStands:
        case Outcome::OpenedWithTheEdit:
        case Outcome::AskedThenSaved:
        case Outcome::AskedThenNotSaved:
        case Outcome::NothingThereSaved:
        case Outcome::SavedItsContent:
            return true;
        default:
            return false;
    }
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

// Whether `needed` (each content by the name that held it) is all still held by one of `held`; the
// names of what is not go into `detail`.
bool all_held(const World& world, const std::map<Id, std::string>& needed, std::initializer_list<const Files*> held,
              std::string& detail) {
    bool all = true;
    for (const auto& [content, name] : needed) {
        const std::string& bytes = world.pool.content_of(content).bytes;
        const bool kept = std::any_of(held.begin(), held.end(), [&](const Files* files) {
            return std::any_of(files->begin(), files->end(), [&](const auto& entry) { return entry.second == bytes; });
        });
        if (kept) continue;
        detail += "; LOST the bytes of " + name;
        all = false;
    }
    return all;
}

// Opens a copy written anew, or a place where it lies (`place`), and judges the open by the rule.
class Judge {
public:
    Judge(const Case& c, const World& world, const fs::path& folder, const Place* place = nullptr)
        : c_(c), world_(world), folder_(folder), place_(place), project_((place ? place->root : folder) / "S"),
          path_((project_ / kProjectFile).string()) {}

    Judged run() {
        if (!place_) {
            std::error_code ec;
            fs::remove_all(folder_, ec);
            write_copy(project_, world_, c_.copy);
        }
        copy_ = world_.files_of(c_.copy);
        expected_ = expect(world_, c_.copy);
        // A take edited in place whose identity was kept may be read for the file it was.
        if (place_ && place_->edit && place_->identity_kept) {
            const Expectation unedited = expect(world_, place_->unedited);
            expected_.versions.insert(unedited.versions.begin(), unedited.versions.end());
        }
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
    // What the folder holds now: a place as a copy of its world shows it.
    Files now() const { return place_ ? place_sweep::place_files(*place_, world_) : files_below(project_); }

    // Counts a version's file that the copy held whole, or the user's edit, and none of `held` holds
    // now, whichever version the open brought.
    void account(std::initializer_list<const Files*> held) {
        std::map<Id, std::string> needed;  // content → the name that held it in the copy
        for (const auto& [name, content] : c_.copy) {
            const bool users = place_ && place_->user_bytes && place_->edit == content;
            if (world_.version_contents.contains(content) || users) needed.emplace(content, world_.pool.name_of(name));
        }
        if (!all_held(world_, needed, held, judged_.detail)) judged_.lost = true;
    }

    // The version `loaded` is; with a take edited in place whose identity was kept, also a version
    // with that take holding the edit (`read_the_edit_`).
    std::optional<std::size_t> version_read(const Result<LoadedProject>& loaded) {
        read_the_edit_ = false;
        if (!loaded) return std::nullopt;
        if (const std::optional<std::size_t> version = version_of(world_, *loaded)) return version;
        if (!place_ || !place_->edit || !place_->identity_kept) return std::nullopt;
        for (std::size_t v = 0; v < world_.versions.size(); ++v) {
            Version edited = world_.versions[v];
            if (place_->edited_take == 0 || place_->edited_take > edited.takes.size()) continue;
            edited.takes[place_->edited_take - 1].second = place_->edit_level;
            if (holds(*loaded, edited)) {
                read_the_edit_ = true;
                return v;
            }
        }
        return std::nullopt;
    }
    // Whether the rule lets the open bring `version`: one of its versions, or one with the same
    // content (a save of the same documents).
    bool chosen(std::size_t version) const {
        return std::any_of(expected_.versions.begin(), expected_.versions.end(),
                           [&](std::size_t v) { return world_.versions[v] == world_.versions[version]; });
    }
    // The version read (version_read just before), with the edit in its take where it read that.
    std::string version_text(std::optional<std::size_t> version) const {
        if (!version) return "a mix";
        const std::string edit =
            read_the_edit_ ? " with the edit in take " + std::to_string(place_->edited_take) : std::string();
        return "version " + std::to_string(*version) + edit;
    }

    // What an open of S.dezoruv that read a version (or none) gives, leaving `after`.
    Outcome opened(std::optional<std::size_t> version, const Files& after) {
        if (expected_.orphans) return Outcome::OrphansOpened;
        if (expected_.saves.empty()) {
            if (!version) return Outcome::AsItStands;
            return read_the_edit_ ? Outcome::OpenedWithTheEdit : Outcome::OpenedWhole;
        }
        if (!version) return Outcome::Mix;
        if (expected_.by_rule() && !chosen(*version)) return Outcome::NotTheChosenVersion;
        if (save_left(after, copy_, expected_)) return Outcome::Left;
        return read_the_edit_ ? Outcome::OpenedWithTheEdit : Outcome::OpenedWhole;
    }

    // The duplicate, opened first, settles the record by S.dezoruv's rule or changes nothing; once it
    // changed something, S.dezoruv opens as the version the rule chooses (or refuses with nothing
    // changed). None when it changed nothing: S.dezoruv is then judged as any copy.
    std::optional<Outcome> open_the_duplicate() {
        auto loaded = cut_off_save::open_as_the_command_does((project_ / kDuplicate).string());
        const Files after = now();
        judged_.detail += "; the duplicate " + (loaded ? std::string("opened") : "refused: " + loaded.error()) +
                          ", leaving " + listing(after);
        if (after == copy_) {
            if (loaded && expected_.orphans) return Outcome::OrphansOpened;
            if (loaded && !expected_.tokens.empty()) return Outcome::DuplicatePastRecord;
            return std::nullopt;
        }
        auto again = cut_off_save::open_as_the_command_does(path_);
        const Files after_again = now();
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
        const Files after = now();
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
        // A place's token read as its world's, so that the names in the text are the copy's.
        const std::string seen_error =
            place_ ? place_sweep::with_token(error, place_->token, world_.cut_off().token) : error;
        if (expected_.saves.empty() && !error.starts_with("A save cut off by a crash") &&
            !names_a_left_temporary(seen_error)) {
            return Outcome::TemporaryUnnamed;
        }
        const std::optional<fs::path> moved_into = follow(project_, way_out_of(error));
        const Files followed = now();
        auto again = cut_off_save::open_as_the_command_does(path_);
        const Files after_again = now();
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
        // A project file that is not there: its name, or a link that leads nowhere.
        const bool nowhere = error.starts_with("It is a link to ") && error.ends_with(", which is not there");
        if (error.find(" is missing its audio file (") != std::string::npos || error.starts_with("No such file") ||
            nowhere) {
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
    const Place* place_;
    const fs::path project_;
    const std::string path_;
    Files copy_;
    Expectation expected_;
    Judged judged_;
    bool read_the_edit_ = false;
};

//-------------------------------------------------------------------------------------------------
// [SECTION] The judges of the saves in a place
//-------------------------------------------------------------------------------------------------

// Whether `files` hold anything of a cut-off save: a record, or a file under a save's token.
bool holds_a_save(const Files& files) {
    return std::any_of(files.begin(), files.end(), [](const auto& entry) {
        const std::string& name = entry.first;
        return !name.starts_with(kRecovered) &&
               (name.ends_with(".kept") || !place_sweep::token_in(fs::path(name).filename().string()).empty());
    });
}

// The files of `files` that `wanted` accepts and that hold a version's file whole: each content by
// the name that held it.
std::map<Id, std::string> version_files_in(const World& world, const Files& files,
                                           const std::function<bool(const std::string&)>& wanted) {
    std::map<Id, std::string> found;
    for (const auto& [name, bytes] : files) {
        const std::optional<Id> content = world.pool.find_content(bytes);
        if (wanted(name) && content && world.version_contents.contains(*content)) found.emplace(*content, name);
    }
    return found;
}

DocPtr window_doc(const std::pair<std::size_t, float>& take) {
    auto doc = std::make_shared<Doc>();
    doc->sample_rate = 48000;
    doc->depth = Depth::Float32;
    doc->title = "window";
    doc->channels.clear();
    doc->channels.emplace_back(std::vector<float>(take.first, take.second));
    return doc;
}

// What a window's status line and message card say.
std::string said(const AppState& app) {
    const std::vector<std::string> message = waiting_message(app);
    return "\"" + app.status.text + "\"" + (message.empty() ? "" : ", the card \"" + message[0] + "\"");
}

// Whether the project at `path` opens as what the window holds.
bool opens_as_the_window(const std::string& path) {
    const auto loaded = cut_off_save::open_as_the_command_does(path);
    return loaded && holds(*loaded, kWindow);
}

// Another window holding kWindow runs Package project as… and chooses "X.dezoruv" beside the
// place's project folder "X", whose first save a crash cut off. Where the folder holds anything of
// that save, it must ask before it writes, change nothing until answered, and once answered yes
// lose none of that save's files (each of them whole before still below "X") and say "Saved" only
// where the project is then what it saved.
Judged judge_package_as(const World& world, const Place& place) {
    Judged judged;
    const fs::path folder = place.root / "X";
    const std::string target = (folder / "X.dezoruv").string();
    const Files before = files_below(folder);
    const bool of_a_save = holds_a_save(before);
    std::map<Id, std::string> needed;  // that save's files, each whole
    if (of_a_save) needed = version_files_in(world, before, [](const std::string&) { return true; });
    judged.detail = listing(before);

    TestServices fakes;
    fakes.paths.config = (place.root / "config").string();
    AppState app(fakes.services());
    app.doc = window_doc(kWindow.takes[0]);
    auto take = std::make_shared<Take>();
    take->doc = window_doc(kWindow.takes[1]);
    take->number = 2;
    app.takes.push_back(std::move(take));
    app.current_take_no = 1;
    app.next_take_no = kWindow.counter;
    app.dirty = true;
    fakes.file_panels.answer(place.root / "X.dezoruv");
    dispatch(app, Action::SaveProjectAs);
    const PendingDialog::Confirm* asked =
        app.pending_dialog ? app.pending_dialog->get<PendingDialog::Confirm>() : nullptr;
    const Files at_the_question = files_below(folder);
    if (!asked) {
        judged.detail += "; not asked: " + said(app) + ", leaving " + listing(at_the_question);
        judged.lost = !all_held(world, needed, {&at_the_question}, judged.detail);
        const bool told_saved = app.status.text.starts_with("Saved project");
        judged.outcome = of_a_save                                   ? Outcome::ReplacedWithoutAsking
                         : told_saved && !opens_as_the_window(target) ? Outcome::ToldSavedNothingSaved
                                                                      : Outcome::NothingThereSaved;
        return judged;
    }
    judged.detail += "; asked \"" + asked->message + "\"";
    if (asked->message != "A project called \"X\" is already here. Replace it?") {
        judged.lost = !all_held(world, needed, {&at_the_question}, judged.detail);
        judged.outcome = Outcome::AskedSomethingElse;
        return judged;
    }
    if (at_the_question != before) {
        judged.detail += ", leaving " + listing(at_the_question);
        judged.lost = !all_held(world, needed, {&at_the_question}, judged.detail);
        judged.outcome = Outcome::ChangedBeforeTheAnswer;
        return judged;
    }
    const Action yes = asked->action;
    app.pending_dialog.reset();
    dispatch(app, yes);
    const Files after = files_below(folder);
    judged.detail += ", then yes: " + said(app) + ", leaving " + listing(after);
    judged.lost = !all_held(world, needed, {&after}, judged.detail);
    if (!app.status.text.starts_with("Saved project")) {
        judged.outcome = Outcome::AskedThenNotSaved;
    } else {
        judged.outcome = opens_as_the_window(target) ? Outcome::AskedThenSaved : Outcome::ToldSavedNothingSaved;
    }
    return judged;
}

// Another save of kOther to the place's project "S", whose save a crash cut off before its record,
// without an open first: the whole temporary files that save left (perhaps a take's only copy) stay
// below "S", and the project opens as what the save wrote; or the save refuses with nothing changed.
Judged judge_save_over(const World& world, const Place& place) {
    Judged judged;
    const fs::path folder = place.root / "S";
    const std::string path = (folder / kProjectFile).string();
    const Files before = files_below(folder);
    const std::map<Id, std::string> needed =
        version_files_in(world, before, [](const std::string& name) { return name.ends_with(".tmp"); });
    judged.detail = listing(before);
    const Status saved = write_version(path, kOther);
    const Files after = files_below(folder);
    judged.lost = !all_held(world, needed, {&after}, judged.detail);
    if (!saved) {
        judged.detail += "; the save refused: " + saved.error() + ", leaving " + listing(after);
        judged.outcome = after == before ? Outcome::Refused : Outcome::ChangedAndRefused;
        return judged;
    }
    const auto opened = cut_off_save::open_as_the_command_does(path);
    judged.detail += "; saved, leaving " + listing(after) + (opened ? "" : "; the open refused: " + opened.error());
    judged.outcome = opened && holds(*opened, kOther) ? Outcome::SavedItsContent : Outcome::SavedNotItsContent;
    return judged;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] The sweep
//-------------------------------------------------------------------------------------------------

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
    for (const auto& shapes : {std::span<const Shape>(kShapes), std::span<const Shape>(kSavedAgainShapes)}) {
        for (const Shape& shape : shapes) {
            worlds.push_back(build_world(shape.name, shape.versions, shape.from_nothing,
                                         root.path() / ("save " + std::to_string(worlds.size()))));
            ASSERT_EQ(worlds.back().saves.size(), shape.versions.size() - (shape.from_nothing ? 0 : 1)) << shape.name;
            for (const Save& save : worlds.back().saves) ASSERT_EQ(save.token.size(), 16u) << shape.name;
        }
    }

    // The places first: each is a save killed in a fork, which must not run beside another thread,
    // so they are made by worker processes before the judges' threads start. Then the copies.
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    Cases cases;
    std::vector<Place> places;
    PlaceMaker maker(worlds, cases, places, root.path() / "places");
    for (std::size_t w = 0; w < std::size(kShapes); ++w) {
        maker.killed(w, w < kSingleSaves || w == kFirstSave, w == kFirstSave);
    }
    maker.package_as(0, 0);
    maker.first_save_through_a_link();
    for (std::size_t w = kSavedAgain; w < worlds.size(); ++w) {
        maker.edited_between_open_and_save(
            w, root.path() / "ticks",
            "in place, take 1 edited between the open and the save (times seen by the hour)", false);
    }
    const test::Ext2Folder one_second(std::uint64_t{64} << 20, test::TempFolder::On::Tmpfs);
    if (!one_second.path().empty()) {
        for (std::size_t w = kSavedAgain; w < worlds.size(); ++w) {
            maker.edited_between_open_and_save(
                w, one_second.path(),
                "in place, take 1 edited between the open and the save (ext2, one-second times)", true);
        }
    } else {
        std::printf("skipped: take 1 edited between the open and the save on ext2 with one-second times (%s)\n",
                    one_second.refusal().c_str());
    }
    maker.make(workers);
    for (const std::string& problem : maker.problems) ADD_FAILURE() << problem;
    const std::size_t placed = cases.all.size();
    copies_of(worlds, cases);

    Tally tally;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            const fs::path folder = root.path() / ("worker " + std::to_string(w));
            for (std::size_t i; (i = next++) < cases.all.size();) {
                const Case& c = cases.all[i];
                const World& world = worlds[c.world];
                const Place* place = c.kind == Kind::Copy ? nullptr : &places[c.place];
                Judged judged;
                switch (c.kind) {
                    case Kind::Copy:
                    case Kind::InPlace:
                        judged = Judge(c, world, folder, place).run();
                        break;
                    case Kind::PackageAs:
                        judged = judge_package_as(world, *place);
                        break;
                    case Kind::SaveOver:
                        judged = judge_save_over(world, *place);
                        break;
                }
                tally.add(cases.families[c.family], world.name + ", " + c.what, judged);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    std::size_t failures = 0;
    std::printf("%zu copies of %zu worlds\n", cases.all.size() - placed, std::size(kShapes));
    std::printf("%zu places of %zu worlds\n", placed, worlds.size());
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
