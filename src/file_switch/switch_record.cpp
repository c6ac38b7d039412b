// The record of a switch: its text and its reading, and what a record may name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "base/file_lock.h"
#include "base/unique_fd.h"
#include "file_switch/file_switch_internal.h"

namespace dz::file_switch_internal {

namespace {

// Both readers of a record's head ask here. record_token passes a piece exactly as long as
// kRecordHeader, so a form whose header had another length would be known to parse_record but not
// to record_token.
bool is_record_header(std::string_view line) {
    return line == kRecordHeader || line == kFifthRecordHeader || line == kFourthRecordHeader ||
           line == kThirdRecordHeader || line == kSecondRecordHeader || line == kFirstRecordHeader;
}

}  // namespace

// The length must match exactly and capital letters are refused, so a token holds no "." or "/"
// and can be put into a file name, and cut out of one again, without doubt about where it ends.
bool is_token(std::string_view text) {
    return text.size() == kTokenDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// `absolute` allows a leading "/" but does not ask for one: a relative path passes either way.
// "a//b" is plain; "a/", "a/../b", "./a" and the empty path are not.
bool is_plain(const std::filesystem::path& path, bool absolute) {
    // Read from its text, part by part between runs of "/", as the path's own parts are: a record may
    // name any number of paths.
    std::string_view text = path.native();
    // The length 2 is given because the set holds a zero byte, at which a plain literal would end.
    // A newline would split the record's line, and a zero byte would cut the name short in a
    // system call.
    if (text.empty() || text.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos) return false;
    // A "/" at its end leaves an empty last part.
    if (text.back() == '/') return false;
    if (text.front() == '/') {
        if (!absolute) return false;
        // A character other than "/" is sure to be found, since the check of the last character
        // has already refused a text of slashes alone. The same holds for the skip inside the
        // loop.
        text.remove_prefix(text.find_first_not_of('/'));
    }
    // For "a//b" the first round has end = 1 and the part "a", then skips to index 3; the second
    // finds no "/", checks "b" and returns true.
    for (;;) {
        const std::size_t end = text.find('/');
        const std::string_view part = text.substr(0, end);
        if (part == "." || part == "..") return false;
        if (end == std::string_view::npos) return true;
        text.remove_prefix(text.find_first_not_of('/', end));
    }
}

// An inode number is unique within one device alone, so both are compared. Equality says that two
// names or descriptors lead to one file, not that its bytes are unchanged.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The size is not part of an identity, which is why callers that know a recorded size compare it
// as well. Writing to a file normally moves its modification time and so gives it another
// identity.
FileIdentity identity_of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

// Answers from the stat alone where that is enough; an empty result means the content has to be
// read. A record without content is settled by identity, so an empty result implies that
// file.content is set, which ContentCache::holds and holds_at rely on when they dereference it.
std::optional<bool> is_recorded_by_information(const struct stat& info, const RecordedFile& file) {
    if (!S_ISREG(info.st_mode)) return false;
    const bool same_size = file.content && static_cast<std::uint64_t>(info.st_size) == file.content->size;
    if (identity_of(info) == file.identity) return !file.content || same_size;
    // Also ends the case of a record without content, for which same_size is false.
    if (!same_size) return false;
    // Another identity: a copy, or a file moved to another disk. Its content tells.
    return std::nullopt;
}

// A file whose size or modification time changes gets a new key, so a sum taken before the change
// is not found for it.
ContentCache::Key ContentCache::key_of(const struct stat& info, std::uint64_t size) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), size,
            static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

// Needs file.content to be set. What is remembered is the content found in the file, not whether
// it matched, so one reading answers for any number of records that name the same size.
bool ContentCache::holds(int fd, const struct stat& seen, const RecordedFile& file) {
    struct stat info {};
    const std::uint64_t size = file.content->size;
    // The name may have been given to another file between the look and the open; comparing the
    // descriptor with `seen` keeps the answer about the file that was looked at.
    if (::fstat(fd, &info) != 0 || !same_file(info, seen) || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) != size) {
        return false;
    }
    auto found = read_.find(key_of(info, size));
    if (found == read_.end()) {
        // Stays empty when the file has holes or cannot be summed. That is remembered too: the
        // file then equals no recorded content and is not tried again under this key.
        std::optional<FileContent> content;
        if (has_no_holes(fd, size)) {
            if (auto summed = sum_file(fd)) content = *summed;
        }
        found = read_.emplace(key_of(info, size), content).first;
    }
    return found->second == file.content;
}

