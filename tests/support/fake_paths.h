// Fixed folders for tests; point them at a temporary folder when a test writes files.
#pragma once
#include <string>

#include "base/paths.h"

namespace dz {

class FakePaths : public Paths {
public:
    std::string config_dir() const override { return config; }
    std::string runtime_dir() const override { return runtime; }
    std::string home_dir() const override { return home; }

    std::string config = "/nonexistent/dezoruv-test/config/dezoruv";
    std::string runtime = "/nonexistent/dezoruv-test/run";
    std::string home = "/nonexistent/dezoruv-test/home";
};

}  // namespace dz
