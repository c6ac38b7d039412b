// What the switch (file_switch.cpp), its record (switch_record.cpp) and the settle of a switch a
// crash cut off (switch_settle.cpp) share. Not for other modules.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/content_digest.h"
#include "base/held_folder.h"
#include "file_switch/file_switch.h"

namespace dz::file_switch_internal {

// What the one place that removes a file that may hold data (switch_removal.cpp) did with it.
enum class Removal : std::uint8_t {
    Removed,
    Missing,  // nothing was there to remove
    Held,     // a running save holds it locked: it stays
    // It stays: it is not what it was taken for (its bytes differ from those of the file that keeps
    // them, it is not empty, it is no regular file, it changed while it was read) or it could not be
    // read. The caller sets it aside.
    Kept,
};

// Removes `name` in `folder` only when it holds the same bytes as `kept_name` in `kept_folder`, the
// file that keeps them (in place, or set aside), both read as they are now and compared byte for
// byte (two names of one file need no reading). A link is never followed, and a file a running save
// holds locked stays.
Removal remove_if_copy(int folder, const std::string& name, int kept_folder, const std::string& kept_name);
// Removes `name` in `folder` only when it is an empty regular file.
Removal remove_if_empty(int folder, const std::string& name);

// Setting aside (switch_aside.cpp).
// "2026-12-16 10.31.02": now, in local time, as a name can hold it everywhere.
std::string time_stamp();
// Renames `from_name` in `from_folder` to `to_name` in `to_folder`, never over anything (on a file
// system that cannot refuse to replace, only where nothing was there just before). The error is the
// system's number (0: renamed), or for rename_over_nothing its text.
int rename_entry_over_nothing(int from_folder, const std::string& from_name, int to_folder, const std::string& to_name);
Status rename_over_nothing(int from_folder, const std::string& from_name, int to_folder, const std::string& to_name);

// Runs `work(i)` for every `i` below `count`, on this thread and on as many others as there are
// `per_thread` items, up to 16 in all: for steps that wait for the disk (a folder's flush, the
// removal of a file whose blocks the file system discards as it frees them), which a file system
// serves several at a time where one after the other each waits alone. `work` must not throw. Where
// no more threads can be made (no memory, the system's limit), those made and this one do them all.
void spread_over_threads(std::size_t count, std::size_t per_thread,
                         const std::function<void(std::size_t)>& work) noexcept;

// The folders a round of changes touched, each flushed once when the round ends (flush): after
// that, every rename into or out of them, and every folder made in them, survives a power cut. Many
// distinct folders are flushed several at a time, from a few threads: a journaling file system
// commits the flushes that wait at once together, where one after the other each waits for the disk.
class FolderFlushes {
public:
    // `folder` (named `path` in the steps reported) stays open until flush() returns, unless its
    // holder hands it over to reopen_at_flush; one added twice is flushed once.
    void add(int folder, const std::filesystem::path& path);
    // `folder`, where it was added, is about to be closed by its holder: it is flushed all the same,
    // opened again then as `name` (a path) below the folder held as `base`, which stays open until
    // flush() returns. So a round holds a bounded number of the folders it touched open.
    void reopen_at_flush(int folder, int base, std::string name);
    // Flushes them, then reports each as a durable step, in the order they were added, on this
    // thread. The error is the system's text for the first that failed.
    Status flush();

private:
    struct Pending {
        int folder;        // the folder itself, or where `name` lies
        std::string name;  // empty: `folder` itself
        std::filesystem::path path;
    };
    std::vector<Pending> folders_;
    std::map<int, std::size_t> held_;  // by descriptor, where in folders_
    std::unordered_set<std::string> named_;  // those to be opened again, by path
};

// The folder of what is set aside (`name` in the project's folder `root`, made when first needed)
// and the folders made in it for one settle or one save: one for each record or cut-off save, named
// "<stem> <date> <time>", or " 2", " 3", ... after it where that is taken, without trying again the
// numbers taken before it (a listing of the folder, once for each name, tells the highest); and in
// each, the folders of the paths files are set aside under ("Audio Files"), each made once.
// Each folder changed is added to the caller's FolderFlushes, which flushes it when the round ends;
// but at most a few hundred of the folders made here and below them are held open at once: past
// that, those held are let go of, a batch at a time, their flushes left to the FolderFlushes given
// (reopen_at_flush), and one needed again is held again by its name. So a round that sets aside the
// files of thousands of saves holds a bounded number of descriptors, and flushes each folder once.
class AsideFolders {
public:
    AsideFolders(HeldFolder root, std::string name);
    ~AsideFolders();
    AsideFolders(const AsideFolders&) = delete;
    AsideFolders& operator=(const AsideFolders&) = delete;