// Goes from cheap to costly: type and size from the stat already taken, then a remembered sum, and
// an open with a full read last. Needs file.content to be set, as holds does.
bool ContentCache::holds_at(int folder, const std::string& name, const struct stat& seen, const RecordedFile& file) {
    const std::uint64_t size = file.content->size;
    if (!S_ISREG(seen.st_mode) || static_cast<std::uint64_t>(seen.st_size) != size) return false;
    if (const auto known = read_.find(key_of(seen, size)); known != read_.end()) return known->second == file.content;
    // O_NOFOLLOW refuses a link put under the name since the look, and O_NONBLOCK keeps the open
    // from waiting for a writer if a FIFO is there now. holds then checks the type again.
    const UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd && holds(fd.get(), seen, file);
}

// Each name is looked at once per cache, and a missing one is remembered as missing, so changes
// made later are not seen through the same cache. Answers are filed under the descriptor's number:
// a folder must stay open while the cache is used, or a reused number would bring up another
// folder's names. The pointer leads into the cache.
const struct stat* ContentCache::look(int folder, const std::string& name) {
    auto& names = looked_[folder];
    auto [known, fresh] = names.try_emplace(name);
    if (fresh) {
        struct stat info {};
        // Any failure leaves the entry empty, so a name that cannot be examined reads the same as
        // one that is not there.
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) known->second = info;
    }
    return known->second ? &*known->second : nullptr;
}

// Opens the file only when its stat leaves the question open, that is, when the size fits but the
// identity differs.
bool is_recorded_file(int folder, const std::string& name, const RecordedFile& file, ContentCache& cache) {
    const struct stat* info = cache.look(folder, name);
    if (!info) return false;
    if (const std::optional<bool> told = is_recorded_by_information(*info, file)) return *told;
    return cache.holds_at(folder, name, *info, file);
}

bool holds_content(int folder, const std::string& name, const FileContent& content, ContentCache& cache) {
    const struct stat* info = cache.look(folder, name);
    // The blank identity is a filler: holds_at compares content alone, so a match here rests on
    // bytes that were summed, now or earlier through this cache.
    return info && cache.holds_at(folder, name, *info, RecordedFile{FileIdentity{}, content});
}

std::optional<ContentDigest> link_text_digest(int folder, const std::string& name, std::uint64_t size) {
    // A link's text is short (the system bounds it by PATH_MAX); a longer size is no link a save kept.
    constexpr std::uint64_t kMaxLinkText = 4096;
    // `size` comes from a record's text, so it is bounded before it decides how much memory is
    // taken.
    if (size > kMaxLinkText) return std::nullopt;
    // readlinkat cuts a long text without an error, and the extra byte exposes that. With a
    // recorded size of 5 and a link text of 8, the buffer holds 6, n is 6, and the link is refused
    // rather than matched by its first 5 bytes.
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    const ssize_t n = ::readlinkat(folder, name.c_str(), text.data(), text.size());
    if (n < 0 || static_cast<std::uint64_t>(n) != size) return std::nullopt;
    ContentSummer summer;
    summer.add(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), size));
    return summer.result().digest;
}

// Proven means the identity, the content or the kind settles it. Claimed means kind and size agree
// but the identity differs and the record has no checksum to decide by. Anything else is No.
OldProof old_entry_proof(int folder, const std::string& name, const RecordedEntry& entry, ContentCache& cache) {
    const struct stat* looked = cache.look(folder, name);
    if (!looked) return OldProof::No;
    const struct stat& info = *looked;
    // The third and fourth forms name an entry by its identity alone.
    if (!entry.kind) return identity_of(info) == entry.identity ? OldProof::Proven : OldProof::No;
    const EntryKind kind = entry_kind_of(info.st_mode);
    // Kind and size come first, so a mismatch costs no reading; below this line both are known to
    // agree with the record.
    if (kind != *entry.kind || static_cast<std::uint64_t>(info.st_size) != entry.size) return OldProof::No;
    switch (kind) {
        case EntryKind::File: {
            // The very file, or one with its bytes.
            if (identity_of(info) == entry.identity) return OldProof::Proven;
            if (!entry.digest) return OldProof::Claimed;
            const RecordedFile file{entry.identity, FileContent{entry.size, *entry.digest}};
            return cache.holds_at(folder, name, info, file) ? OldProof::Proven : OldProof::No;
        }
        case EntryKind::Link:
            if (identity_of(info) == entry.identity) return OldProof::Proven;
            if (!entry.digest) return OldProof::Claimed;
            // entry.digest is set here, so an empty result from link_text_digest compares unequal
            // and gives No.
            return link_text_digest(folder, name, entry.size) == entry.digest ? OldProof::Proven : OldProof::No;
        case EntryKind::Fifo:
        case EntryKind::Socket:
        case EntryKind::Device:
            // They hold nothing that could be lost.
            return OldProof::Proven;
        case EntryKind::Missing:
        case EntryKind::Folder: break;
    }
    return OldProof::No;
}

