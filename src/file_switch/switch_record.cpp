// The record of a switch: its text and its reading, and what a record may name.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "file_switch/file_switch_internal.h"
#include "base/unique_fd.h"

namespace dz::file_switch_internal {

bool is_token(std::string_view text) {
    return text.size() == kTokenDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_plain(const std::filesystem::path& path, bool absolute) {
    const std::string& text = path.native();
    if (text.empty() || text.find_first_of(std::string_view("\n\0", 2)) != std::string::npos) return false;
    if (path.is_absolute() && !absolute) return false;
    const std::filesystem::path parts = path.relative_path();
    if (parts.empty()) return false;
    for (const auto& part : parts) {
        if (part.empty() || part == "." || part == "..") return false;
    }
    return true;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

FileIdentity identity_of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

std::optional<FileIdentity> identity_at(int folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return identity_of(info);
}

bool held_by_running_save(int folder, const std::string& name) {
    const UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

std::optional<std::string> record_token(int folder, const std::string& name) {
    const UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    char head[kRecordHeader.size() + 1 + kTokenDigits + 1];
    if (::pread(fd.get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return std::nullopt;
    const std::string_view header(head, kRecordHeader.size());
    const std::string_view token(head + kRecordHeader.size() + 1, kTokenDigits);
    if ((header != kRecordHeader && header != kThirdRecordHeader && header != kSecondRecordHeader &&
         header != kFirstRecordHeader) ||
        head[kRecordHeader.size()] != '\n' || head[sizeof head - 1] != '\n' || !is_token(token)) {
        return std::nullopt;
    }
    return std::string(token);
}

RecordsIn records_in(int folder, std::string_view fixed, std::string_view ending, int except) {
    RecordsIn found;
    struct stat held {};
    const bool have_except = except >= 0 && ::fstat(except, &held) == 0;
    (void)list_names(folder, [&](std::string_view listed) {
        if ((fixed.empty() || listed != fixed) && (ending.empty() || !listed.ends_with(ending))) return;
        const std::string name(listed);
        struct stat named {};
        if (have_except && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named)) {
            return;
        }
        found.any = true;
        if (auto token = record_token(folder, name)) found.tokens.push_back(std::move(*token));
    });
    return found;
}

bool lies_below(const HeldFolder& base, const std::filesystem::path& relative, int folder) {
    HeldFolder reached;
    std::filesystem::path link;
    return reach_below(base, relative, reached, link) == Reach::Reached && same_folder(reached.fd.get(), folder);
}

namespace {

constexpr std::string_view kRecordEnd = "end";
constexpr std::string_view kDecidingLine = "deciding";
constexpr std::string_view kIntoLine = "into";
constexpr std::string_view kWasLine = "was";
constexpr std::string_view kNone = "none";
constexpr std::string_view kTakeLine = "take";
constexpr std::string_view kMadeLine = "made";

std::string identity_words(const FileIdentity& identity) {
    return fmt::format("{} {} {} {}", identity.device, identity.inode, identity.modified_seconds,
                       identity.modified_nanoseconds);
}

// Takes "<number> " off the front of `rest`: decimal digits (a "-" first for a signed number)
// within the number's range, then one space. False for anything else.
template <typename Number>
bool take_number(std::string_view& rest, Number& number) {
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    const std::size_t used = static_cast<std::size_t>(end - rest.data());
    if (error != std::errc() || used == 0 || used == rest.size() || rest[used] != ' ') return false;
    rest.remove_prefix(used + 1);
    return true;
}

bool take_identity(std::string_view& rest, FileIdentity& identity) {
    return take_number(rest, identity.device) && take_number(rest, identity.inode) &&
           take_number(rest, identity.modified_seconds) && take_number(rest, identity.modified_nanoseconds) &&
           identity.modified_nanoseconds < 1'000'000'000;
}

// The whole of `line` as an identity: four numbers and nothing after them.
bool is_identity_line(std::string_view line, FileIdentity& identity) {
    std::string line_with_end(line);
    line_with_end += ' ';
    std::string_view rest = line_with_end;
    return take_identity(rest, identity) && rest.empty();
}

// Takes "<keyword> " off the front of `rest`.
bool take_keyword(std::string_view& rest, std::string_view keyword) {
    if (!rest.starts_with(keyword) || rest.size() == keyword.size() || rest[keyword.size()] != ' ') return false;
    rest.remove_prefix(keyword.size() + 1);
    return true;
}

// The deciding file's names, when the record can prove anything by them: each plain, the
// temporary name beside its target, with the token today and ending in ".tmp" in the second
// form.
bool is_plain_deciding(const RecordedDeciding& deciding, RecordForm form, std::string_view token) {
    if (!is_plain(deciding.temporary, true) || !is_plain(deciding.target, true)) return false;
    if (proves_by_token(form)) return deciding.temporary == switch_temporary_path(deciding.target, token);
    return deciding.temporary.parent_path() == deciding.target.parent_path() &&
           deciding.temporary.filename().native().ends_with(kTemporarySuffix) &&
           deciding.temporary != deciding.target;
}

std::optional<SwitchRecord> parse_record_lines(std::span<const std::string_view> lines) {
    SwitchRecord record;
    record.token = std::string(lines[1]);
    if (lines.front() == kFirstRecordHeader) {
        record.form = RecordForm::First;
        for (const std::string_view line : lines.subspan(2, lines.size() - 3)) {
            std::filesystem::path target(line);
            if (!is_plain_relative(target)) return std::nullopt;
            record.takes.push_back({std::move(target), std::nullopt, std::nullopt});
        }
        return record;
    }
    record.form = lines.front() == kRecordHeader        ? RecordForm::Current
                  : lines.front() == kThirdRecordHeader ? RecordForm::Third
                                                        : RecordForm::Second;
    if (lines.size() < 5) return std::nullopt;
    RecordedDeciding deciding;
    std::string_view deciding_line = lines[2];
    std::string_view into_line = lines[3];
    if (!take_keyword(deciding_line, kDecidingLine) || !take_identity(deciding_line, deciding.identity) ||
        !take_keyword(into_line, kIntoLine)) {
        return std::nullopt;
    }
    deciding.temporary = deciding_line;
    deciding.target = into_line;
    if (!is_plain_deciding(deciding, record.form, record.token)) return std::nullopt;
    std::size_t first_take = 4;
    if (record.form == RecordForm::Current) {
        std::string_view was_line = lines[4];
        if (!take_keyword(was_line, kWasLine) || lines.size() < 6) return std::nullopt;
        if (was_line != kNone) {
            FileIdentity old_file;
            if (!is_identity_line(was_line, old_file)) return std::nullopt;
            deciding.old_file = old_file;
        }
        first_take = 5;
    }
    record.deciding = std::move(deciding);
    for (std::string_view line : lines.subspan(first_take, lines.size() - first_take - 1)) {
        RecordedTake take;
        FileIdentity old_file;
        FileIdentity new_file;
        if (take_keyword(line, kTakeLine)) {
            if (!take_identity(line, old_file)) return std::nullopt;
            take.old_file = old_file;
        } else if (record.form != RecordForm::Current || !take_keyword(line, kMadeLine)) {
            return std::nullopt;
        }
        if (!take_identity(line, new_file)) return std::nullopt;
        take.new_file = new_file;
        take.target = line;
        if (!is_plain_relative(take.target)) return std::nullopt;
        record.takes.push_back(std::move(take));
    }
    return record;
}

}  // namespace

std::string record_text(const SwitchRecord& record) {
    std::string text = fmt::format("{}\n{}\n", kRecordHeader, record.token);
    const RecordedDeciding& deciding = *record.deciding;
    text += fmt::format("{} {} {}\n", kDecidingLine, identity_words(deciding.identity),
                        deciding.temporary.generic_string());
    text += fmt::format("{} {}\n", kIntoLine, deciding.target.generic_string());
    text += fmt::format("{} {}\n", kWasLine, deciding.old_file ? identity_words(*deciding.old_file) : std::string(kNone));
    for (const RecordedTake& take : record.takes) {
        if (take.made()) {
            text += fmt::format("{} {} {}\n", kMadeLine, identity_words(*take.new_file), take.target.generic_string());
        } else {
            text += fmt::format("{} {} {} {}\n", kTakeLine, identity_words(*take.old_file),
                                identity_words(*take.new_file), take.target.generic_string());
        }
    }
    text += kRecordEnd;
    text += '\n';
    return text;
}

std::optional<SwitchRecord> parse_record(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut off inside a line
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (lines.size() < 3 || lines.back() != kRecordEnd || !is_token(lines[1])) return std::nullopt;
    if (lines.front() != kRecordHeader && lines.front() != kThirdRecordHeader &&
        lines.front() != kSecondRecordHeader && lines.front() != kFirstRecordHeader) {
        return std::nullopt;
    }
    return parse_record_lines(lines);
}

}  // namespace dz::file_switch_internal
