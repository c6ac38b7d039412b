// Fuzz target: the records of cut-off saves that a project folder from someone else may hold,
// read, settled and opened from arbitrary bytes, in a folder that holds what such a folder may
// ship: kept and temporary files under two tokens, a kept link, FIFOs under temporary names, a
// take made where nothing was, a folder link and a file link to the user's files, a project file
// that is itself a link, and a record under the fixed name, under another name ending in
// ".dezoruv.kept" (a project file renamed since its save was cut off), or both.
//
// The first byte of an input chooses:
// - bits 0-1, the project file: a file, or a link to a file of the user's, to a project of the
//   user's whose last save a crash cut off, or to another project file in the folder;
// - bits 2-3, where the record lies: under the fixed name, under "Old.dezoruv.kept", under both,
//   or under "Old.dezoruv.kept" with something other than a file under the fixed name;
// - bits 4-6, that entry: a link to a file of the user's, a link to the user's own record, a
//   link to the record under the other name, a link to nothing, a FIFO, a socket, a folder, or a
//   link to the user's folder; with no such entry, bit 4 puts a record of a save of the user's
//   under another name ("Notes.dezoruv.kept") beside their "draft", bearing the token of the
//   files there;
// - bit 7, what runs: the read, the settle and then an open, or an open alone.
// The rest is the record, "@/" between the text under the fixed name and the one under the other
// name (without it, both are the same). In it "@0" to "@9" and "@a" to "@p" stand for the
// identities of files the target made (so a record can prove what a save's record would, or copy
// an identity of the user's), "@T" and "@U" for the tokens those files carry, "@P" and "@O" for
// the project folder and the user's.
//
// Whatever the bytes:
// - the read gives an error text, or only files below the project folder and the deciding
//   temporary beside the file the project's own link leads to; the settle and the open give an
//   error text or succeed, the open's kept takes in place of takes named below the project folder;
//   anything but a regular file under the fixed name is refused and left as it is;
// - nothing outside the project folder changes (the user's folder, byte for byte) but the
//   deciding temporary of the project file itself, under a token and with an identity the record
//   gives, beside the file the project's link leads to, where no record of another save lies;
// - inside the project folder, an entry goes or changes only when it is provably the save's: a
//   record (a regular file), an entry whose identity the record gives, a target that gets back
//   its kept entry (a token in the name, the identity the record gives) over the save's own file
//   (a record of the first form under the fixed name gives no identities: its token alone),
//   or, once an open has settled, a stale temporary file (a take's in "Audio Files", a project
//   file's in the project folder) that no remaining record bears the token of, and under the fixed
//   ".tmp" names only while no record is there.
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
#include <string>
#include <string_view>
#include <vector>

#include "file_switch/file_switch.h"
#include "fuzz_folder.h"
#include "project/project_file.h"
#include "support/file_identity.h"
#include "support/folder_contents.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kToken = "0123456789abcdef";
constexpr std::string_view kOtherToken = "fedcba9876543210";
constexpr std::string_view kRecordEnding = ".dezoruv.kept";
constexpr std::string_view kOtherRecord = "Old.dezoruv.kept";

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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

