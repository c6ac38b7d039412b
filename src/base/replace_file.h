// The one writer of files that replace a stored file (WAV, PNG, sidecar, project, settings,
// recent list).
//
// The bytes go to a temporary file beside the target whose name is derived from the target
// ("take.wav" -> "take.wav.tmp", or another suffix the caller gives), created exclusively without
// following a link. The finished temporary file is flushed to the disk (fsync), renamed over the
// target in one step, and the folder is flushed too, so that after a crash or a power cut the
// target holds either its old or its new content, never a mix or nothing.
//
// A temporary file of that name left by an earlier crash is removed first. While a save writes
// its temporary file it holds an advisory lock on it (flock, base/file_lock.h), so a second process
// saving the same target at that moment is told so instead of removing a file in use; where the
// file system keeps no locks, which cannot tell, the file stays and the save says so.
//
// Several files that belong together (a sample's audio and its sidecar, a project's takes and
// its project file) are each written and finished first, then renamed in a chosen order by
// `commit_in_order`: a crash during the writing leaves every target as it was. Files that must
// change as one (a project's takes and its project file) go through `commit_as_switch`
// instead (file_switch/file_switch.h), which a later reader can finish or undo after a crash.
//
// Main thread, or any thread that owns the target; an object is used by one thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/content_digest.h"
#include "base/held_folder.h"
#include "base/result.h"

namespace dz {

// The system's text for an errno value ("Permission denied").
std::string system_error_text(int error_number);

// The most bytes a file name may have (NAME_MAX of the file systems we write to).
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The most bytes a file name may have in the folder held open as `folder`, or named `folder`:
// kMaxFileNameBytes, or less where its file system takes shorter names (pathconf). A folder that
// cannot be asked gives kMaxFileNameBytes.
std::size_t file_name_limit(int folder);
std::size_t file_name_limit(const std::filesystem::path& folder);

class ReplaceFile {
public:
    ReplaceFile() = default;
    ReplaceFile(const ReplaceFile&) = delete;
    ReplaceFile& operator=(const ReplaceFile&) = delete;
    // Removes the temporary file unless it was renamed into place or rename_into_place failed.
    ~ReplaceFile();

    // Creates the temporary file "<target>.tmp" (where that name is longer than a file system
    // takes, the target's name cut to make room for "~<16 hexadecimal digits of its checksum>.tmp"),
    // or the target's name with `suffix` appended as it is (a switch's files carry its token:
    // "take.wav.<token>.tmp", file_switch/file_switch.h, and a later save finds them by it).
    // Permission bits: the existing target's, else 0666 before the umask. A target that is a
    // symbolic link is resolved first (link_destination): the file it ends at is replaced or
    // created, the link stays, and the temporary file goes beside that file, named after it.
    // The folder it lies in is held from then on: every later step names the files from it.
    // (A target that is a folder fails at the rename.)
    Status open(const std::filesystem::path& target);
    Status open_with_suffix(const std::filesystem::path& target, std::string_view suffix);
    // The same for the file `name` in a folder the caller holds (shared with every file written
    // there), where every name may be a stranger's: nothing is resolved, and a link under `name`
    // is replaced, never followed.
    Status open_in(std::shared_ptr<const HeldFolder> folder, const std::string& name, std::string_view suffix);

    // Buffered writes.
    Status write(std::span<const std::uint8_t> bytes);
    Status write(const void* data, std::size_t size) {
        return write(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size));
    }
    Status write(std::string_view text) { return write(text.data(), text.size()); }

    // Writes what is buffered, flushes the file to the disk and closes it: the new content is
    // complete and durable under the temporary name; only the rename is left. A failure
    // removes the temporary file.
    Status finish();
    // finish() when that has not run, the rename over the target, and the flush of the folder.
    Status commit();

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporary() const { return temp_; }
    // The folder the target lies in, held since the file was opened, and the names in it.
    int folder() const { return folder_->fd.get(); }
    const std::string& name() const { return name_; }
    const std::string& temporary_name() const { return temp_name_; }
    // Whether the new content is in place under the target's name.
    bool renamed() const { return renamed_; }
    // What was written so far: its size and checksum, summed as it was written (never read back).
    FileContent content() const { return content_.result(); }
    // The temporary file, open from open() until the rename (-1 otherwise).
    int descriptor() const { return fd_; }
    // finish() when that has not run, then the rename over the target alone: the caller flushes
    // the folder (a switch renames several files before it flushes their folders once). A failed
    // rename leaves the temporary file beside the target (a switch's record names it); the next
    // save of the target removes it.
    Status rename_into_place();
    // Leaves the temporary file where it is when this object goes (a switch's record still
    // names it as proof), and closes it.
    void keep_temporary() noexcept;

private:
    friend Status commit_in_order(std::span<ReplaceFile* const> files);
    // What a failed rename does with the temporary file.
    enum class Failed : std::uint8_t { Keep, Remove };
    Status rename_or(Failed failed);
    Status open_at_destination(const std::filesystem::path& target, std::string_view suffix);
    Status create_in(std::shared_ptr<const HeldFolder> folder, const std::string& name, std::string_view suffix);
    Status flush_buffer();
    void abandon();

