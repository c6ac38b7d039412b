// Paths seam: where the program keeps its files. Main thread only.
#pragma once
#include <string>

namespace dz {

class Paths {
public:
    virtual ~Paths() = default;
    // The program's configuration folder ("…/dezoruv", for settings.json and recent.txt);
    // not created by this call. Empty when no home folder is known (nothing is then read or
    // written there).
    virtual std::string config_dir() const = 0;
    // The private per-user runtime folder under which the link folder lives
    // ($XDG_RUNTIME_DIR). Empty when the system has none: the caller then uses a per-user
    // name under /tmp ("/tmp/dezoruv-link-<uid>").
    virtual std::string runtime_dir() const = 0;
    // The user's home folder; empty when none is known.
    virtual std::string home_dir() const = 0;
};

}  // namespace dz
