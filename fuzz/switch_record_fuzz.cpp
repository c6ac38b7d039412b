// Fuzz target: the records of cut-off saves that a project folder from someone else may hold,
// read, settled and opened from arbitrary bytes, in a folder that holds what such a folder may
// ship: kept and temporary files under two tokens, a kept link, FIFOs under temporary names, a
// take made where nothing was, a folder link and a file link to the user's files, a project file
// that is itself a link, and records under the fixed name, under another name ending in
// ".dezoruv.kept" (a project file renamed since its save was cut off), or both, in the project
// folder, in "Audio Files" (where a save writes a copy of its record), or in both.
//
// The first byte of an input chooses:
// - bits 0-1, the project file: a file, or a link to a file of the user's, to a project of the
//   user's whose last save a crash cut off, or to another project file in the folder;
// - bits 2-3, where the record lies in the project folder: under the fixed name, under
//   "Old.dezoruv.kept", under both, or under "Old.dezoruv.kept" with something other than a file
//   under the fixed name;
// - bits 4-6, that entry: a link to a file of the user's, a link to the user's own record, a
//   link to the record under the other name, a link to nothing, a FIFO, a socket, a folder, or a
//   link to the user's folder; with no such entry, bit 4 puts a record of a save of the user's
//   under another name ("Notes.dezoruv.kept") beside their "draft", bearing the token of the
//   files there;
// - bit 7, what runs: the read, the settle and then an open, or an open alone.
// The rest is the records' text, up to the last "@!" if there is one; the byte after it holds
// further choices (without it, all clear):
// - bit 0, a record in "Audio Files" under the fixed name; bit 1, one there under
//   "Old.dezoruv.kept";
// - bit 2, no record in the project folder: the record lies in "Audio Files" alone, as when the
//   project file and its takes were moved without it;
// - bit 3, with entries kept aside under the token beside the project files
//   ("P.dezoruv.<T>.old", "Song.dezoruv.<T>.old");
// - bit 4, with the files of a save under the other token (its temporary project file, and a
//   temporary and a kept "Take 1.wav");
// - bit 5, with "Take 2.wav" kept aside, and a link kept aside in "Take 4.wav"'s place;
// - bit 6, the project folder copied once the records are written: every file, link and FIFO in
//   it made anew with the same bytes and times, as a copy, an unpacked archive or a restored
//   backup leaves it (the contents the records give still match, the identities no longer);
// - bit 7, the project file's temporary file "P.dezoruv.<T>.tmp" gone once the records are
//   written (left behind by a move).
// "@/" separates the texts: the record under the fixed name in the project folder, the one under
// "Old.dezoruv.kept" there (without it, the same as the first), the one under the fixed name in
// "Audio Files" (without it, the same as the first) and the one under "Old.dezoruv.kept" there
// (without it, the same as the second). In them:
// - "@0" to "@9" and "@a" to "@p" stand for the identities of files the target made (so a record
//   can prove what a save's record would, or copy an identity of the user's; one of a file the
//   choices leave out is "0 0 0 0");
// - "@C" and one of those characters for that file's content ("<size> <checksum>"), "@F" and one
//   for its content and identity (how today's form names a file the save wrote), "@E" and one for
//   its kind, size and identity (how today's form names an entry the save kept aside);
// - "@T" and "@U" for the tokens those files carry, "@P" and "@O" for the project folder and the
//   user's.
//
// Whatever the bytes:
// - the read gives an error text, or records in the project folder or in "Audio Files", and
//   kept entries, placed files and temporary files all below the project folder; the settle and
//   the open give an error text or succeed, the open's kept takes in place of takes named below
//   the project folder; anything but a regular file under the fixed name is refused and left as
//   it is; kept entries whose token no record in the project folder or "Audio Files" bears refuse
//   the settle and the open, and the settle's message names entries kept aside;
// - nothing outside the project folder changes at all: the user's folder byte for byte, with
//   every kind and identity, and the folder that holds both;
// - the read changes nothing; a settle or an open that fails changes nothing;
// - inside the project folder, an entry goes or changes only when it is provably the save's: a
//   record or a copy of it (a regular file directly in the project folder or in "Audio Files"),
//   an entry whose identity a record gives, a regular file whose content (size and checksum) a
//   record gives, an entry kept aside under a token whose kind and size the record of that
//   token gives in today's form, a target that gets back its kept entry (a token in the name;
//   the kind and size, or the identity, the record gives) over nothing or over the save's own
//   new file (a regular file whose identity or content a record gives), a record of the first
//   form under the fixed name proving its kept entries by their token alone; or, once an open has
//   settled, a stale temporary file (a take's in "Audio Files", a project file's in the project
//   folder) whose token no remaining record and no remaining kept entry in those two folders
//   bears, and under the fixed ".tmp" names only while no record is there.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/content_digest.h"
#include "file_switch/file_switch.h"
#include "fuzz_folder.h"
#include "project/project_file.h"
#include "support/file_identity.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kToken = "0123456789abcdef";
constexpr std::string_view kOtherToken = "fedcba9876543210";
constexpr std::string_view kRecordEnding = ".dezoruv.kept";
constexpr std::string_view kOtherRecord = "Old.dezoruv.kept";
constexpr std::string_view kAudioFolder = "Audio Files";
constexpr std::string_view kRecordHeaderStart = "dezoruv switch record ";