// These words are part of the record's text: entry_words writes them and take_entry matches them,
// so changing one makes records already on disk unreadable. A kind without a word cannot be
// recorded as kept, and entry_words dereferences the result unchecked.
std::optional<std::string_view> kind_word(EntryKind kind) {
    switch (kind) {
        case EntryKind::File: return "file";
        case EntryKind::Link: return "link";
        case EntryKind::Fifo: return "fifo";
        case EntryKind::Socket: return "socket";
        case EntryKind::Device: return "device";
        case EntryKind::Missing:
        case EntryKind::Folder: break;
    }
    return std::nullopt;
}

// Finds the token in "<name>.<token><suffix>". The result is a view into `name` and lives no
// longer than it.
std::optional<std::string_view> token_in_name(std::string_view name, std::string_view suffix) {
    constexpr std::size_t kTokened = 1 + kTokenDigits;  // ".<token>"
    if (!name.ends_with(suffix)) return std::nullopt;
    const std::string_view base = name.substr(0, name.size() - suffix.size());
    // Something must stand before the dot: ".<token>" alone has exactly kTokened characters and is
    // refused. The size test also keeps the index in range.
    if (base.size() <= kTokened || base[base.size() - kTokened] != '.') return std::nullopt;
    const std::string_view token = base.substr(base.size() - kTokenDigits);
    if (!is_token(token)) return std::nullopt;
    return token;
}

std::optional<SwitchEntryName> switch_entry_name(std::string_view name, std::string_view suffix,
                                                 const std::function<bool(std::string_view)>& is_target) {
    if (!name.ends_with(suffix)) return std::nullopt;
    const std::string_view base = name.substr(0, name.size() - suffix.size());
    // A temporary name may carry no token, and this is tried first: if "x.<token>" is itself a
    // target, "x.<token>.tmp" belongs to it with an empty token, not to "x".
    if (suffix == kTemporarySuffix && is_target(base)) return SwitchEntryName{base, {}};
    const auto token = token_in_name(name, suffix);
    if (!token) return std::nullopt;
    // Drops the token and the dot before it; token_in_name has made sure that at least one
    // character remains.
    const std::string_view target = base.substr(0, base.size() - 1 - token->size());
    if (!is_target(target)) return std::nullopt;
    return SwitchEntryName{target, *token};
}

// The answer holds for the moment of asking, as the descriptor is closed on return. An entry that
// is missing or cannot be opened counts as not held.
bool held_by_running_save(int folder, const std::string& name) {
    const UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd && running_save_on(fd.get()) == RunningSave::Holds;
}

// Reads the head alone, so it can name the token of a record whose later lines are still being
// written or were cut off. Having a token therefore does not mean that parse_record accepts the
// file.
std::optional<std::string> record_token(int folder, const std::string& name) {
    const UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // The header, a newline, the token and a newline, at fixed offsets. A file shorter than this
    // gives a short read and no token.
    char head[kRecordHeader.size() + 1 + kTokenDigits + 1];
    if (::pread(fd.get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return std::nullopt;
    const std::string_view header(head, kRecordHeader.size());
    const std::string_view token(head + kRecordHeader.size() + 1, kTokenDigits);
    if (!is_record_header(header) ||
        head[kRecordHeader.size()] != '\n' || head[sizeof head - 1] != '\n' || !is_token(token)) {
        return std::nullopt;
    }
    return std::string(token);
}

// An empty `fixed` or `ending` switches that test off; without the guard an empty ending would
// match every name. `except` excludes a file rather than a name, so other hard links to it are
// passed over too; a negative value excludes nothing.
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
        // Set before the token is read, so a file under a record's name counts even when its head
        // cannot be understood.
        found.any = true;
        if (auto token = record_token(folder, name)) found.tokens.push_back(std::move(*token));
    });
    return found;
}

