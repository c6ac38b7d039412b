// What the tests of the durable writer and of the switch share: whole files as text, the
// names in a folder, and the log of durable steps.
#pragma once
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/replace_file.h"

namespace dz::test {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The names directly in `folder`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The durable steps of the writes made while it lives.
class StepLog {
public:
    StepLog() {
        set_durable_step_observer([this](DurableStep step, const std::filesystem::path& path) {
            steps.emplace_back(step, path.string());
        });
    }
    ~StepLog() { set_durable_step_observer({}); }
    StepLog(const StepLog&) = delete;
    StepLog& operator=(const StepLog&) = delete;
    std::vector<std::pair<DurableStep, std::string>> steps;
};

}  // namespace dz::test