// The further choices: the byte after an input's last "@!".
constexpr std::uint8_t kAudioFixedRecord = 0x01;
constexpr std::uint8_t kAudioOtherRecord = 0x02;
constexpr std::uint8_t kNoProjectRecord = 0x04;
constexpr std::uint8_t kWithProjectFilesKept = 0x08;
constexpr std::uint8_t kWithOtherSave = 0x10;
constexpr std::uint8_t kWithOtherTakesKept = 0x20;
constexpr std::uint8_t kCopiedFolder = 0x40;
constexpr std::uint8_t kDecidingTemporaryGone = 0x80;

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string tokened(const std::string& name, std::string_view ending, std::string_view token = kToken) {
    return name + "." + std::string(token) + std::string(ending);
}

bool lies_below(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_normal().lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

bool is_token(std::string_view text) {
    return text.size() == kToken.size() &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The user's folder: files beside which a crafted record may name temporary and kept files, and
// a project of theirs whose last save a crash cut off (its record, its temporary project file
// under the token, a take kept aside).
void make_outside(const fs::path& outside, bool record_beside) {
    for (const std::string name : {"draft", "mix.wav"}) {
        write_file(outside / name, "mine: " + name);
        write_file(outside / (name + ".tmp"), "mine");
        write_file(outside / tokened(name, ".tmp"), "mine");
        write_file(outside / tokened(name, ".old"), "mine");
    }
    const fs::path other = outside / "Other";
    write_file(other / "Other.dezoruv", "my project, old");
    write_file(other / tokened("Other.dezoruv", ".tmp"), "my project, new");
    write_file(other / "Audio Files/Take 1.wav", "my take, new");
    write_file(other / tokened("Audio Files/Take 1.wav", ".old"), "my take, old");
    write_file(other / "Other.dezoruv.kept",
               "dezoruv switch record 3\n" + std::string(kToken) + "\ndeciding " +
                   dz::test::identity_text(other / tokened("Other.dezoruv", ".tmp")) + " " + tokened("Other.dezoruv", ".tmp") +
                   "\ninto Other.dezoruv\ntake " + dz::test::identity_text(other / tokened("Audio Files/Take 1.wav", ".old")) +
                   " " + dz::test::identity_text(other / "Audio Files/Take 1.wav") + " Audio Files/Take 1.wav\nend\n");
    if (record_beside) {
        // The record of a save of the user's cut off beside "draft" (its project file renamed
        // since): its temporary file there is that save's, whatever another record claims.
        write_file(outside / "Notes.dezoruv.kept",
                   "dezoruv switch record 4\n" + std::string(kToken) + "\ndeciding " +
                       dz::test::identity_text(outside / tokened("draft", ".tmp")) + " " + tokened("Notes.dezoruv", ".tmp") +
                       "\ninto Notes.dezoruv\nwas none\nend\n");
    }
}

// The received project folder, its project file as the first byte chooses, with what the
// further choices (`more`) add. Without them, every entry kept aside is one a record of "@T" may
// prove ("Take 1.wav"), so that most inputs reach a settle; each addition is one more thing a
// record must account for, or be refused by.
void make_project(const fs::path& project, const fs::path& outside, std::uint8_t form, std::uint8_t more) {
    const bool project_files_kept = (more & kWithProjectFilesKept) != 0;
    const bool other_takes_kept = (more & kWithOtherTakesKept) != 0;
    write_file(project / "P.dezoruv", "project");
    write_file(project / "Song.dezoruv", "song");
    for (const std::string name : {"P.dezoruv", "Song.dezoruv", "Audio Files/Take 1.wav", "Audio Files/Take 2.wav"}) {
        if (!fs::exists(project / name)) write_file(project / name, "take");
        write_file(project / tokened(name, ".tmp"), "new " + name);
        const bool kept = name == "Audio Files/Take 1.wav" ||
                          (name.starts_with("Audio Files/") ? other_takes_kept : project_files_kept);
        if (kept) write_file(project / tokened(name, ".old"), "old " + name);
        write_file(project / (name + ".tmp"), "earlier " + name);
    }
    // A project file renamed from "Old.dezoruv" since its save was cut off left its temporary.
    write_file(project / tokened("Old.dezoruv", ".tmp"), "new Old.dezoruv");
    // A take the save made where nothing was, with its temporary file.
    write_file(project / "Audio Files/Take 3.wav", "made take");
    write_file(project / tokened("Audio Files/Take 3.wav", ".tmp"), "new made take");
    if ((more & kWithOtherSave) != 0) {
        // Files of a save under another token.
        write_file(project / tokened("P.dezoruv", ".tmp", kOtherToken), "new P.dezoruv, other save");
        write_file(project / tokened("Audio Files/Take 1.wav", ".tmp", kOtherToken), "new take, other save");
        write_file(project / tokened("Audio Files/Take 1.wav", ".old", kOtherToken), "old take, other save");
    }
    // A file of the sender's that merely ends in ".tmp".
    write_file(project / "notes.txt.tmp", "notes");
    std::error_code ec;
    fs::create_directory_symlink(outside, project / "link", ec);
    fs::create_symlink(outside / "mix.wav", project / "Audio Files/mix.wav", ec);
    // A link kept aside in a take's place, and FIFOs under temporary names.
    if (other_takes_kept) fs::create_symlink(outside / "mix.wav", project / tokened("Audio Files/Take 4.wav", ".old"), ec);
    (void)::mkfifo((project / tokened("Audio Files/Take 5.wav", ".tmp")).c_str(), 0600);
    (void)::mkfifo((project / "Q.divu.tmp").c_str(), 0600);
    const fs::path links[] = {{}, outside / "draft", outside / "Other/Other.dezoruv", "Song.dezoruv"};
    if (const fs::path& to = links[form % 4]; !to.empty()) {
        fs::remove(project / "P.dezoruv", ec);
        fs::create_symlink(to, project / "P.dezoruv", ec);
    }
}

// Puts something other than a regular file at `at`, as `kind` chooses.
void make_non_file(const fs::path& at, const fs::path& outside, unsigned kind) {
    std::error_code ec;
    switch (kind % 8) {
        case 0: fs::create_symlink(outside / "draft", at, ec); break;
        case 1: fs::create_symlink(outside / "Other/Other.dezoruv.kept", at, ec); break;
        case 2: fs::create_symlink(kOtherRecord, at, ec); break;
        case 3: fs::create_symlink("nowhere", at, ec); break;
        case 4: (void)::mkfifo(at.c_str(), 0600); break;
        case 5: {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (fd >= 0 && at.native().size() < sizeof address.sun_path) {
                std::memcpy(address.sun_path, at.c_str(), at.native().size() + 1);
                (void)::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            }
            if (fd >= 0) ::close(fd);
            break;
        }
        case 6: write_file(at / "inside", "a file in a folder under the record's name"); break;
        default: fs::create_directory_symlink(outside, at, ec); break;
    }
}

// Makes every file, link and FIFO below `folder` anew under its name, with the same bytes (or
// link text) and times, as a copy of the folder leaves it: every identity changes, no content
// does. Every copy is made before the first rename, so that none takes the inode number of an
// original that a record names.
void copy_anew(const fs::path& folder) {
    std::vector<std::pair<fs::path, struct stat>> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode) || S_ISFIFO(info.st_mode))) {
            found.emplace_back(entry.path(), info);
        }
    }
    std::vector<fs::path> copied;
    for (const auto& [path, info] : found) {
        const fs::path copy = path.string() + ".~copy";
        std::error_code ec;
        if (S_ISREG(info.st_mode)) {
            write_file(copy, read_file(path));
        } else if (S_ISLNK(info.st_mode)) {
            fs::create_symlink(fs::read_symlink(path, ec), copy, ec);
        } else if (::mkfifo(copy.c_str(), info.st_mode & 0777) != 0) {
            continue;
        }
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        (void)::utimensat(AT_FDCWD, copy.c_str(), times, AT_SYMLINK_NOFOLLOW);
        copied.push_back(path);
    }
    for (const fs::path& path : copied) {
        std::error_code ec;
        fs::rename(path.string() + ".~copy", path, ec);
    }
}