// A folder that is simply absent, or reached through a link, gives false; an error number left by
// the walk becomes a failure, so that a folder that could not be examined is not mistaken for one
// that lies elsewhere.
Result<bool> lies_below(const HeldFolder& base, const std::filesystem::path& relative, int folder) {
    HeldFolder reached;
    std::filesystem::path link;
    int error = 0;
    const Reach reach = reach_below(base, relative, reached, link, &error);
    if (reach == Reach::Missing && error != 0) return fail(system_error_text(error));
    return reach == Reach::Reached && same_folder(reached.fd.get(), folder);
}

namespace {

// The fixed words of the record's lines, shared by record_text and the parser. kNone stands both
// for a missing checksum and for a missing old file.
constexpr std::string_view kRecordEnd = "end";
constexpr std::string_view kDecidingLine = "deciding";
constexpr std::string_view kIntoLine = "into";
constexpr std::string_view kWasLine = "was";
constexpr std::string_view kNone = "none";
constexpr std::string_view kTakeLine = "take";
constexpr std::string_view kMadeLine = "made";

std::string identity_words(const FileIdentity& identity) {
    // The order must stay that of take_identity, since the numbers carry no labels.
    return fmt::format("{} {} {} {}", identity.device, identity.inode, identity.modified_seconds,
                       identity.modified_nanoseconds);
}

// A file the switch wrote: today "<size> <checksum> <identity>".
std::string file_words(const RecordedFile& file) {
    // Needs file.content, so a file read from a form that names identities alone cannot be written
    // out through here.
    return fmt::format("{} {} {}", file.content->size, file.content->digest.text(), identity_words(file.identity));
}

// An entry kept aside: today "<kind> <size> <checksum or none> <identity>".
std::string entry_words(const RecordedEntry& entry) {
    return fmt::format("{} {} {} {}", *kind_word(*entry.kind), entry.size,
                       entry.digest ? entry.digest->text() : std::string(kNone), identity_words(entry.identity));
}

// Takes "<number> " off the front of `rest`: decimal digits (a "-" first for a signed number)
// within the number's range, then one space. False for anything else.
template <typename Number>
bool take_number(std::string_view& rest, Number& number) {
    // from_chars takes no leading blanks or "+", and reports a value out of range as an error. "12
    // ab" gives 12 and leaves "ab"; "12" alone fails because no space follows. On failure `rest`
    // is untouched, though `number` may have been set.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    const std::size_t used = static_cast<std::size_t>(end - rest.data());
    if (error != std::errc() || used == 0 || used == rest.size() || rest[used] != ' ') return false;
    rest.remove_prefix(used + 1);
    return true;
}

bool take_identity(std::string_view& rest, FileIdentity& identity) {
    // Stops at the first number that fails, with the earlier ones already taken off `rest`; after
    // a false the line has to be given up. Nanoseconds of a whole second or more are refused.
    return take_number(rest, identity.device) && take_number(rest, identity.inode) &&
           take_number(rest, identity.modified_seconds) && take_number(rest, identity.modified_nanoseconds) &&
           identity.modified_nanoseconds < 1'000'000'000;
}

// Takes "<word> " off the front of `rest`: the text up to the next space.
std::optional<std::string_view> take_word(std::string_view& rest) {
    const std::size_t space = rest.find(' ');
    // An empty word is refused, so two spaces in a row do not pass as one separator, and a last
    // word without a space after it is refused too.
    if (space == 0 || space == std::string_view::npos) return std::nullopt;
    const std::string_view word = rest.substr(0, space);
    rest.remove_prefix(space + 1);
    return word;
}

// Takes a file as the record's form names it off the front of `rest`: its content and identity
// since the fifth form, its identity alone before.
bool take_file(std::string_view& rest, RecordForm form, RecordedFile& file) {
    // In the earlier forms file.content stays empty, which is what makes
    // is_recorded_by_information decide by identity alone.
    if (names_content(form)) {
        FileContent content;
        const auto digest = take_number(rest, content.size) ? take_word(rest) : std::nullopt;
        if (!digest) return false;
        const auto parsed = ContentDigest::parse(*digest);
        if (!parsed) return false;
        content.digest = *parsed;
        file.content = content;
    }
    return take_identity(rest, file.identity);
}

// Takes a kept entry as the record's form names it off the front of `rest`: its kind, size, what it
// holds and identity today, without what it holds in the fifth form, its identity alone before.
bool take_entry(std::string_view& rest, RecordForm form, RecordedEntry& entry) {
    if (names_content(form)) {
        const auto word = take_word(rest);
        if (!word) return false;
        // An unknown word matches none of the five and leaves the kind empty, which the check
        // below refuses. `entry` must come in without a kind for that to work.
        for (EntryKind kind : {EntryKind::File, EntryKind::Link, EntryKind::Fifo, EntryKind::Socket, EntryKind::Device}) {
            if (kind_word(kind) == *word) entry.kind = kind;
        }
        if (!entry.kind || !take_number(rest, entry.size)) return false;
    }
    // The fifth form leaves the digest empty just as "none" does, and old_entry_proof can then
    // answer Claimed for a file or link.
    if (form == RecordForm::Current) {
        const auto digest = take_word(rest);
        if (!digest) return false;
        // "none" is a valid entry without a checksum, while a checksum that does not parse refuses
        // the whole record.
        if (*digest != kNone) {
            entry.digest = ContentDigest::parse(*digest);
            if (!entry.digest) return false;
        }
    }
    return take_identity(rest, entry.identity);
}

// The whole of `line` as a file of the record's form, and nothing after it.
bool is_file_line(std::string_view line, RecordForm form, RecordedFile& file) {
    // The take functions want a space after each number, the last one too. With it added, "1 2 3
    // 4" is used up completely as an identity, and a fifth word would be left over and refused.
    std::string line_with_end(line);
    line_with_end += ' ';
    std::string_view rest = line_with_end;
    return take_file(rest, form, file) && rest.empty();
}

// Takes "<keyword> " off the front of `rest`.
bool take_keyword(std::string_view& rest, std::string_view keyword) {
    // The space must follow at once, so "takes" does not pass for "take". The size test comes
    // before the index and keeps it in range.
    if (!rest.starts_with(keyword) || rest.size() == keyword.size() || rest[keyword.size()] != ' ') return false;
    rest.remove_prefix(keyword.size() + 1);
    return true;
}

// The deciding file's names, when the record can prove anything by them: each plain, the
// temporary name beside its target, with the token today and ending in ".tmp" in the second
// form.
bool is_plain_deciding(const RecordedDeciding& deciding, RecordForm form, std::string_view token) {
    if (!is_plain(deciding.temporary, true) || !is_plain(deciding.target, true)) return false;
    // With a token the temporary name is worked out from the target, and the recorded one must
    // equal it. The older check below has no token in the name to go by, so it compares folder,
    // ending and difference from the target.
    if (proves_by_token(form)) return deciding.temporary == switch_temporary_path(deciding.target, token);
    return deciding.temporary.parent_path() == deciding.target.parent_path() &&
           deciding.temporary.filename().native().ends_with(kTemporarySuffix) &&
           deciding.temporary != deciding.target;
}

// Expects what parse_record has checked: at least three lines, a known header, a valid token and
// the closing line. Any line that does not fit refuses the whole record, so a caller never gets
// part of one.
std::optional<SwitchRecord> parse_record_lines(std::span<const std::string_view> lines) {
    SwitchRecord record;
    record.token = std::string(lines[1]);
    if (lines.front() == kFirstRecordHeader) {
        record.form = RecordForm::First;
        // Leaves out the header, the token and the closing line: of 5 lines, 2 are targets. The
        // three lines checked by the caller keep the count from going below zero.
        for (const std::string_view line : lines.subspan(2, lines.size() - 3)) {
            std::filesystem::path target(line);
            if (!is_plain_relative(target)) return std::nullopt;
            record.takes.push_back({std::move(target), std::nullopt, std::nullopt});
        }
        return record;
    }
    record.form = lines.front() == kRecordHeader         ? RecordForm::Current
                  : lines.front() == kFifthRecordHeader  ? RecordForm::Fifth
                  : lines.front() == kFourthRecordHeader ? RecordForm::Fourth
                  : lines.front() == kThirdRecordHeader  ? RecordForm::Third
                                                         : RecordForm::Second;
    // Header, token, deciding, into and end make five. Forms with a "was" line need six, checked
    // below.
    if (lines.size() < 5) return std::nullopt;
    RecordedDeciding deciding;
    std::string_view deciding_line = lines[2];
    std::string_view into_line = lines[3];
    if (!take_keyword(deciding_line, kDecidingLine) || !take_file(deciding_line, record.form, deciding.file) ||
        !take_keyword(into_line, kIntoLine)) {
        return std::nullopt;
    }
    // What is left after the numbers is the path. It comes last on its line so that it may hold
    // spaces.
    deciding.temporary = deciding_line;
    deciding.target = into_line;
    if (!is_plain_deciding(deciding, record.form, record.token)) return std::nullopt;
    // The "was" and "made" lines came with the fourth form.
    const bool names_old_and_made = record.form >= RecordForm::Fourth;
    std::size_t first_take = 4;
    if (names_old_and_made) {
        std::string_view was_line = lines[4];
        if (!take_keyword(was_line, kWasLine) || lines.size() < 6) return std::nullopt;
        // "was none" says the target had no old file and leaves old_file empty, which differs from
        // a line that cannot be read.
        if (was_line != kNone) {
            RecordedFile old_file;
            if (!is_file_line(was_line, record.form, old_file)) return std::nullopt;
            deciding.old_file = old_file;
        }
        first_take = 5;
    }
    record.deciding = std::move(deciding);
    // One line each between first_take and the closing line: a current record of 9 lines has 9 - 5
    // - 1 = 3 takes. The length checks above make the smallest count 0.
    record.takes.reserve(lines.size() - first_take - 1);
    for (std::string_view line : lines.subspan(first_take, lines.size() - first_take - 1)) {
        RecordedTake take;
        RecordedFile new_file;
        // A "take" line names the kept entry, then the new file, then the target. A "made" line
        // has no kept entry, so old_file stays empty, and it is refused in forms older than the
        // fourth.
        if (take_keyword(line, kTakeLine)) {
            RecordedEntry old_file;
            if (!take_entry(line, record.form, old_file)) return std::nullopt;
            take.old_file = old_file;
        } else if (!names_old_and_made || !take_keyword(line, kMadeLine)) {
            return std::nullopt;
        }
        if (!take_file(line, record.form, new_file)) return std::nullopt;
        take.new_file = new_file;
        take.target = line;
        // Unlike the deciding file, a take may not be absolute: its path is meant below a folder
        // the reader supplies.
        if (!is_plain_relative(take.target)) return std::nullopt;
        record.takes.push_back(std::move(take));
    }
    return record;
}

}  // namespace