    int fd_ = -1;
    bool finished_ = false;
    bool renamed_ = false;
    bool fit_temporary_name_ = false;  // a name of the plain ".tmp" form, cut to what a file system takes
    std::uint64_t written_ = 0;        // bytes handed to the system so far
    std::uint64_t writeback_from_ = 0;  // start of the range not yet sent to the disk
    std::shared_ptr<const HeldFolder> folder_;
    std::string name_;       // the target's name in folder_
    std::string temp_name_;  // the temporary file's
    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::string buffer_;
    ContentSummer content_;
};

// The file a save of `path` replaces: a symbolic link, or a chain of them, followed to where it
// ends (a relative link read from the link's own folder) and spelled without links or "..";
// a link that names no file yet (a first save through it) ends at the name it gives. A path
// that is no link comes back as it is. The error is the system's text (a loop of links).
Result<std::filesystem::path> link_destination(const std::filesystem::path& path);

// Finishes every file, then renames them over their targets in the given order and flushes
// each folder once. Nothing is renamed unless every file is finished, so a failure while
// writing leaves every target as it was; a failed rename (a folder under the target's name)
// stops the renames after it, and the temporary files of that one and of those after it are
// removed: a save that fails leaves nothing it made.
Status commit_in_order(std::span<ReplaceFile* const> files);

// Replaces `target` with `bytes` (one ReplaceFile, committed).
Status replace_file_contents(const std::filesystem::path& target, std::string_view bytes);

// Flushes a folder's entries to the disk (after a rename or a new entry in it). File systems
// that cannot flush a folder are not an error.
Status sync_folder(const std::filesystem::path& folder);

// The durable steps, in the order they happen, for tests that check them.
enum class DurableStep : std::uint8_t {
    SyncFile,    // a file was flushed (path: the temporary file, or the record of a switch)
    Rename,      // it was renamed over its target (path: the target; a settle's renames too)
    KeepOld,     // an old target was moved aside before a switch (path: the kept name)
    SyncFolder,  // a folder was flushed (path: the folder)
    Remove,      // a settle removed a file of a version it does not bring (path: the file)
    SetAside,    // a settle moved a file out of the way, into a folder of what it sets aside (path: where it is now)
};
using DurableStepObserver = std::function<void(DurableStep, const std::filesystem::path&)>;
// Installs the observer (an empty function removes it). Not thread-safe: install it before
// the writes it watches.
void set_durable_step_observer(DurableStepObserver observer);

// The steps a durable write is made of, for writers of their own (the switch of a project save,
// file_switch/file_switch.h).

// The folder a file lies in ("." for a bare name).
std::filesystem::path folder_of(const std::filesystem::path& file);

// Tells the installed observer of a durable step.
void report_durable_step(DurableStep step, const std::filesystem::path& path);

// Flushes the folder held open as `folder` and reports it (by `path`) as a durable step. File
// systems that cannot flush a folder are not an error. Allocates nothing unless it fails.
Status sync_held_folder(int folder, const std::filesystem::path& path);

// Writes every byte to `fd`, retrying after interruptions and short writes.
Status write_fully(int fd, const std::uint8_t* bytes, std::size_t size);

// Removes a temporary file left at `name` in the folder held open as `folder` by an earlier save.
// A link or a file we may not open is removed by name, never followed; a file that a running save
// holds (running_save_on) is being written right now and stays, and so does one on a file system
// that keeps no locks, where that cannot be told: the error says so.
Status remove_stale_file_at(int folder, const char* name);

}  // namespace dz