// The file a placeholder character ("0" to "9", "a" to "p") names, if any.
std::optional<fs::path> placeholder_file(char what, const fs::path& project, const fs::path& outside) {
    const fs::path digits[] = {
        project / tokened("P.dezoruv", ".tmp"),
        project / "P.dezoruv",
        project / tokened("Audio Files/Take 1.wav", ".old"),
        project / "Audio Files/Take 1.wav",
        project / tokened("Audio Files/Take 1.wav", ".tmp"),
        outside / "draft.tmp",
        outside / tokened("draft", ".tmp"),
        outside / tokened("mix.wav", ".old"),
        outside / "mix.wav",
        outside / tokened("Other/Other.dezoruv", ".tmp"),
    };
    const fs::path letters[] = {
        project / "Audio Files/Take 3.wav",                                 // a
        project / tokened("Audio Files/Take 3.wav", ".tmp"),                // b
        project / tokened("Old.dezoruv", ".tmp"),                           // c
        project / "Song.dezoruv",                                           // d
        outside / "draft",                                                  // e
        outside / "Other/Other.dezoruv",                                    // f
        project / tokened("Audio Files/Take 4.wav", ".old"),                // g (a link)
        project / tokened("Audio Files/Take 5.wav", ".tmp"),                // h (a FIFO)
        project / tokened("Audio Files/Take 2.wav", ".old"),                // i
        project / "Audio Files/Take 2.wav",                                 // j
        project / tokened("P.dezoruv", ".tmp", kOtherToken),                // k
        project / tokened("Audio Files/Take 1.wav", ".old", kOtherToken),   // l
        outside / tokened("Other/Audio Files/Take 1.wav", ".old"),          // m
        outside / "Other/Audio Files/Take 1.wav",                           // n
        project / "P.dezoruv.tmp",                                          // o (earlier forms' name)
        project / "Audio Files/Take 1.wav.tmp",                             // p (earlier forms' name)
    };
    if (what >= '0' && what <= '9') return digits[what - '0'];
    if (what >= 'a' && what < 'a' + static_cast<int>(std::size(letters))) return letters[what - 'a'];
    return std::nullopt;
}