// The received project folder, its project file as the first byte chooses.
void make_project(const fs::path& project, const fs::path& outside, std::uint8_t form) {
    write_file(project / "P.dezoruv", "project");
    write_file(project / "Song.dezoruv", "song");
    for (const std::string name : {"P.dezoruv", "Song.dezoruv", "Audio Files/Take 1.wav", "Audio Files/Take 2.wav"}) {
        if (!fs::exists(project / name)) write_file(project / name, "take");
        write_file(project / tokened(name, ".tmp"), "new " + name);
        write_file(project / tokened(name, ".old"), "old " + name);
        write_file(project / (name + ".tmp"), "earlier " + name);
    }
    // A project file renamed from "Old.dezoruv" since its save was cut off left its temporary.
    write_file(project / tokened("Old.dezoruv", ".tmp"), "new Old.dezoruv");
    // A take the save made where nothing was, with its temporary file.
    write_file(project / "Audio Files/Take 3.wav", "made take");
    write_file(project / tokened("Audio Files/Take 3.wav", ".tmp"), "new made take");
    // Files of a save under another token.
    write_file(project / tokened("P.dezoruv", ".tmp", kOtherToken), "new P.dezoruv, other save");
    write_file(project / tokened("Audio Files/Take 1.wav", ".tmp", kOtherToken), "new take, other save");
    write_file(project / tokened("Audio Files/Take 1.wav", ".old", kOtherToken), "old take, other save");
    // A file of the sender's that merely ends in ".tmp".
    write_file(project / "notes.txt.tmp", "notes");
    std::error_code ec;
    fs::create_directory_symlink(outside, project / "link", ec);
    fs::create_symlink(outside / "mix.wav", project / "Audio Files/mix.wav", ec);
    // A link kept aside in a take's place, and FIFOs under temporary names.
    fs::create_symlink(outside / "mix.wav", project / tokened("Audio Files/Take 4.wav", ".old"), ec);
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

std::string filled(std::string_view input, const fs::path& project, const fs::path& outside) {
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
    std::string text;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] != '@' || i + 1 == input.size()) {
            text += input[i];
            continue;
        }
        const char what = input[++i];
        if (what >= '0' && what <= '9') {
            text += dz::test::identity_text(digits[what - '0']);
        } else if (what >= 'a' && what < 'a' + static_cast<int>(std::size(letters))) {
            text += dz::test::identity_text(letters[what - 'a']);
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
// text (a FIFO or a socket is never opened), and its identity (none for a folder, whose time
// changes with every name added or removed in it).
struct Entry {
    char kind = '?';
    std::string bytes;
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
        if (S_ISREG(info.st_mode)) {
            entry.kind = 'f';
            std::ifstream in(found.path(), std::ios::binary);
            entry.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

// Whether everything below `folder` is a regular file, a folder or a link: what folder_contents
// reads without blocking.
bool holds_only_files_folders_links(const fs::path& folder) {
    for (const auto& found : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        if (::lstat(found.path().c_str(), &info) != 0) return false;
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode)) return false;
    }
    return true;
}

// What the records prove: the identities they give, every run of four numbers in their texts,
// each number as its value (a record may spell one with leading zeros); and the tokens of
// records of the first form under the fixed name, which name no identities, so that their token
// alone proves their kept entries.
class Proof {
public:
    void add_under_fixed_name(std::string_view text) {
        constexpr std::string_view kFirstForm = "dezoruv switch record 1\n";
        if (text.starts_with(kFirstForm) && text.size() > kFirstForm.size() + kToken.size() &&
            text[kFirstForm.size() + kToken.size()] == '\n') {
            first_form_tokens_.emplace_back(text.substr(kFirstForm.size(), kToken.size()));
        }
        add(text);
    }

    bool first_form_bears(std::string_view token) const {
        return std::find(first_form_tokens_.begin(), first_form_tokens_.end(), token) != first_form_tokens_.end();
    }

    void add(std::string_view text) {
        std::string word;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != ' ' && text[i] != '\n') {
                word += text[i];
                continue;
            }
            if (!word.empty()) words_.push_back(value(word));
            word.clear();
        }
        words_.emplace_back();  // no run spans two records
    }

    bool gives(const std::string& identity) const {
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
        for (std::size_t i = 0; i + 4 <= words_.size(); ++i) {
            if (std::equal(parts.begin(), parts.end(), words_.begin() + static_cast<std::ptrdiff_t>(i))) return true;
        }
        return false;
    }

private:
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
        return {};  // no number: matches no identity
    }

    std::vector<std::string> words_;
    std::vector<std::string> first_form_tokens_;
};

