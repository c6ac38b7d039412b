// The plain system seams: the clocks, the SDL clipboard and the program's folders.
//
// Done: monotonic and wall clocks; clipboard text through SDL (needs the video subsystem);
// the configuration folder (the program folder rule of prefs/program_folder.h), the runtime
// folder ($XDG_RUNTIME_DIR) and home; the limit of open files.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "base/clipboard.h"
#include "base/clock.h"
#include "base/paths.h"

namespace dz {

// Any thread.
class SystemClock : public Clock {
public:
    double monotonic_seconds() const override;
    double unix_seconds() const override;
};

// Main thread; SDL's video subsystem must be running.
class SdlClipboard : public Clipboard {
public:
    std::optional<std::string> text() override;
    void set_text(const std::string& text) override;
};

// Reads the environment through `getenv` (injectable for tests) and falls back to the user
// database for the home folder.
class SystemPaths : public Paths {
public:
    using GetEnv = std::function<std::optional<std::string>(const char*)>;
    SystemPaths();
    explicit SystemPaths(GetEnv getenv);

    std::string config_dir() const override;
    // $XDG_RUNTIME_DIR when it is set and absolute, else an empty text: the caller then uses
    // a per-user name under /tmp.
    std::string runtime_dir() const override;
    // $HOME when it is set and not empty, else the user database's entry for this user, else
    // an empty text.
    std::string home_dir() const override;

private:
    GetEnv getenv_;
};

// Raises this process's soft limit of open files to its hard limit. A project save holds the file
// of every take it writes open until its switch (locked, so that another window's sweep never takes
// it for a leftover): a desktop's soft limit of 1,024 would refuse the save of a project of a
// thousand takes that its hard limit allows. Nothing here waits on descriptors with select().
// Call once at start.
void raise_open_file_limit();

}  // namespace dz
