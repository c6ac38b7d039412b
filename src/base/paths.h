// Paths seam: where the program keeps its files. Main thread only.
#pragma once
#include <string>

namespace dz {

class Paths {
public:
    virtual ~Paths() = default;
    // The program's configuration folder ("…/dezoruv", for settings.json and recent.txt);
    // not created by this call.
    virtual std::string config_dir() const = 0;
    // The private per-user runtime folder under which the link folder lives.
    virtual std::string runtime_dir() const = 0;
    // The user's home folder.
    virtual std::string home_dir() const = 0;
};

}  // namespace dz