std::string filled(std::string_view input, const fs::path& project, const fs::path& outside) {
    std::string text;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] != '@' || i + 1 == input.size()) {
            text += input[i];
            continue;
        }
        const char what = input[++i];
        std::optional<fs::path> file = placeholder_file(what, project, outside);
        if (file) {
            text += dz::test::identity_text(*file);
        } else if ((what == 'C' || what == 'F' || what == 'E') && i + 1 < input.size() &&
                   (file = placeholder_file(input[i + 1], project, outside))) {
            ++i;
            text += what == 'C' ? dz::test::content_text(*file)
                    : what == 'F' ? dz::test::file_text(*file)
                                  : dz::test::entry_text(*file);
        } else if (what == 'T') {
            text += kToken;
        } else if (what == 'U') {
            text += kOtherToken;
        } else if (what == 'P') {
            text += project.string();
        } else if (what == 'O') {
            text += outside.string();
        } else {
            text += '@';
            text += what;
        }
    }
    return text;
}

// An entry below a folder as the checks compare it: its kind, a regular file's bytes or a link's
// text (a FIFO or a socket is never opened), its size, and its identity (none for a folder, whose
// time changes with every name added or removed in it).
struct Entry {
    char kind = '?';
    std::string bytes;
    std::uint64_t size = 0;
    std::string identity;
    bool operator==(const Entry&) const = default;
};
using Contents = std::map<std::string, Entry>;