    // Whether a file in the folder held as `folder` can be renamed into the folder of what is set
    // aside, where it is or where it would be made: no mount lies between, which the system refuses
    // (EXDEV) and a set-aside never does by a copy: another disk, or another mount of one (a bind
    // mount, a mount point at or under it). Told by their mounts (statx), or where the system does not
    // tell those, by their devices; where neither tells, the rename itself does (move). The answer is
    // kept by the folder's number: it stays open while this object lives.
    bool reaches(int folder);
    // Holds the folder of what is set aside, made where it is missing. The error names it where it is
    // no folder (nothing changed then), or is the system's.
    Status hold(FolderFlushes& flushes);
    // Makes a new folder for one record or save, named after `stem` and now, and gives its number.
    // The error names the folder of what is set aside where it is no folder, or is the system's.
    Result<std::size_t> make(const std::string& stem, FolderFlushes& flushes);
    // The path of the folder made as `folder`.
    const std::filesystem::path& made_path(std::size_t folder) const;
    // The folder made as `folder`, held (again, where it was let go of) until the next call that
    // takes `flushes`. The error is the system's, or names it where it is no longer a folder.
    Result<const HeldFolder*> hold_made(std::size_t folder, FolderFlushes& flushes);
    // Moves `from_name` in `from_folder` to `as` below the folder made as `folder` (the folders of
    // its path made as needed), never over anything, and adds the folder it went into to `flushes`
    // (the caller adds `from_folder`). False where the system refused for a mount between them
    // (EXDEV): nothing moved.
    Result<bool> move(int from_folder, const std::string& from_name, std::size_t folder,
                      const std::filesystem::path& as, FolderFlushes& flushes);

private:
    struct Made;
    // Where as many folders are held as a batch may hold, lets go of them all, their flushes left
    // to `flushes`.
    void make_room(FolderFlushes& flushes);
    Result<Made*> held(std::size_t folder, FolderFlushes& flushes);

