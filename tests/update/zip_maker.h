// Builds zip archives in memory with libarchive, for the update tests and benchmarks: files
// with their mode, folders, links, and hostile names (absolute, "..") that a packer would
// refuse to write.
#pragma once
#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

namespace dz::test {

struct ZipEntry {
    enum class Kind { File, Folder, Link };
    std::string path;
    Kind kind = Kind::File;
    std::string content;  // a file's bytes, or a link's target
    int mode = 0644;
};

inline ZipEntry zip_file(std::string path, std::string content, int mode = 0644) {
    return {std::move(path), ZipEntry::Kind::File, std::move(content), mode};
}
inline ZipEntry zip_folder(std::string path) { return {std::move(path), ZipEntry::Kind::Folder, {}, 0755}; }
inline ZipEntry zip_link(std::string path, std::string target) {
    return {std::move(path), ZipEntry::Kind::Link, std::move(target), 0777};
}

// The archive's bytes; `store` keeps the data uncompressed (fast to build for large archives).
inline std::string make_zip(const std::vector<ZipEntry>& entries, bool store = false) {
    std::string bytes;
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    if (store) archive_write_set_options(writer, "zip:compression=store");
    archive_write_set_bytes_in_last_block(writer, 1);
    const auto append = [](archive*, void* sink, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(sink)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
    };
    archive_write_open(writer, &bytes, nullptr, append, nullptr);
    for (const ZipEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_mtime(entry, 1'700'000'000, 0);
        switch (e.kind) {
            case ZipEntry::Kind::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case ZipEntry::Kind::Folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case ZipEntry::Kind::Link:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.content.c_str());
                break;
        }
        archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
        archive_write_header(writer, entry);
        if (e.kind == ZipEntry::Kind::File) archive_write_data(writer, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return bytes;
}

}  // namespace dz::test