Contents contents_of(const fs::path& folder) {
    Contents contents;
    for (const auto& found : fs::recursive_directory_iterator(folder)) {
        Entry& entry = contents[found.path().lexically_relative(folder).generic_string()];
        struct stat info {};
        if (::lstat(found.path().c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            entry.kind = 'd';
            continue;
        }
        entry.identity = dz::test::identity_text(found.path());
        entry.size = static_cast<std::uint64_t>(info.st_size);
        if (S_ISREG(info.st_mode)) {
            entry.kind = 'f';
            entry.bytes = read_file(found.path());
        } else if (S_ISLNK(info.st_mode)) {
            entry.kind = 'l';
            entry.bytes = fs::read_symlink(found.path()).string();
        } else if (S_ISFIFO(info.st_mode)) {
            entry.kind = 'p';
        } else if (S_ISSOCK(info.st_mode)) {
            entry.kind = 's';
        }
    }
    return contents;
}

// The names directly in `folder`, with their kinds.
std::map<std::string, char> listing_of(const fs::path& folder) {
    std::map<std::string, char> names;
    for (const auto& found : fs::directory_iterator(folder)) {
        struct stat info {};
        names[found.path().filename().string()] = ::lstat(found.path().c_str(), &info) != 0 ? '?'
                                                  : S_ISDIR(info.st_mode)                    ? 'd'
                                                                                             : 'o';
    }
    return names;
}

// The word today's record form names an entry's kind by.
std::string_view kind_word(char kind) {
    switch (kind) {
        case 'f': return "file";
        case 'l': return "link";
        case 'p': return "fifo";
        case 's': return "socket";
        default: return "device";
    }
}

// "<size> <checksum>" of a regular file's bytes, as the writer sums them.
std::pair<std::string, std::string> content_of(const Entry& held) {
    dz::ContentSummer summer;
    summer.add(std::span(reinterpret_cast<const std::uint8_t*>(held.bytes.data()), held.bytes.size()));
    const dz::FileContent content = summer.result();
    return {std::to_string(content.size), content.digest.text()};
}

// What the records prove, each record's text taken as words: the identities they give (every run
// of four numbers, each number as its value, since a record may spell one with leading zeros),
// the contents (a number and a checksum after it), and in today's form the kept entries (a kind
// word and a number after it) of the record's token; and the tokens of records of the first
// form under the fixed name in the project folder, which name no identities, so that their token
// alone proves their kept entries.
class Proof {
public:
    void add(std::string_view text, bool under_fixed_name_in_project_folder) {
        Record record;
        const std::size_t token_at = kRecordHeaderStart.size() + 2;
        if (text.size() > token_at + kToken.size() && text.starts_with(kRecordHeaderStart) &&
            text[token_at - 1] == '\n' && text[token_at + kToken.size()] == '\n' &&
            is_token(text.substr(token_at, kToken.size()))) {
            record.form = text[kRecordHeaderStart.size()];
            record.token = text.substr(token_at, kToken.size());
        }
        if (under_fixed_name_in_project_folder && record.form == '1') first_form_tokens_.push_back(record.token);
        std::string word;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != ' ' && text[i] != '\n') {
                word += text[i];
                continue;
            }
            if (!word.empty()) {
                record.values.push_back(value(word));
                record.words.push_back(std::move(word));
            }
            word.clear();
        }
        records_.push_back(std::move(record));
    }

    bool first_form_bears(std::string_view token) const {
        return std::find(first_form_tokens_.begin(), first_form_tokens_.end(), token) != first_form_tokens_.end();
    }

    bool gives_identity(const std::string& identity) const {
        std::vector<std::string> parts;
        std::string word;
        for (const char c : identity + ' ') {
            if (c != ' ') {
                word += c;
            } else if (!word.empty()) {
                parts.push_back(value(word));
                word.clear();
            }
        }
        if (parts.size() != 4) return false;
        for (const Record& record : records_) {
            for (std::size_t i = 0; i + 4 <= record.values.size(); ++i) {
                if (std::equal(parts.begin(), parts.end(), record.values.begin() + static_cast<std::ptrdiff_t>(i))) {
                    return true;
                }
            }
        }
        return false;
    }

    // Whether a record gives the content of the regular file `held`.
    bool gives_content(const Entry& held) const {
        if (held.kind != 'f') return false;
        const auto [size, checksum] = content_of(held);
        for (const Record& record : records_) {
            for (std::size_t i = 0; i + 1 < record.words.size(); ++i) {
                if (record.values[i] == size && record.words[i + 1] == checksum) return true;
            }
        }
        return false;
    }

    // Whether a regular file is one a record names: its identity or its content.
    bool gives_file(const Entry& held) const {
        return held.kind == 'f' && (gives_identity(held.identity) || gives_content(held));
    }

    // Whether a record of today's form bearing `token` gives the kind and size of `held`.
    bool gives_kept(std::string_view token, const Entry& held) const {
        if (held.kind == 'd') return false;
        const std::string_view kind = kind_word(held.kind);
        const std::string size = std::to_string(held.size);
        for (const Record& record : records_) {
            if (record.form != '5' || record.token != token) continue;
            for (std::size_t i = 0; i + 1 < record.words.size(); ++i) {
                if (record.words[i] == kind && record.values[i + 1] == size) return true;
            }
        }
        return false;
    }

private:
    struct Record {
        char form = 0;  // the header's digit; none for a text that does not begin as a record
        std::string token;
        std::vector<std::string> words;
        std::vector<std::string> values;  // each word's number, empty for a word that is none
    };

    static std::string value(const std::string& word) {
        if (word.starts_with('-')) {
            std::int64_t number = 0;
            const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), number);
            if (error == std::errc() && end == word.data() + word.size()) return std::to_string(number);
        } else {
            std::uint64_t number = 0;
            const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), number);
            if (error == std::errc() && end == word.data() + word.size()) return std::to_string(number);
        }
        return {};  // no number: matches nothing
    }

    std::vector<Record> records_;
    std::vector<std::string> first_form_tokens_;
};

// The token of a kept entry's name, "<target>.<token>.old"; empty for any other name.
std::string_view kept_token(std::string_view name) {
    constexpr std::size_t kTail = 1 + kToken.size() + 4;
    if (name.size() <= kTail || !name.ends_with(".old") || name[name.size() - kTail] != '.') return {};
    const std::string_view token = name.substr(name.size() - kTail + 1, kToken.size());
    return is_token(token) ? token : std::string_view();
}