// The token of a kept entry's name, "<target>.<token>.old"; empty for any other name.
std::string_view kept_token(std::string_view name) {
    constexpr std::size_t kTail = 1 + kToken.size() + 4;
    if (name.size() <= kTail || !name.ends_with(".old") || name[name.size() - kTail] != '.') return {};
    const std::string_view token = name.substr(name.size() - kTail + 1, kToken.size());
    return is_token(token) ? token : std::string_view();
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

// Whether the project folder holds, in `after`, a record (a name that ends like one) and one
// that is a regular file bearing `token`.
bool any_record(const Contents& after) {
    return std::any_of(after.begin(), after.end(), [](const auto& entry) {
        return entry.first.find('/') == std::string::npos && entry.first.ends_with(kRecordEnding);
    });
}

// Whether `held` is a regular file that begins as a record of any form bearing `token`.
bool bears(const Entry& held, std::string_view token) {
    const std::string& bytes = held.bytes;
    return held.kind == 'f' && bytes.size() >= 41 && bytes.starts_with("dezoruv switch record ") && bytes[22] >= '1' &&
           bytes[22] <= '4' && bytes[23] == '\n' && bytes.substr(24, 16) == token && bytes[40] == '\n';
}

// Whether a record directly in the folder `prefix` ("" or "<folder>/") of `contents` bears `token`.
bool record_bears(const Contents& contents, std::string_view token, const std::string& prefix = {}) {
    return std::any_of(contents.begin(), contents.end(), [&](const auto& entry) {
        const auto& [name, held] = entry;
        return name.starts_with(prefix) && name.find('/', prefix.size()) == std::string::npos &&
               name.ends_with(kRecordEnding) && bears(held, token);
    });
}

// Whether `name` is a stale temporary file an open's cleanup may remove, as the project folder
// stands after it (`after`): a take's in "Audio Files", a project file's (or one named after the
// deciding file) in the project folder; a regular file; not under the token of a record still
// there, and a fixed ".tmp" name only while no record is.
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
    return token.empty() ? !any_record(after) : !record_bears(after, token);
}

// Whether every change from `before` to `after` inside the project folder is one the settle (and,
// when `cleaned`, the open's cleanup) may make: see the header.
bool changes_are_the_saves(const Contents& before, const Contents& after, const Proof& proof,
                           const std::string& deciding, bool cleaned) {
    for (const auto& [name, held] : before) {
        const auto now = after.find(name);
        if (now != after.end() && now->second == held) continue;
        if (now == after.end()) {
            if (held.kind != 'd' && proof.gives(held.identity)) continue;
            if (const std::string_view token = kept_token(name); !token.empty() && proof.first_form_bears(token)) continue;
            if (name.find('/') == std::string::npos && name.ends_with(kRecordEnding) && held.kind == 'f') continue;
            if (cleaned && is_stale(name, held, after, deciding)) continue;
            return false;
        }
        // Changed in place: only a target its kept entry came back to, below.
    }
    for (const auto& [name, held] : after) {
        const auto was = before.find(name);
        if (was != before.end() && was->second == held) continue;
        // A target that got back its kept entry ("<target>.<token>.old", the identity the record
        // gives), over nothing or over the save's own new file; or, for a record of the first
        // form, by its token alone.
        if (was != before.end() && was->second.kind == 'd') return false;
        bool returned = false;
        for (auto kept = before.lower_bound(name + "."); kept != before.end() && kept->first.starts_with(name + ".");
             ++kept) {
            const std::string_view token = kept_token(kept->first);
            if (token.empty() || kept->first.size() != name.size() + 1 + kToken.size() + 4 ||
                after.contains(kept->first) || !(kept->second == held)) {
                continue;
            }
            if (proof.first_form_bears(token) ||
                (proof.gives(held.identity) && (was == before.end() || proof.gives(was->second.identity)))) {
                returned = true;
                break;
            }
        }
        if (!returned) return false;
    }
    return true;
}

// The outside check: the user's folder byte for byte, but for the deciding temporary of the
// project file itself, under a token and with an identity the records give, beside the file the
// project's link leads to, where no record of another save lies under the fixed name nor any
// record bears its token.
bool outside_unchanged(const fs::path& outside, const dz::test::FolderContents& before_bytes,
                       const Contents& before, const dz::SwitchPlace& place, const Proof& proof) {
    if (!holds_only_files_folders_links(outside)) return false;
    auto after = dz::test::folder_contents(outside);
    auto expected = before_bytes;
    const fs::path beside = place.deciding_target.parent_path();
    if (place.through_link && lies_below(beside, outside) && !fs::exists(beside / place.record.filename())) {
        const std::string own = (beside / place.deciding_target.filename()).lexically_relative(outside).generic_string();
        const std::string folder = own.find('/') == std::string::npos ? std::string() : own.substr(0, own.rfind('/') + 1);
        std::erase_if(expected, [&](const auto& entry) {
            const std::string& name = entry.first;
            if (after.contains(name) || !name.starts_with(own + ".") || !name.ends_with(".tmp") ||
                name.size() != own.size() + 1 + kToken.size() + 4 ||
                !is_token(std::string_view(name).substr(own.size() + 1, kToken.size()))) {
                return false;
            }
            // A record of the user's beside it, under any name, that bears its token makes it theirs.
            if (record_bears(before, std::string_view(name).substr(own.size() + 1, kToken.size()), folder)) return false;
            const auto held = before.find(name);
            return held != before.end() && held->second.kind == 'f' && proof.gives(held->second.identity);
        });
    }
    return after == expected;
}

