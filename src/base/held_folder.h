// A folder held open, and the names in it reached from it. Once a folder is held, a link put in
// its path afterwards changes nothing, and a name in it is looked at, created, renamed or
// removed with the *at() calls, never followed when it is a link. The durable writer, the switch
// and its settle, and the project's reader and writer reach the folders of a project this way:
// every name there may be a stranger's.
//
// Any thread; an object is used by one thread.
#pragma once
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace dz {

struct HeldFolder {
    std::filesystem::path path;  // as it was reached, for messages and records
    UniqueFd fd;
};

// Opens the folder at `path`, a path the user gave: its links are followed ("" is the working
// folder). The error is the system's text.
Result<HeldFolder> hold_folder(const std::filesystem::path& path);

// Another hold of the same folder.
Result<HeldFolder> hold_again(const HeldFolder& folder);

// What a name in a folder is, a link not followed.
enum class EntryKind : std::uint8_t { Missing, File, Folder, Link, Fifo, Socket, Device };
EntryKind entry_kind(int folder, const std::string& name);
// The kind of an entry whose file mode (st_mode) is `mode`.
EntryKind entry_kind_of(unsigned mode);
// "a file", "a folder", "a link", "a FIFO", "a socket", "a device"; "nothing" for Missing.
std::string_view entry_kind_text(EntryKind kind);

// What tells a folder held open from every other on this machine: its device and inode numbers,
// taken once, so that many folders are told apart by a lookup, without asking the system again.
struct FolderKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const FolderKey&) const = default;
};

// Opens the folder `name` in `parent` without following a link. The error names the folder: "…
// is a link", "… is a FIFO, not a folder", or the system's text.
Result<HeldFolder> hold_subfolder(const HeldFolder& parent, const std::string& name);
// The same, making the folder first when there is none; the parent is then flushed, so that the
// files renamed into the new folder later are found after a power cut. `made`, where given, is set to
// the new folder's key where this call's own mkdir made it and the call succeeds (and stays as it was
// where the folder was there). Where anything fails after it made the folder, the folder is taken
// away again (as remove_made_folder does): the error leaves nothing this call made.
Result<HeldFolder> hold_or_make_subfolder(const HeldFolder& parent, const std::string& name,
                                          std::optional<FolderKey>* made = nullptr);

// Takes away again the folder `name` in the folder held as `parent`, one that a command made and knows
// by its key `made`, where it still lies under that name (another folder or a link put there stays)
// and is empty (the system refuses a folder someone filled meanwhile, and it stays); `parent` is then
// flushed, as the folder's making flushed it. `parent` may be held for looking up names alone (O_PATH):
// it is then not flushed. Whether it was removed. Allocates nothing.
bool remove_made_folder(int parent, const char* name, const FolderKey& made) noexcept;

// A folder a command made: the folder it was made in, held, its name there and its key. The folder
// it was made in is held for looking up names alone (O_PATH) where its user may not read it (a drop
// folder of mode 0300, 0333 or 1733): taking the made folder away needs no more.
struct MadeFolder {
    UniqueFd in;
    std::string name;
    FolderKey key;
    // Takes it away again, as remove_made_folder does. Allocates nothing.
    bool remove() const noexcept;
};

// Makes the folder `path` (the links of the folders above it followed) where nothing lies under its
// name; nothing where something does (the hold that follows says what). The folder above it is then
// flushed where its user may read it, so that the new folder is found after a power cut (where the
// user may not, nobody but its owner could). Where anything fails after the folder was made, it is
// taken away again: the error, the system's text, leaves nothing this call made.
Result<std::optional<MadeFolder>> make_folder(const std::filesystem::path& path);

// Walks down from `base` through the folders `relative` names ("a/b", plain parts), one at a time
// and without following a link. Missing: a part is not there, or is no folder; ThroughLink: a part
// is a link (`link` then names it).
enum class Reach : std::uint8_t { Reached, Missing, ThroughLink };
// `error`, where given, is set on Missing to the system's error where a folder on the way was there
// but could not be opened (no descriptor left, say), and to 0 where a part is simply not there or is
// no folder.
Reach reach_below(const HeldFolder& base, const std::filesystem::path& relative, HeldFolder& reached,
                  std::filesystem::path& link, int* error = nullptr);

// Calls `each` with every name in the folder held as `folder` ("." and ".." too), by one listing.
// The error is the system's text.
Status list_names(int folder, const std::function<void(std::string_view)>& each);

// The key of the folder (or any file) held open as `folder`; none when the system cannot tell.
std::optional<FolderKey> folder_key(int folder);

// Whether `a` and `b` are the same folder (the same file on this machine).
bool same_folder(int a, int b);

// Whether the file system of the folder held as `folder` finds a name in it by its very bytes alone,
// as a listing of the folder shows them: tmpfs and ext2/3/4 in a folder that does not fold case, and
// btrfs. A name missing from a listing of such a folder names nothing there. Elsewhere (a folder that
// folds case or normalizes names, FAT with its short names, a network or user-space file system, or
// one that cannot tell) a name may find an entry the listing shows under another: only asking for it
// tells.
bool finds_names_exactly(int folder);

// Flushes a folder held open. File systems that cannot flush a folder are not an error; false,
// with errno set, for any other failure. Allocates nothing.
bool flush_folder(int folder) noexcept;

}  // namespace dz