// Writes the current form whatever record.form says. The deciding file must be set, as must each
// take's new file with its content; they are dereferenced unchecked. The order of lines and fields
// mirrors parse_record_lines.
std::string record_text(const SwitchRecord& record) {
    std::string text = fmt::format("{}\n{}\n", kRecordHeader, record.token);
    const RecordedDeciding& deciding = *record.deciding;
    text += fmt::format("{} {} {}\n", kDecidingLine, file_words(deciding.file), deciding.temporary.generic_string());
    text += fmt::format("{} {}\n", kIntoLine, deciding.target.generic_string());
    text += fmt::format("{} {}\n", kWasLine, deciding.old_file ? file_words(*deciding.old_file) : std::string(kNone));
    for (const RecordedTake& take : record.takes) {
        if (take.made()) {
            text += fmt::format("{} {} {}\n", kMadeLine, file_words(*take.new_file), take.target.generic_string());
        } else {
            text += fmt::format("{} {} {} {}\n", kTakeLine, entry_words(*take.old_file), file_words(*take.new_file),
                                take.target.generic_string());
        }
    }
    // The closing line is the proof of completeness: a text cut off earlier lacks it, even when
    // the cut falls exactly between two lines, and parse_record refuses it.
    text += kRecordEnd;
    text += '\n';
    return text;
}

// Splits the text into views and checks the frame before parse_record_lines reads the rest. The
// record returned copies its token and paths, so `text` need not outlive it.
std::optional<SwitchRecord> parse_record(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut off inside a line
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    // The count is tested first, as back() and lines[1] need lines to be there; an empty text ends
    // here with none.
    if (lines.size() < 3 || lines.back() != kRecordEnd || !is_token(lines[1])) return std::nullopt;
    if (!is_record_header(lines.front())) return std::nullopt;
    return parse_record_lines(lines);
}

}  // namespace dz::file_switch_internal
