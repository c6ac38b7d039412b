/*
 * Fills in a panel description through setters that return the panel itself, so calls can be
 * chained, and derives the save panel's overwrite question and default extension from the first
 * filter.
 */
#include "io/file_panels.h"

#include "base/path_rules.h"

namespace dz {

FilePanel& FilePanel::set_title(std::string text) {
    title = std::move(text);
    return *this;
}

// Appends, so call order matters: the filter added first is the one the two queries below read.
FilePanel& FilePanel::add_filter(std::string label, std::vector<std::string> extensions) {
    filters.push_back(FileFilter{std::move(label), std::move(extensions)});
    return *this;
}

FilePanel& FilePanel::set_directory(const std::filesystem::path& folder) {
    if (folder.empty()) {
        directory.reset();
    } else {
        directory = folder;
    }
    return *this;
}

FilePanel& FilePanel::set_file_name(std::string name) {
    file_name = std::move(name);
    return *this;
}

FilePanel& FilePanel::with_png_name() { return set_file_name("waveform.png"); }

FilePanel& FilePanel::with_regions_title() { return set_title("Export regions to folder"); }

bool FilePanel::confirms_overwrite() const {
    if (filters.empty()) return false;
    // Any extension of the first filter can match, in any case: {"flac", "WAV"} gives true.
    for (const auto& ext : filters.front().extensions) {
        const std::string lower = ascii_lower(ext);
        if (lower == "wav" || lower == "png") return true;
    }
    return false;
}

std::string FilePanel::default_extension() const {
    if (filters.empty() || filters.front().extensions.empty()) return {};
    return filters.front().extensions.front();
}

}  // namespace dz