// What the read gives: records in the project folder, kept entries beside their targets below it,
// placed files below it, temporary files below it or beside the file the project's link leads to.
void check_read(const dz::Result<std::vector<dz::CutOffSwitch>>& found, const fs::path& project,
                const dz::SwitchPlace& place) {
    if (!found) {
        if (found.error().empty()) __builtin_trap();
        return;
    }
    for (const dz::CutOffSwitch& cut_off : *found) {
        if (cut_off.record.parent_path() != place.record.parent_path()) __builtin_trap();
        for (const auto& [target, kept] : cut_off.kept) {
            if (!lies_below(target, project) || kept.parent_path() != target.parent_path()) __builtin_trap();
        }
        for (const fs::path& placed : cut_off.placed) {
            if (!lies_below(placed, project)) __builtin_trap();
        }
        for (const fs::path& temporary : cut_off.temporaries) {
            if (!lies_below(temporary, project) && temporary.parent_path() != place.deciding_target.parent_path())
                __builtin_trap();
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

    const fs::path root = dz::fuzz::private_folder("dz-switch-record-fuzz");
    const fs::path project = root / "P";
    const fs::path outside = root / "outside";
    std::error_code ec;
    fs::remove_all(project, ec);
    fs::remove_all(outside, ec);
    make_outside(outside, placement != 3 && (choice & 0x10) != 0);
    make_project(project, outside, choice);

    const std::string project_file = (project / "P.dezoruv").string();
    auto place = dz::project_switch_place(project_file);
    if (!place) return 0;

    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t split = input.find("@/");
    const std::string_view under_fixed = input.substr(0, split);
    const std::string_view under_other = split == std::string_view::npos ? input : input.substr(split + 2);
    Proof proof;
    if (placement == 0 || placement == 2) {
        const std::string text = filled(under_fixed, project, outside);
        write_file(place->record, text);
        proof.add_under_fixed_name(text);
    }
    if (placement != 0) {
        const std::string text = filled(under_other, project, outside);
        write_file(project / kOtherRecord, text);
        proof.add(text);
    }
    const bool refused_by_name = placement == 3;
    if (refused_by_name) make_non_file(place->record, outside, non_file);

    const auto outside_bytes = dz::test::folder_contents(outside);
    const Contents outside_before = contents_of(outside);
    const Contents inside_before = contents_of(project);
    const std::string deciding = place->deciding_target.filename().string();
    const auto check_folders = [&](bool cleaned) {
        if (!outside_unchanged(outside, outside_bytes, outside_before, *place, proof)) __builtin_trap();
        const Contents inside_after = contents_of(project);
        if (!changes_are_the_saves(inside_before, inside_after, proof, deciding, cleaned)) __builtin_trap();
        // What lies under the fixed name when it is no file stays as it is.
        if (refused_by_name && inside_after != inside_before) __builtin_trap();
    };

    if (!open_alone) {
        const auto found = dz::read_cut_off_switch(*place);
        check_read(found, project, *place);
        if (refused_by_name && found) __builtin_trap();
        const dz::Status settled = dz::settle_switch(*place);
        if (!settled && settled.error().empty()) __builtin_trap();
        if (refused_by_name && (settled || settled.error().find(place->record.filename().string()) == std::string::npos)) {
            __builtin_trap();
        }
        check_folders(false);
    }
    const auto opened = dz::prepare_project_reading(project_file);
    check_open(opened);
    if (refused_by_name && opened) __builtin_trap();
    check_folders(true);
    return 0;
}
