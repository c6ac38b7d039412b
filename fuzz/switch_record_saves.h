// The real saves switch_record_fuzz.cpp runs once the read, the settle and the open of the folder it
// made are checked: saves of the project file as it was opened (write_project_files), in rounds,
// each over what the round before left. Before a save another tool may edit a take in place (after
// this process read it in an open, or wrote it in a save before: what it remembers of the take must
// not name it then), saves cut off before they wrote their record may have left temporary files,
// and the project may have no version yet (a first save). A round runs to its end, or a copy of the
// project folder is taken while it runs, as a sync tool takes one, and stands for the project folder
// from then on: a save cut off, copied. The top of switch_record_fuzz.cpp says what an input's
// bytes choose; this header makes what they choose. What happens between two durable steps of a
// running save (the copy now; another process acting on the project as well, once two may) is done
// from one place, run_saves' look at each step in switch_record_fuzz.cpp.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/content_digest.h"
#include "project/project_file.h"
#include "switch_record_model.h"

namespace dz::fuzz {

// What one round chooses (see the top of switch_record_fuzz.cpp).
struct SaveRound {
    enum class Takes : std::uint8_t { None, OtherSizes, SameSizes, TwoTakes };
    enum class EditedDate : std::uint8_t { None, Kept, SetBack, New };
    Takes takes = Takes::None;  // None: no save, in this round or after it
    EditedDate edited_date = EditedDate::None;
    EditedByte edited_byte = EditedByte::Last;
    std::string edited_take = kTake1;
    bool left_temporaries = false;
    bool first_save = false;
    bool cut = false;
    unsigned project_step = 0;  // the copy of the project folder's own entries, after this durable step
    unsigned audio_step = 0;    // and of "Audio Files"
};

// A round from its three bytes: `what` (the takes, the edit before it, the temporaries left, a first
// save), and the durable steps of the save the copy of each part of the project folder is taken
// after (both 0: none is taken).
inline SaveRound save_round(unsigned what, unsigned project_step, unsigned audio_step) {
    SaveRound round;
    round.takes = static_cast<SaveRound::Takes>(what & 3);
    round.edited_date = static_cast<SaveRound::EditedDate>((what >> 2) & 3);
    round.edited_byte = (what & 0x10) != 0 ? EditedByte::SecondPiece : EditedByte::Last;
    round.edited_take = (what & 0x20) != 0 ? kTake2 : kTake1;
    round.left_temporaries = (what & 0x40) != 0;
    round.first_save = (what & 0x80) != 0;
    round.cut = project_step != 0 || audio_step != 0;
    round.project_step = project_step;
    round.audio_step = audio_step;
    return round;
}

// The tokens of two saves cut off before they wrote their record.
constexpr std::string_view kLeftToken = "5555aaaa5555aaaa";
constexpr std::string_view kOtherLeftToken = "6666bbbb6666bbbb";

// What saves cut off before they wrote their record left below `project`, beside the project file
// `deciding` (its name there) and in "Audio Files": a whole temporary project file and take 1, an
// empty take 2, and a whole take 3 of another such save. Their bytes are no other file's.
inline void leave_temporaries(const fs::path& project, const std::string& deciding) {
    write_file(project / tokened(deciding, ".tmp", kLeftToken), project_bytes(1));
    write_file(project / tokened(kTake1, ".tmp", kLeftToken), take_bytes(170, 0.0625f));
    write_file(project / tokened(kTake2, ".tmp", kLeftToken), "");
    write_file(project / tokened(kTake3, ".tmp", kOtherLeftToken), take_bytes(180, 0.03125f));
}

// Takes away the version in place below `project` (the project file `deciding` and the takes), as
// in a project folder that was never saved: the next save is its first.
inline void remove_the_version(const fs::path& project, const std::string& deciding) {
    std::error_code ec;
    for (const std::string& name : {deciding, kTake1, kTake2, kTake3}) fs::remove(project / name, ec);
}

// Edits the take the round chooses in place, as another tool does after this process read or wrote
// it: the byte it chooses changed, and its modification time set back to what it was, set back a
// day, or one of its own. Nothing for anything but a regular file that holds something.
inline void edit_take(const fs::path& project, const SaveRound& round) {
    if (round.edited_date == SaveRound::EditedDate::None) return;
    const fs::path path = project / round.edited_take;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return;
    const std::string edited =
        edited_bytes(round.edited_take, read_file(path), ModelledSave{}, false, round.edited_byte);
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    const bool written = ::pwrite(fd, edited.data(), edited.size(), 0) == static_cast<ssize_t>(edited.size());
    ::close(fd);
    if (!written) return;
    if (round.edited_date == SaveRound::EditedDate::New) {
        write_file_time(path);
        return;
    }
    struct timespec modified = info.st_mtim;
    if (round.edited_date == SaveRound::EditedDate::SetBack) modified.tv_sec -= 24 * 60 * 60;
    const struct timespec times[2] = {{0, UTIME_OMIT}, modified};
    (void)::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// What a save of round `number` writes to `path`: its takes (float, one channel, every sample of
// take t at a level of its round's own) and the project file naming them.
struct SaveInput {
    std::vector<std::unique_ptr<Doc>> docs;
    ProjectWrite write;
};

inline SaveInput save_input(const std::string& path, const SaveRound& round, unsigned number) {
    using Takes = SaveRound::Takes;
    using Units = std::vector<std::uint64_t>;
    const Units units = round.takes == Takes::OtherSizes  ? Units{360, 260, 160}
                        : round.takes == Takes::SameSizes ? Units{300, 200, 150}
                                                          : Units{300, 200};
    SaveInput input;
    input.write.path = path;
    for (std::size_t t = 0; t < units.size(); ++t) {
        auto doc = std::make_unique<Doc>();
        doc->sample_rate = 48000;
        doc->depth = Depth::Float32;
        doc->channels.clear();
        const float level = 0.046875f * static_cast<float>(t + 1) + 0.0078125f * static_cast<float>(number);
        doc->channels.emplace_back(std::vector<float>(2 * kComparedPiece / sizeof(float) + units[t], level));
        input.write.takes.emplace_back(static_cast<std::uint32_t>(t + 1), doc.get());
        input.docs.push_back(std::move(doc));
    }
    input.write.shared_markers = SharedMarkers{48000, {}};
    input.write.current = 1;
    input.write.take_counter = static_cast<std::uint32_t>(units.size());
    return input;
}

// Another window, as another process, acting on the project once, after the chosen durable step of
// the chosen round's save (see the top of switch_record_fuzz.cpp): it opens the project, or saves a
// version of its own over it.
struct OtherWindow {
    enum class Acts : std::uint8_t { None, Opens, Saves };
    Acts acts = Acts::None;
    unsigned round = 0;
    unsigned after_step = 1;  // the first durable step is 1
};

inline OtherWindow other_window(unsigned what, unsigned step) {
    OtherWindow window;
    const unsigned acts = what & 3;
    window.acts = acts == 0 ? OtherWindow::Acts::None : acts == 1 ? OtherWindow::Acts::Opens : OtherWindow::Acts::Saves;
    window.round = (what >> 2) & 1;
    window.after_step = std::max(step, 1u);
    return window;
}

// The version the other window saves: two takes at levels no round's save gives them.
inline SaveInput other_windows_version(const std::string& path) {
    SaveRound round;
    round.takes = SaveRound::Takes::TwoTakes;
    return save_input(path, round, 7);
}

// The audio of each take of a version by its number (its rate and channels): what an open of it
// read, or what a save of it wrote. Two versions of the project never give one take the same audio.
using TakesAudio = std::map<std::uint32_t, std::pair<std::uint32_t, Channels>>;

inline TakesAudio takes_audio(const LoadedProject& loaded) {
    TakesAudio audio;
    audio[loaded.current] = {loaded.doc.sample_rate, loaded.doc.channels};
    for (const auto& [number, doc] : loaded.takes) audio[number] = {doc.sample_rate, doc.channels};
    return audio;
}

inline TakesAudio takes_audio(const SaveInput& input) {
    TakesAudio audio;
    for (const auto& [number, doc] : input.write.takes) audio[number] = {doc->sample_rate, doc->channels};
    return audio;
}

// The record `text` a save flushed below `folder`, with the checksum it gives each old take it keeps
// aside ("take <kind> <size> <checksum> <identity> <new file> <target>") replaced by that of the bytes
// the take holds as the record is flushed, where it gives one and the take is a regular file of that
// size: the record as the rule judges it, by what the save's files held, whatever the save
// remembered of them.
inline std::string truthful_record(const std::string& text, const fs::path& folder) {
    std::string truthful;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size() - 1) + 1;
        std::string line(rest.substr(0, end));
        rest.remove_prefix(end);
        // Fourteen words, then the target: "take", kind, size, checksum, identity (4), new file (6).
        std::vector<std::size_t> spaces;
        for (std::size_t at = line.find(' '); at != std::string::npos && spaces.size() < 14;
             at = line.find(' ', at + 1)) {
            spaces.push_back(at);
        }
        if (!line.starts_with("take ") || spaces.size() < 14 || line.substr(spaces[2] + 1, 4) == "none") {
            truthful += line;
            continue;
        }
        const std::string target = line.substr(spaces[13] + 1, line.size() - spaces[13] - 1 - (line.back() == '\n'));
        const std::string size = line.substr(spaces[1] + 1, spaces[2] - spaces[1] - 1);
        struct stat info {};
        const fs::path path = folder / target;
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && std::to_string(info.st_size) == size) {
            const std::string bytes = read_file(path);
            ContentSummer summer;
            summer.add(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            line.replace(spaces[2] + 1, spaces[3] - spaces[2] - 1, summer.result().digest.text());
        }
        truthful += line;
    }
    return truthful;
}

