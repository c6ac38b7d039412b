// A fresh private folder under the system's temporary folder (mkdtemp), removed with
// everything in it when the object goes. Each test process gets its own, so tests running side
// by side never share files. Asked for, it lies on a tmpfs (/dev/shm) where there is one: flushes
// cost nothing there, and a file of holes may be terabytes long.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace dz::test {

class TempFolder {
public:
    enum class On : std::uint8_t { TemporaryFolder, Tmpfs };

    explicit TempFolder(const std::string& prefix = "dz-test", On on = On::TemporaryFolder) {
        const std::string temporary = std::filesystem::temp_directory_path().string();
        for (const std::string& base : {on == On::Tmpfs ? std::string("/dev/shm") : temporary, temporary}) {
            std::string pattern = base + "/" + prefix + "-XXXXXX";
            if (::access(base.c_str(), W_OK) == 0 && ::mkdtemp(pattern.data()) != nullptr) {
                path_ = pattern;
                return;
            }
        }
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace dz::test