    HeldFolder root_;
    std::string name_;
    std::optional<HeldFolder> aside_;
    std::map<int, bool> reaches_;  // by folder held
    std::map<std::string, int> next_number_;  // by "<stem> <date> <time>": the number its next folder tries
    std::vector<std::unique_ptr<Made>> made_;
    std::vector<std::size_t> held_made_;  // the folders made whose folder, or one below it, is held open
    std::size_t held_ = 0;                // the descriptors they hold
};

// What a file that cannot be moved into the folder of what is set aside (AsideFolders::reaches) is
// left as, in its own folder `folder` (named `path`): a save's temporary file ("….tmp") stays as it
// is, under its name; anything else ("<target>", "<target>.<token>.old") is renamed, over nothing,
// to the temporary name of a save of `<target>` under a token no record bears ("<target>.<new
// token>.tmp"), so that it is in no version's way, no kept entry waits for a record, and the next
// save's sweep finds it as what a save cut off left (SwitchLeftovers). Its name now; `folder` is
// added to `flushes` where it was renamed.
Result<std::string> leave_in_place(int folder, const std::filesystem::path& path, const std::string& name,
                                   FolderFlushes& flushes);

// The names files are set aside under in one folder, and for each name the number the next file of
// that name tries first, with the text before and after that number: a record may name one file any
// number of times.
struct AsideNames {
    struct Numbered {
        int next = 2;
        std::string before;  // "Audio Files/Take 3 ("
        std::string after;   // ").wav"
    };
    std::unordered_set<std::string> used;
    std::unordered_map<std::string, Numbered> numbered;
};
// `name` ("Audio Files/Take 3.wav"), or where one file was set aside under it already (in `names`),
// "Take 3 (2).wav", "Take 3 (3).wav", ...: the name a file is set aside under.
std::filesystem::path unique_aside_name(AsideNames& names, const std::filesystem::path& name);
// What is said where the folder of what is set aside, `folder`, is `kind` and not a folder.
std::string set_aside_folder_refusal(const std::filesystem::path& folder, EntryKind kind);

// The record's text, one line each: the header; the switch's token; "deciding", the deciding
// file's new content and identity and its temporary name; "into" and the name it is renamed to;
// "was" and the content and identity of the old file there, or "was none" (nothing there, or no
// regular file); per target kept aside, "take", its old entry (kind, size, the checksum of what it
// holds or "none", identity), its new file (content, identity) and the target; per target that had
// nothing in its place, "made", its new file and the target (targets relative to the record's
// folder, "/" between their parts); and the end line that tells a whole record from one a crash cut
// off while it was written. A file's content is its size and its checksum (32 hexadecimal digits);
// an identity is four decimal numbers (device, inode, modification time in seconds and
// nanoseconds); a kind is "file", "link", "fifo", "socket" or "device"; what an old entry holds is
// a file's bytes or a link's text ("none" for a FIFO, a socket or a device, which hold nothing, and
// for a file with holes or one that could not be read, which the record cannot prove); a name is
// the rest of its line. The same text lies beside the project file and in every folder that holds
// a target.
//
// Earlier forms, still read, prove less: the fifth names an old entry by its kind, size and
// identity alone (no checksum); the fourth names the new files and the kept entries by identity,
// the old deciding file in "was", and "made" lines; the third has neither "was" nor "made" lines;
// the second has the third's lines, with temporary files named "<target>.tmp" (without the
// token); the first has the token, one target a line and the end. Every header is as long as
// today's, so the token starts at the same byte in each.
inline constexpr std::string_view kRecordHeader = "dezoruv switch record 6";
inline constexpr std::string_view kFifthRecordHeader = "dezoruv switch record 5";
inline constexpr std::string_view kFourthRecordHeader = "dezoruv switch record 4";
inline constexpr std::string_view kThirdRecordHeader = "dezoruv switch record 3";
inline constexpr std::string_view kSecondRecordHeader = "dezoruv switch record 2";
inline constexpr std::string_view kFirstRecordHeader = "dezoruv switch record 1";
inline constexpr std::size_t kTokenDigits = 16;
// The ending of every temporary file name, and the whole suffix of the earlier fixed names.
inline constexpr std::string_view kTemporarySuffix = ".tmp";
// The ending of a kept entry's name, after the token.
inline constexpr std::string_view kKeptSuffix = ".old";
// Far above the record of any switch the program makes (a line per take).
inline constexpr std::size_t kMaxRecordBytes = std::size_t{16} << 20;

// Whether `text` is a token: 16 lower-case hexadecimal digits.
bool is_token(std::string_view text);

// A path a record may name: one line of text without empty, "." or ".." parts; relative (below
// the record's folder) unless `absolute` is allowed.
bool is_plain(const std::filesystem::path& path, bool absolute);
inline bool is_plain_relative(const std::filesystem::path& path) { return is_plain(path, false); }

bool same_file(const struct stat& a, const struct stat& b);
FileIdentity identity_of(const struct stat& info);

// Whether a running save holds `name` in `folder` locked (a switch's record or temporary file), as
// running_save_on asks it; false where nothing holds it and where the file system cannot tell.
bool held_by_running_save(int folder, const std::string& name);

// The token of the record `name` in `folder`: a regular file that begins with the header of any
// form and a token; none for anything else.
std::optional<std::string> record_token(int folder, const std::string& name);

// The records in `folder`: the files named `fixed` or ending in `ending` (either may be empty for
// none), the one held open as `except` left out (-1: none). `any` tells that there is one;
// `tokens` holds those of the regular files among them that begin as a record of any form.
struct RecordsIn {
    bool any = false;
    std::vector<std::string> tokens;
};
RecordsIn records_in(int folder, std::string_view fixed, std::string_view ending, int except);

// Whether the folder held as `folder` is the one `relative` names below `base`, reached without a
// link. The error is the system's text where a folder on the way is there but cannot be opened.
Result<bool> lies_below(const HeldFolder& base, const std::filesystem::path& relative, int folder);

enum class RecordForm : std::uint8_t { First, Second, Third, Fourth, Fifth, Current };

// Whether a record of this form proves its files by the token in their names, and by identities
// or (since the fifth form) by content.
inline bool proves_by_token(RecordForm form) { return form >= RecordForm::Third; }
// Whether a record of this form gives the content of the files a switch wrote.
inline bool names_content(RecordForm form) { return form >= RecordForm::Fifth; }

// A file the switch wrote, or the old deciding file: by identity, and in today's form by content.
struct RecordedFile {
    FileIdentity identity;
    std::optional<FileContent> content;
};

// An entry kept aside: by identity, since the fifth form by its kind and size, and in today's
// form by what it holds (the checksum of a file's bytes or of a link's text), where it holds
// anything the record could sum.
struct RecordedEntry {
    FileIdentity identity;
    std::optional<EntryKind> kind;
    std::uint64_t size = 0;
    std::optional<ContentDigest> digest;
};

// The deciding file as the record names it: both names relative to the record's folder, or
// absolute.
struct RecordedDeciding {
    RecordedFile file;
    std::filesystem::path temporary;
    std::filesystem::path target;
    std::optional<RecordedFile> old_file;  // the file it replaces; named since the fourth form
};

// A target of the switch: kept aside (both files), made where nothing was (the new one alone,
// since the fourth form), or named without identities (the first form).
struct RecordedTake {
    std::filesystem::path target;  // relative to the record's folder
    std::optional<RecordedEntry> old_file;  // kept aside under the token
    std::optional<RecordedFile> new_file;   // its temporary file, renamed over the target
    bool made() const { return !old_file && new_file; }
};

struct SwitchRecord {
    RecordForm form = RecordForm::Current;
    std::string token;
    std::optional<RecordedDeciding> deciding;  // absent in the first form
    std::vector<RecordedTake> takes;
};

// The word a record names an entry's kind by; none for a folder or nothing.
std::optional<std::string_view> kind_word(EntryKind kind);

// Whether `name` is "<base>.<token><suffix>" (a temporary or kept file of a switch); the token.
std::optional<std::string_view> token_in_name(std::string_view name, std::string_view suffix);
// What a switch's entry `name` is of: "<target>.<token><suffix>" (`suffix` kTemporarySuffix or
// kKeptSuffix), or "<target>.tmp" (the fixed temporary name of earlier versions, tried first; no
// token), for a `target` that `is_target` accepts.
struct SwitchEntryName {
    std::string_view target;
    std::string_view token;  // empty for the fixed name
};
std::optional<SwitchEntryName> switch_entry_name(std::string_view name, std::string_view suffix,
                                                 const std::function<bool(std::string_view)>& is_target);

// What a file's information alone tells of whether it is the file the record names: yes (the
// identity the record gives, and in today's form its size) or no (no regular file, another size,
// or another identity in an earlier form); none when only its content can tell.
std::optional<bool> is_recorded_by_information(const struct stat& info, const RecordedFile& file);

// The contents a settle has read, so that it reads each file at most once: by device, inode, size
// and modification time (a file rewritten since is read anew). And what each name it asked of is,
// asked of the system once: a survey changes nothing, and a record may name one file any number of
// times.
class ContentCache {
public:
    // Whether the file held open as `fd`, still the one `seen` describes, has the content `file`
    // gives, read only when it can be a file a save wrote: a regular file of the size the record
    // gives, without holes.
    bool holds(int fd, const struct stat& seen, const RecordedFile& file);
    // The same for the entry `name` in `folder` as `seen` shows it: what was read of that very file
    // before tells, else it is opened (a link not followed) and read.
    bool holds_at(int folder, const std::string& name, const struct stat& seen, const RecordedFile& file);
    // What `name` in `folder` is (a link not followed), asked once; none where it names nothing.
    const struct stat* look(int folder, const std::string& name);

private:
    struct Key {
        std::uint64_t device;
        std::uint64_t inode;
        std::uint64_t size;
        std::int64_t seconds;
        std::int64_t nanoseconds;
        auto operator<=>(const Key&) const = default;
    };
    static Key key_of(const struct stat& info, std::uint64_t size);
    std::map<Key, std::optional<FileContent>> read_;
    std::map<int, std::unordered_map<std::string, std::optional<struct stat>>> looked_;  // by folder, then name
};

// Whether the entry `name` in `folder` is the file the record names: a regular file with the
// identity it gives, or in today's form with the content it gives (read only when its size
// matches and it has no holes, once per `cache`). A link is not followed.
bool is_recorded_file(int folder, const std::string& name, const RecordedFile& file, ContentCache& cache);
// Whether the entry `name` in `folder` is a regular file that holds `content`, by its bytes alone
// (read at most once per `cache`, and only at that size and without holes), whatever its identity
// says: a file proven one version's file by its identity counts as the other version's, where the
// record gives both the same bytes, only this way (a tool may have edited it and set its time back).
bool holds_content(int folder, const std::string& name, const FileContent& content, ContentCache& cache);

// What the entry `name` in `folder` is of an old entry the record kept aside (a link is not
// followed):
enum class OldProof : std::uint8_t {
    No,  // not it: nothing there, or another kind, size, content or (third and fourth forms) identity
    // Of the kind and size the record gives, and nothing more is known: a record of the fifth form
    // gives no checksum, and today's none for a file it could not sum (one with holes). It proves no
    // bytes: a settle never counts it as the old entry, never renames it into place and never
    // removes it; it may only move it where nothing is lost.
    Claimed,
    // The old entry: the identity the record gives (with its kind and size since the fifth form), or
    // the same bytes or link text by checksum (a file read only at its size and without holes, once
    // per `cache`), or a FIFO, a socket or a device of the kind given, which hold nothing.
    Proven,
};
OldProof old_entry_proof(int folder, const std::string& name, const RecordedEntry& entry, ContentCache& cache);

// The checksum of the text of the link `name` in `folder`, when it is `size` bytes long.
std::optional<ContentDigest> link_text_digest(int folder, const std::string& name, std::uint64_t size);

// The text of a record of today's form (its deciding file named).
std::string record_text(const SwitchRecord& record);
// None for a text that is not a whole record of any form.
std::optional<SwitchRecord> parse_record(std::string_view text);

}  // namespace dz::file_switch_internal