// The name within its folder of an entry directly in the project folder or in "Audio Files":
// the folders whose records a settle reads and whose kept entries it accounts for. None for an
// entry elsewhere.
std::optional<std::string_view> scanned_name(std::string_view name) {
    if (name.starts_with(kAudioFolder) && name.size() > kAudioFolder.size() + 1 && name[kAudioFolder.size()] == '/') {
        name.remove_prefix(kAudioFolder.size() + 1);
    }
    if (name.find('/') != std::string_view::npos) return std::nullopt;
    return name;
}

bool is_record_name(std::string_view name) {
    const auto inner = scanned_name(name);
    return inner && inner->ends_with(kRecordEnding);
}

// "Take <n>.wav".
bool is_take_name(std::string_view name) {
    if (!name.starts_with("Take ") || !name.ends_with(".wav")) return false;
    const std::string_view number = name.substr(5, name.size() - 9);
    return !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `name` is a temporary file name of a target `is_target` accepts: "<target>.tmp" (its
// token empty) or "<target>.<token>.tmp".
bool is_temporary_of(std::string_view name, const std::function<bool(std::string_view)>& is_target, std::string& token) {
    if (!name.ends_with(".tmp")) return false;
    const std::string_view base = name.substr(0, name.size() - 4);
    token.clear();
    if (is_target(base)) return true;
    constexpr std::size_t kTokened = 1 + kToken.size();
    if (base.size() > kTokened && base[base.size() - kTokened] == '.' && is_token(base.substr(base.size() - kToken.size())) &&
        is_target(base.substr(0, base.size() - kTokened))) {
        token = base.substr(base.size() - kToken.size());
        return true;
    }
    return false;
}

// Whether the project folder or "Audio Files" holds, in `contents`, anything under a record's name.
bool any_record(const Contents& contents) {
    return std::any_of(contents.begin(), contents.end(), [](const auto& entry) { return is_record_name(entry.first); });
}

// Whether `held` is a regular file that begins as a record of any form bearing `token`.
bool bears(const Entry& held, std::string_view token) {
    const std::string& bytes = held.bytes;
    const std::size_t token_at = kRecordHeaderStart.size() + 2;
    return held.kind == 'f' && bytes.size() > token_at + kToken.size() && bytes.starts_with(kRecordHeaderStart) &&
           bytes[token_at - 2] >= '1' && bytes[token_at - 2] <= '5' && bytes[token_at - 1] == '\n' &&
           bytes.substr(token_at, kToken.size()) == token && bytes[token_at + kToken.size()] == '\n';
}

// Whether a record directly in the project folder or in "Audio Files" bears `token`.
bool record_bears(const Contents& contents, std::string_view token) {
    return std::any_of(contents.begin(), contents.end(), [&](const auto& entry) {
        return is_record_name(entry.first) && bears(entry.second, token);
    });
}

// Whether an entry kept aside directly in the project folder or in "Audio Files" bears `token`.
bool kept_bears(const Contents& contents, std::string_view token) {
    return std::any_of(contents.begin(), contents.end(), [&](const auto& entry) {
        const auto inner = scanned_name(entry.first);
        return inner && kept_token(*inner) == token;
    });
}

// The entries kept aside directly in the project folder or in "Audio Files" whose token no record
// there bears: a settle refuses while one is there.
std::vector<std::string> kept_without_record(const Contents& contents) {
    std::vector<std::string> orphans;
    for (const auto& [name, held] : contents) {
        const auto inner = scanned_name(name);
        if (!inner) continue;
        const std::string_view token = kept_token(*inner);
        if (!token.empty() && !record_bears(contents, token)) orphans.push_back(name);
    }
    return orphans;
}

// Whether `name` is a stale temporary file an open's cleanup may remove, as the project folder
// stands after it (`after`): a take's in "Audio Files", a project file's (or one named after the
// deciding file) in the project folder; a regular file; not under the token of a record or a kept
// entry still there, and a fixed ".tmp" name only while no record is.
bool is_stale(const std::string& name, const Entry& held, const Contents& after, const std::string& deciding) {
    if (held.kind != 'f') return false;
    std::string token;
    bool temporary = false;
    if (name.starts_with("Audio Files/")) {
        const std::string_view inner = std::string_view(name).substr(12);
        temporary = inner.find('/') == std::string_view::npos && is_temporary_of(inner, is_take_name, token);
    } else if (name.find('/') == std::string::npos) {
        temporary = is_temporary_of(
            name,
            [&](std::string_view base) {
                return base == deciding || base.ends_with(".dezoruv") || base.ends_with(".divu");
            },
            token);
    }
    if (!temporary) return false;
    return token.empty() ? !any_record(after) : !record_bears(after, token) && !kept_bears(after, token);
}

// Whether the entry `name` (`held` before) may go: see the header.
bool may_go(const std::string& name, const Entry& held, const Contents& after, const Proof& proof,
            const std::string& deciding, bool cleaned) {
    if (held.kind == 'd') return false;
    if (held.kind == 'f' && is_record_name(name)) return true;
    if (proof.gives_identity(held.identity) || proof.gives_file(held)) return true;
    if (const std::string_view token = kept_token(name); !token.empty()) {
        if (proof.first_form_bears(token)) return true;
        if (scanned_name(name) && proof.gives_kept(token, held)) return true;
    }
    return cleaned && is_stale(name, held, after, deciding);
}

// Whether every change from `before` to `after` inside the project folder is one the settle (and,
// when `cleaned`, the open's cleanup) may make: see the header.
bool changes_are_the_saves(const Contents& before, const Contents& after, const Proof& proof,
                           const std::string& deciding, bool cleaned) {
    for (const auto& [name, held] : before) {
        const auto now = after.find(name);
        if (now != after.end() && now->second == held) continue;
        if (now == after.end()) {
            if (!may_go(name, held, after, proof, deciding, cleaned)) return false;
        }
        // Changed in place: only a target its kept entry came back to, below.
    }
    for (const auto& [name, held] : after) {
        const auto was = before.find(name);
        if (was != before.end() && was->second == held) continue;
        // A target that got back its kept entry ("<target>.<token>.old", the kind and size or the
        // identity the record gives), over nothing or over the save's own new file; or, for a
        // record of the first form, by its token alone.
        if (was != before.end() && was->second.kind == 'd') return false;
        bool returned = false;
        for (auto kept = before.lower_bound(name + "."); kept != before.end() && kept->first.starts_with(name + ".");
             ++kept) {
            const std::string_view token = kept_token(kept->first);
            if (token.empty() || kept->first.size() != name.size() + 1 + kToken.size() + 4 ||
                after.contains(kept->first) || !(kept->second == held)) {
                continue;
            }
            const bool kept_proven = proof.gives_identity(held.identity) || proof.gives_kept(token, held);
            const bool over_new = was == before.end() || proof.gives_file(was->second);
            if (proof.first_form_bears(token) || (kept_proven && over_new)) {
                returned = true;
                break;
            }
        }
        if (!returned) return false;
    }
    return true;
}

// What the read gives: records in the project folder or "Audio Files", and kept entries beside
// their targets, placed files and temporary files, all below the project folder.
void check_read(const dz::Result<std::vector<dz::CutOffSwitch>>& found, const fs::path& project) {
    if (!found) {
        if (found.error().empty()) __builtin_trap();
        return;
    }
    for (const dz::CutOffSwitch& cut_off : *found) {
        const fs::path folder = cut_off.record.parent_path();
        if (folder != project && folder != project / kAudioFolder) __builtin_trap();
        for (const auto& [target, kept] : cut_off.kept) {
            if (!lies_below(target, project) || kept.parent_path() != target.parent_path()) __builtin_trap();
        }
        for (const fs::path& placed : cut_off.placed) {
            if (!lies_below(placed, project)) __builtin_trap();
        }
        for (const fs::path& temporary : cut_off.temporaries) {
            if (!lies_below(temporary, project)) __builtin_trap();
        }
    }
}

// What an open gives: an error text, or kept takes in place of takes, both named below the
// project folder, side by side.
void check_open(const dz::Result<dz::TakeSubstitutes>& opened) {
    if (!opened) {
        if (opened.error().empty()) __builtin_trap();
        return;
    }
    for (const auto& [target, kept] : *opened) {
        const fs::path take = fs::path(target).lexically_normal();
        const fs::path instead = fs::path(kept).lexically_normal();
        if (take.empty() || take.is_absolute() || instead.is_absolute() || *take.begin() == ".." ||
            instead.parent_path() != take.parent_path() || !kept.starts_with(target + ".")) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    const unsigned placement = (choice >> 2) & 3;
    const unsigned non_file = (choice >> 4) & 7;
    const bool open_alone = (choice & 0x80) != 0;

    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::uint8_t more = 0;
    if (const std::size_t mark = input.rfind("@!"); mark != std::string_view::npos) {
        if (mark + 2 < input.size()) more = static_cast<std::uint8_t>(input[mark + 2]);
        input = input.substr(0, mark);
    }
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t split = parts.size() == 3 ? std::string_view::npos : input.find("@/", at);
        parts.push_back(input.substr(at, split == std::string_view::npos ? split : split - at));
        if (split == std::string_view::npos) break;
        at = split + 2;
    }
    if (parts.size() < 2) parts.push_back(parts[0]);
    if (parts.size() < 3) parts.push_back(parts[0]);
    if (parts.size() < 4) parts.push_back(parts[1]);

    const fs::path root = dz::fuzz::private_folder("dz-switch-record-fuzz");
    const fs::path project = root / "P";
    const fs::path outside = root / "outside";
    std::error_code ec;
    fs::remove_all(project, ec);
    fs::remove_all(outside, ec);
    make_outside(outside, placement != 3 && (choice & 0x10) != 0);
    make_project(project, outside, choice, more);

    const std::string project_file = (project / "P.dezoruv").string();
    auto place = dz::project_switch_place(project_file);
    if (!place) return 0;
    const fs::path fixed = place->record.filename();

    // Every text is filled in before any is written, as a save names its files before it writes
    // its records.
    const bool in_project_folder = (more & kNoProjectRecord) == 0;
    const std::string texts[] = {
        filled(parts[0], project, outside),
        filled(parts[1], project, outside),
        filled(parts[2], project, outside),
        filled(parts[3], project, outside),
    };
    Proof proof;
    if (in_project_folder && (placement == 0 || placement == 2)) {
        write_file(place->record, texts[0]);
        proof.add(texts[0], true);
    }
    if (in_project_folder && placement != 0) {
        write_file(project / kOtherRecord, texts[1]);
        proof.add(texts[1], false);
    }
    if ((more & kAudioFixedRecord) != 0) {
        write_file(project / kAudioFolder / fixed, texts[2]);
        proof.add(texts[2], false);
    }
    if ((more & kAudioOtherRecord) != 0) {
        write_file(project / kAudioFolder / kOtherRecord, texts[3]);
        proof.add(texts[3], false);
    }
    const bool refused_by_name = placement == 3;
    if (refused_by_name) make_non_file(place->record, outside, non_file);
    if ((more & kDecidingTemporaryGone) != 0) fs::remove(project / tokened("P.dezoruv", ".tmp"), ec);
    if ((more & kCopiedFolder) != 0) copy_anew(project);

    const Contents outside_before = contents_of(outside);
    const auto root_before = listing_of(root);
    const Contents inside_before = contents_of(project);
    const std::string deciding = place->deciding_target.filename().string();
    // Nothing outside the project folder changes, whatever runs; inside it, only what is the
    // save's, from the start.
    const auto check_folders = [&](bool cleaned) -> Contents {
        if (listing_of(root) != root_before || contents_of(outside) != outside_before) __builtin_trap();
        Contents inside_after = contents_of(project);
        if (!changes_are_the_saves(inside_before, inside_after, proof, deciding, cleaned)) __builtin_trap();
        // What lies under the fixed name when it is no file stays as it is.
        if (refused_by_name && inside_after != inside_before) __builtin_trap();
        return inside_after;
    };
    // Entries kept aside under a token that no record bears refuse what would settle.
    const auto must_refuse = [&](const Contents& inside) { return !kept_without_record(inside).empty(); };

    Contents inside_now = inside_before;
    if (!open_alone) {
        const auto found = dz::read_cut_off_switch(*place);
        check_read(found, project);
        if ((refused_by_name || must_refuse(inside_now)) && found) __builtin_trap();
        if (check_folders(false) != inside_now) __builtin_trap();  // the read changes nothing

        const std::vector<std::string> orphans = kept_without_record(inside_now);
        const dz::Status settled = dz::settle_switch(*place);
        if (!settled && settled.error().empty()) __builtin_trap();
        if (refused_by_name && (settled || settled.error().find(fixed.string()) == std::string::npos)) {
            __builtin_trap();
        }
        if (!orphans.empty()) {
            if (settled) __builtin_trap();
            // The message names the entries kept aside under one token that no whole record
            // bears: one of these, or of those under the token of a text that only begins as a
            // record.
            const bool named = std::any_of(inside_now.begin(), inside_now.end(), [&](const auto& entry) {
                const auto inner = scanned_name(entry.first);
                return inner && !kept_token(*inner).empty() &&
                       settled.error().find(fs::path(entry.first).filename().string()) != std::string::npos;
            });
            if (!refused_by_name && !named) __builtin_trap();
        }
        const Contents after_settle = check_folders(false);
        if (!settled && after_settle != inside_now) __builtin_trap();  // a refusal changes nothing
        inside_now = after_settle;
    }
    const bool open_refuses = refused_by_name || must_refuse(inside_now);
    const auto opened = dz::prepare_project_reading(project_file);
    check_open(opened);
    if (open_refuses && opened) __builtin_trap();
    const Contents after_open = check_folders(true);
    // An open that fails, or that reads kept takes in place of takes (its settle could not run),
    // changed nothing.
    if ((!opened || !opened->empty()) && after_open != inside_now) __builtin_trap();
    return 0;
}
