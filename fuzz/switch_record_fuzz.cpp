// Fuzz target: the record of a cut-off save's switch, which lies in a project folder and may
// come with a hostile one, read and settled from arbitrary bytes. Whatever the bytes, the read
// gives an error text, nothing, or only files the record may name (below its folder, or the
// deciding temporary file beside its target); the settle gives an error text or settles, and a
// file outside the folder that is no temporary file is never touched.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/file_switch.h"
#include "fuzz_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOutside = "not the project's";

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool lies_below(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_normal().lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path root = dz::fuzz::private_folder("dz-switch-record-fuzz");
    const fs::path folder = root / "P";
    std::error_code ec;
    fs::create_directories(folder / "Audio Files", ec);
    write_file(root / "outside.txt", kOutside);
    if (!fs::exists(folder / "Audio Files/Take 1.wav")) write_file(folder / "Audio Files/Take 1.wav", "take");
    if (!fs::exists(folder / "P.dezoruv.tmp")) write_file(folder / "P.dezoruv.tmp", "temporary");
    const fs::path record = folder / "P.dezoruv.kept";
    write_file(record, std::string_view(reinterpret_cast<const char*>(data), size));

    auto found = dz::read_cut_off_switch(folder / "P.dezoruv.tmp", record);
    if (!found && found.error().empty()) __builtin_trap();
    if (found && *found) {
        for (const auto& [target, kept] : (*found)->kept) {
            if (!lies_below(target, folder) || kept.parent_path() != target.parent_path()) __builtin_trap();
        }
        for (const fs::path& temporary : (*found)->temporaries) {
            if (!lies_below(temporary, folder) && temporary.extension() != ".tmp") __builtin_trap();
        }
    }
    const dz::Status settled = dz::settle_switch(folder / "P.dezoruv.tmp", record);
    if (!settled && settled.error().empty()) __builtin_trap();
    if (read_file(root / "outside.txt") != kOutside) __builtin_trap();
    return 0;
}