// A copy of the project folder taken while a save runs, as a sync tool takes one: its own entries
// (every one but "Audio Files" and what lies in it) after the save's durable step `project_step`,
// "Audio Files" after `audio_step` (0: before its first step); a part whose step never comes is
// copied once the save is over. A file is copied with its bytes and times (a copy has an identity of
// its own), a link with its text, a FIFO as a FIFO; a socket is left out.
class SaveCopy {
public:
    SaveCopy(fs::path project, fs::path copy, const SaveRound& round)
        : project_(std::move(project)), copy_(std::move(copy)), steps_{round.project_step, round.audio_step} {
        std::error_code ec;
        fs::remove_all(copy_, ec);
        fs::create_directories(copy_, ec);
        take_due();
    }
    // After each durable step of the save.
    void step() {
        ++seen_;
        take_due();
    }
    // Once the save is over.
    void finish() {
        for (const bool audio : {false, true}) {
            if (!taken_[audio]) take(audio);
        }
    }
    // The copy in place of the project folder.
    void replace_project() {
        std::error_code ec;
        fs::remove_all(project_, ec);
        fs::rename(copy_, project_, ec);
    }

private:
    void take_due() {
        for (const bool audio : {false, true}) {
            if (!taken_[audio] && steps_[audio] == seen_) take(audio);
        }
    }
    void take(bool audio) {
        taken_[audio] = true;
        std::error_code ec;
        for (auto entry = fs::recursive_directory_iterator(project_, ec);
             !ec && entry != fs::recursive_directory_iterator(); entry.increment(ec)) {
            const fs::path relative = entry->path().lexically_relative(project_);
            if ((*relative.begin() == "Audio Files") != audio) continue;
            const fs::path to = copy_ / relative;
            struct stat info {};
            if (::lstat(entry->path().c_str(), &info) != 0) continue;
            std::error_code made;
            if (S_ISDIR(info.st_mode)) {
                fs::create_directories(to, made);
                continue;
            }
            if (S_ISREG(info.st_mode)) {
                write_file(to, read_file(entry->path()));
            } else if (S_ISLNK(info.st_mode)) {
                fs::create_symlink(fs::read_symlink(entry->path(), made), to, made);
            } else if (!S_ISFIFO(info.st_mode) || ::mkfifo(to.c_str(), info.st_mode & 0777) != 0) {
                continue;
            }
            const struct timespec times[2] = {info.st_atim, info.st_mtim};
            (void)::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
    }

    fs::path project_;
    fs::path copy_;
    unsigned steps_[2];
    bool taken_[2] = {false, false};
    unsigned seen_ = 0;
};

}  // namespace dz::fuzz
