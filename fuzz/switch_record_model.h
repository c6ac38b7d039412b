// The real saves switch_record_fuzz.cpp models, and how a copy of the project folder leaves their
// files: a save of three takes over two cut off at any of its steps (after a first save that
// finished, or as the project's first save), each folder copied at its own moment, some files left
// out, some as the save before the last left them, some torn, one edited in place, and a duplicate
// of the project file beside them. The top of switch_record_fuzz.cpp says what an input's bytes
// choose; this header makes the files as they choose and gives the record the save wrote.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "io/wav_writer.h"
#include "project/project_file.h"
#include "support/file_identity.h"

namespace dz::fuzz {

namespace fs = std::filesystem;

constexpr std::string_view kToken = "0123456789abcdef";
constexpr std::string_view kOtherToken = "fedcba9876543210";
constexpr std::string_view kTodaysHeader = "dezoruv switch record 6";
constexpr std::string_view kFifthHeader = "dezoruv switch record 5";

// Gives the file at `path` a modification time no other file the target writes has: an identity
// (device, inode, time) then never matches another file's, even where a freed inode number is given
// to a new file within the clock's tick.
inline void write_file_time(const fs::path& path) {
    static std::uint64_t written = 0;
    ++written;
    const struct timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(1'600'000'000 + written / 1'000'000'000), static_cast<long>(written % 1'000'000'000)}};
    (void)::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Writes `bytes` to `path`, with a modification time of its own.
inline void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    write_file_time(path);
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string tokened(const std::string& name, std::string_view ending, std::string_view token = kToken) {
    return name + "." + std::string(token) + std::string(ending);
}

// Puts a new file (another inode, whatever the one it replaces had) under `path`: written beside it
// first, then renamed over it, so that no identity a record gives can match it. `holes`: the file
// is `size` bytes of holes (a file system that lost its blocks; its time is then the time it was
// cut to its size, never one a record gives), else it holds `bytes`.
inline void replace_anew(const fs::path& path, std::string_view bytes, bool holes = false, std::uint64_t size = 0) {
    const fs::path beside = path.string() + ".~torn";
    if (holes) {
        write_file(beside, "");
        (void)::truncate(beside.c_str(), static_cast<off_t>(size));
    } else {
        write_file(beside, bytes);
    }
    std::error_code ec;
    fs::rename(beside, path, ec);
}

// The byte an edit in place changes: the last; the first of the second piece a settle compares
// files in (a file longer than one piece; else the last); or none (the file rewritten with its own
// bytes).
enum class EditedByte : std::uint8_t { Last, SecondPiece, None };

// The pieces a settle reads two files in to compare them (switch_removal.cpp).
constexpr std::size_t kComparedPiece = std::size_t{1} << 16;

// What the bytes after `more` choose (see the top of switch_record_fuzz.cpp).
struct SaveChoices {
    enum class History : std::uint8_t { OneSave, TwoSaves, FirstSave };
    bool modelled = false;
    unsigned project_moment = 0;
    unsigned audio_moment = 0;
    unsigned fails_after = 0;  // the moment the save fails after; 0: it runs to its end
    unsigned contents = 0;
    History history = History::OneSave;
    bool fifth_form = false;         // the record written as the fifth form writes it
    std::uint16_t left_out = 0;      // the save's names the copy leaves out
    unsigned from_save_before = 0;   // bits 0-2: "P.dezoruv", "Take 1.wav", "Take 2.wav" as the save before left them
    unsigned duplicate = 0;          // "A copy.dezoruv": 0 none, 1 made before the save, 2 made after the crash
    bool duplicate_opened = false;   // the project opened as "A copy.dezoruv"
    bool torn_as_holes = false;
    std::uint16_t torn = 0;          // the save's names torn (bits 0-9), "A copy.dezoruv" (bit 10)
    unsigned set_aside_folder = 0;   // "Recovered after a crash": 0 none, 1 a folder, 2 a link, 3 a file
    // The folders a settle would make for a record of "P.dezoruv" in the next few seconds, made there
    // before (as an earlier settle in the same second leaves them).
    bool set_aside_names_taken = false;
    // One of the save's names edited in place: its file rewritten in the same inode with other bytes
    // of its size, as a tool that rewrites a file in place does.
    struct Edit {
        unsigned name = 0;          // 0 none, else 1 + its bit in the mask's order (save_names), mod 10
        unsigned after_moment = 0;  // the save's moment it is made after; 0: after the crash, before the read
        bool keeps_time = false;    // its modification time set back to what it was ("touch -r")
        bool other_version = false; // the bytes of the other version's file of its target, where they fit
        EditedByte where = EditedByte::Last;
    } edit;
};

// The bytes a target's file holds in each version: a take made where nothing was, and the project
// file of a first save, have no old one.
struct TargetBytes {
    std::string target;
    std::string old_bytes;
    std::string new_bytes;
};

// What the model leaves: the record's text, whether each folder's moment holds the record, the
// bytes of each version, and whether a file was edited with its time kept (its identity then still
// matches the one the record gives, with other bytes).
struct ModelledSave {
    std::string record;
    bool record_in_project = false;
    bool record_in_audio = false;
    std::vector<TargetBytes> versions;
    bool edited_keeping_time = false;
};

// The save's names, below the project folder, in the order of the masks' bits.
const std::string kProjectFile = "P.dezoruv";
const std::string kDuplicate = "A copy.dezoruv";
const std::string kTake1 = "Audio Files/Take 1.wav";
const std::string kTake2 = "Audio Files/Take 2.wav";
const std::string kTake3 = "Audio Files/Take 3.wav";

inline std::vector<std::string> save_names() {
    return {kProjectFile,
            tokened(kProjectFile, ".tmp"),
            kTake1,
            tokened(kTake1, ".tmp"),
            tokened(kTake1, ".old"),
            kTake2,
            tokened(kTake2, ".tmp"),
            tokened(kTake2, ".old"),
            kTake3,
            tokened(kTake3, ".tmp")};
}

// The name an edit's choice gives, below the project folder; empty for none.
inline std::string edited_name(const SaveChoices::Edit& edit) {
    const std::vector<std::string> names = save_names();
    return edit.name == 0 ? std::string() : names[(edit.name - 1) % names.size()];
}

// The bytes of the other version's file of the target `name` belongs to ("<target>", or its
// temporary or kept name), where `bytes` are one version's and the other's are of their size and
// differ; else `bytes` with the byte `where` chooses changed (a line's end to a space and back,
// else its lowest bit), so that a project file stays JSON and a take a WAV file.
inline std::string edited_bytes(const std::string& name, const std::string& bytes, const ModelledSave& save,
                                bool other_version, EditedByte where) {
    if (where == EditedByte::None) return bytes;
    if (other_version) {
        for (const TargetBytes& target : save.versions) {
            if (!name.starts_with(target.target)) continue;
            const std::string& other = bytes == target.old_bytes   ? target.new_bytes
                                       : bytes == target.new_bytes ? target.old_bytes
                                                                   : bytes;
            if (other.size() == bytes.size() && other != bytes) return other;
        }
    }
    std::string edited = bytes;
    char& changed = where == EditedByte::SecondPiece && edited.size() > kComparedPiece ? edited[kComparedPiece]
                                                                                     : edited.back();
    changed = changed == '\n' ? ' ' : changed == ' ' ? '\n' : static_cast<char>(changed ^ 1);
    return edited;
}

// Edits the regular file under the name `edit` chooses below `project` in place: the same inode,
// other bytes of its size, and its modification time set back to what it was or a new one of its
// own (its status-change time is the edit's: no program can set it back). Nothing for anything but
// a regular file that holds something.
inline void edit_in_place(const fs::path& project, const SaveChoices::Edit& edit, ModelledSave& save) {
    const std::string name = edited_name(edit);
    if (name.empty()) return;
    const fs::path path = project / name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return;
    const std::string edited = edited_bytes(name, read_file(path), save, edit.other_version, edit.where);
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    const bool written = ::pwrite(fd, edited.data(), edited.size(), 0) == static_cast<ssize_t>(edited.size());
    ::close(fd);
    if (!written) return;
    if (edit.keeps_time) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
        (void)::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    } else {
        write_file_time(path);
    }
    save.edited_keeping_time = save.edited_keeping_time || edit.keeps_time;
}

// A float WAV file of one channel: `frames` samples of `level`.
inline std::string wav_bytes(std::uint64_t frames, float level) {
    const std::vector<std::uint8_t> header = wav_header(48000, 1, frames, WavFormat::float32());
    std::string bytes(header.begin(), header.end());
    for (std::uint64_t i = 0; i < frames; ++i) {
        char sample[sizeof level];
        std::memcpy(sample, &level, sizeof level);
        bytes.append(sample, sizeof level);
    }
    return bytes;
}

// A take of the model's: 32,768 + `units` frames of `level`, so that every take spans two whole
// pieces of those a settle compares files in and a part of a third (150 units, the shortest, are
// 131,716 bytes: two pieces and 644 bytes), and takes of other units differ in size.
inline std::string take_bytes(std::uint64_t units, float level) {
    constexpr std::uint64_t kTwoPiecesOfFrames = 2 * kComparedPiece / sizeof level;
    return wav_bytes(kTwoPiecesOfFrames + units, level);
}

// The project file naming takes 1 to `takes`, `current` the take being edited.
inline std::string project_bytes(std::uint32_t takes, std::uint32_t current = 1) {
    ProjectV2 project;
    project.current = current;
    project.take_count = takes;
    for (std::uint32_t no = 1; no <= takes; ++no) {
        TakeEntry take;
        take.no = no;
        take.file = take_file_name(no);
        project.takes.push_back(std::move(take));
    }
    project.shared_markers = SharedMarkers{48000, {}};
    return project_json(project);
}

// One step of the save on a folder: a rename, a removal, or its record coming or going.
struct Step {
    enum class Kind : std::uint8_t { Rename, Remove, RecordOn, RecordOff };
    unsigned moment = 0;
    bool audio = false;  // in "Audio Files" (else in the project folder)
    Kind kind = Kind::Rename;
    std::string from;
    std::string to;
};

// The save's steps, each at its moment (see the top of switch_record_fuzz.cpp). A first save keeps
// nothing aside: its moments 5 and 7 change nothing, and undone, it removes every take it made.
inline std::vector<Step> save_steps(unsigned fails_after, bool first_save) {
    using Kind = Step::Kind;
    struct Reached {
        const std::string& target;
        unsigned kept;     // the moment it was kept aside; 0 for a take made where nothing was
        unsigned renamed;  // the moment its new file took its place
        unsigned removed;  // the moment its kept entry goes, once the switch is made
    };
    const Reached takes[] = {
        {kTake1, first_save ? 0u : 5u, 6, 11}, {kTake2, first_save ? 0u : 7u, 8, 12}, {kTake3, 0, 9, 0}};
    std::vector<Step> steps = {{3, false, Kind::RecordOn, {}, {}}, {4, true, Kind::RecordOn, {}, {}}};
    for (const Reached& take : takes) {
        if (take.kept != 0) steps.push_back({take.kept, true, Kind::Rename, take.target, tokened(take.target, ".old")});
        steps.push_back({take.renamed, true, Kind::Rename, tokened(take.target, ".tmp"), take.target});
    }
    if (fails_after == 0) {
        steps.push_back({10, false, Kind::Rename, tokened(kProjectFile, ".tmp"), kProjectFile});
        for (const Reached& take : takes) {
            if (take.kept != 0) steps.push_back({take.removed, true, Kind::Remove, tokened(take.target, ".old"), {}});
        }
        steps.push_back({13, true, Kind::RecordOff, {}, {}});
        steps.push_back({14, false, Kind::RecordOff, {}, {}});
        return steps;
    }
    const auto done = [&](unsigned moment) { return moment <= fails_after; };
    std::erase_if(steps, [&](const Step& step) { return !done(step.moment); });
    unsigned moment = fails_after;
    // Each take the save reached, the last first: a kept one back over its target (the new file
    // in its place goes with it), a made one's new file removed.
    for (auto take = std::rbegin(takes); take != std::rend(takes); ++take) {
        if (take->kept != 0 && done(take->kept)) {
            steps.push_back({++moment, true, Kind::Rename, tokened(take->target, ".old"), take->target});
        } else if (take->kept == 0 && done(take->renamed)) {
            steps.push_back({++moment, true, Kind::Remove, take->target, {}});
        }
    }
    steps.push_back({++moment, true, Kind::RecordOff, {}, {}});
    steps.push_back({++moment, false, Kind::RecordOff, {}, {}});
    ++moment;
    for (const Reached& take : takes) {
        if (!done(take.renamed)) steps.push_back({moment, true, Kind::Remove, tokened(take.target, ".tmp"), {}});
    }
    steps.push_back({moment, false, Kind::Remove, tokened(kProjectFile, ".tmp"), {}});
    return steps;
}

// An old entry's words as the record's form names it: today "<kind> <size> <checksum> <identity>",
// in the fifth form without the checksum.
inline std::string entry_words(const fs::path& path, bool fifth_form) {
    std::string words = test::entry_text(path);
    if (fifth_form) {
        const std::size_t second = words.find(' ', words.find(' ') + 1);
        words.erase(second, words.find(' ', second + 1) - second);
    }
    return words;
}

// Makes the save's files below `project` as the choices give them, and returns its record and
// where the moments hold it (see the top of switch_record_fuzz.cpp). What is torn is torn later
// (tear_files), once the copy is made.
inline ModelledSave make_modelled_save(const fs::path& project, const SaveChoices& choices) {
    using History = SaveChoices::History;
    const bool first_save = choices.history == History::FirstSave;
    const bool same_sizes = choices.contents == 1 || choices.contents == 3;
    const bool same_takes = choices.contents == 2;
    const bool same_project_file = choices.contents == 3;
    const auto at = [&](const std::string& name) { return project / name; };
    // The old version, as the save before wrote it (a first save finds nothing).
    const std::string old_project = project_bytes(2);
    if (!first_save) {
        write_file(at(kProjectFile), old_project);
        write_file(at(kTake1), take_bytes(300, 0.25f));
        write_file(at(kTake2), take_bytes(200, 0.125f));
        if (choices.duplicate == 1) write_file(at(kDuplicate), old_project);
    }
    write_file(at(tokened(kTake1, ".tmp")),
               same_takes && !first_save ? take_bytes(300, 0.25f) : take_bytes(same_sizes ? 300 : 350, 0.5f));
    write_file(at(tokened(kTake2, ".tmp")),
               same_takes && !first_save ? take_bytes(200, 0.125f) : take_bytes(same_sizes ? 200 : 250, 0.375f));
    write_file(at(tokened(kTake3, ".tmp")), take_bytes(150, 0.625f));
    write_file(at(tokened(kProjectFile, ".tmp")),
               same_project_file && !first_save ? old_project : project_bytes(3));

    // The record, as the save writes it once its files are written.
    ModelledSave save;
    save.record = std::string(choices.fifth_form ? kFifthHeader : kTodaysHeader) + "\n" + std::string(kToken) +
                  "\ndeciding " + test::file_text(at(tokened(kProjectFile, ".tmp"))) + " " +
                  tokened(kProjectFile, ".tmp") + "\ninto " + kProjectFile + "\nwas " +
                  (first_save ? std::string("none") : test::file_text(at(kProjectFile))) + "\n";
    for (const std::string& take : {kTake1, kTake2}) {
        save.record += first_save ? "made " + test::file_text(at(tokened(take, ".tmp"))) + " " + take + "\n"
                                  : "take " + entry_words(at(take), choices.fifth_form) + " " +
                                        test::file_text(at(tokened(take, ".tmp"))) + " " + take + "\n";
    }
    save.record += "made " + test::file_text(at(tokened(kTake3, ".tmp"))) + " " + kTake3 + "\nend\n";
    for (const std::string& target : {kProjectFile, kTake1, kTake2, kTake3}) {
        const bool old = !first_save && target != kTake3;
        save.versions.push_back(
            {target, old ? read_file(at(target)) : std::string(), read_file(at(tokened(target, ".tmp")))});
    }

    // Each folder at its moment, and the edit made after its own moment in the folder that holds its
    // name, where the copy takes that folder then or later (a moment past the last is the last).
    const std::vector<Step> steps = save_steps(choices.fails_after, first_save);
    unsigned last = 0;
    for (const Step& step : steps) last = std::max(last, step.moment);
    const unsigned moments[2] = {std::min(choices.project_moment, last), std::min(choices.audio_moment, last)};
    const std::string edited = edited_name(choices.edit);
    const bool edit_in_audio = edited.starts_with("Audio Files/");
    for (const bool audio : {false, true}) {
        const unsigned moment = moments[audio ? 1 : 0];
        const std::vector<std::string> temporaries =
            audio ? std::vector<std::string>{tokened(kTake1, ".tmp"), tokened(kTake2, ".tmp"), tokened(kTake3, ".tmp")}
                  : std::vector<std::string>{tokened(kProjectFile, ".tmp")};
        for (const std::string& temporary : temporaries) {
            std::error_code ec;
            if (moment == 0) fs::remove(at(temporary), ec);
            if (moment == 1) write_file(at(temporary), "");
        }
        bool& record = audio ? save.record_in_audio : save.record_in_project;
        const auto take_steps = [&](unsigned after, unsigned until) {
            for (const Step& step : steps) {
                if (step.audio != audio || step.moment <= after || step.moment > until) continue;
                std::error_code ec;
                switch (step.kind) {
                    case Step::Kind::Rename: fs::rename(at(step.from), at(step.to), ec); break;
                    case Step::Kind::Remove: fs::remove(at(step.from), ec); break;
                    case Step::Kind::RecordOn: record = true; break;
                    case Step::Kind::RecordOff: record = false; break;
                }
            }
        };
        const unsigned edit_after = std::min(choices.edit.after_moment, last);
        if (!edited.empty() && edit_in_audio == audio && choices.edit.after_moment != 0 && edit_after <= moment) {
            take_steps(0, edit_after);
            edit_in_place(project, choices.edit, save);
            take_steps(edit_after, moment);
        } else {
            take_steps(0, moment);
        }
    }
    // A duplicate made after the crash, of the project file as the crash left it, before the copy
    // that leaves files out.
    if (choices.duplicate == 2 && fs::is_regular_file(fs::symlink_status(at(kProjectFile)))) {
        write_file(at(kDuplicate), read_file(at(kProjectFile)));
    }
    const std::vector<std::string> names = save_names();
    for (std::size_t bit = 0; bit < names.size(); ++bit) {
        std::error_code ec;
        if ((choices.left_out >> bit) & 1) fs::remove(at(names[bit]), ec);
    }
    // Files the copy took before the save before (which finished) replaced them: of the sizes of
    // the old version's, with other bytes.
    if (choices.history == History::TwoSaves) {
        const std::pair<const std::string&, std::string> earlier[] = {
            {kProjectFile, project_bytes(2, 2)}, {kTake1, take_bytes(300, 0.75f)}, {kTake2, take_bytes(200, 0.875f)}};
        for (unsigned bit = 0; bit < 3; ++bit) {
            if ((choices.from_save_before >> bit) & 1) replace_anew(at(earlier[bit].first), earlier[bit].second);
        }
    }
    return save;
}

// Tears the files the choices name: each regular file there becomes a new file of its size, all
// zeros or all holes, as a crash may leave one whose blocks were never written.
inline void tear_files(const fs::path& project, const SaveChoices& choices) {
    std::vector<std::string> names = save_names();
    names.push_back(kDuplicate);
    for (std::size_t bit = 0; bit < names.size(); ++bit) {
        if (((choices.torn >> bit) & 1) == 0) continue;
        const fs::path path = project / names[bit];
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const auto size = static_cast<std::uint64_t>(info.st_size);
        replace_anew(path, std::string(size, '\0'), choices.torn_as_holes, size);
    }
}

}  // namespace dz::fuzz
