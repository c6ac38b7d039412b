// Helpers of the io tests: a private temporary folder, WAV images built byte by byte, files.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace dz::test {

using TempDir = TempFolder;

using Bytes = std::vector<std::uint8_t>;

// Shifts pick the bytes, so the low byte comes first whatever the host's byte order: 0x1234 is
// appended as 34 12.
inline void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Reads exactly four characters with no length check, so shorter names need their padding spelled
// out, as in "fmt ".
inline void put_tag(Bytes& b, const char* tag) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}
// The size field counts the body alone, never the pad byte: a 3-byte body states 3 but takes 12
// bytes in all. With `pad` false, whatever follows an odd body starts at an odd offset.
inline void put_chunk(Bytes& b, const char* tag, const Bytes& body, bool pad = true) {
    put_tag(b, tag);
    put32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (pad && body.size() % 2 == 1) b.push_back(0);
}

inline const std::uint8_t kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
inline const std::uint8_t kFloatGuid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The body of a format chunk.
struct Fmt {
    std::uint16_t tag = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 44100;
    std::uint16_t bits = 16;
    std::uint16_t container_bytes = 0;  // bytes per sample; 0: bits / 8
    // Overrides, when set, of the derived fields.
    std::int64_t byte_rate = -1;
    // Signed and wider than the field it fills, so -1 can mean "derive it" while 0 to 65535 can
    // all be forced.
    std::int32_t block_align = -1;
    // Extensible only.
    std::uint16_t valid_bits = 0;
    // Not owned: 16 bytes must still be readable there when body() runs with the extensible tag.
    const std::uint8_t* guid = kPcmGuid;
    // Written as given; it does not change how many extension bytes body() appends.
    std::uint16_t cb_size = 22;
    // Plain forms: 16, 18 or 40 bytes (18 and 40 carry a cbSize field).
    std::uint32_t plain_size = 16;
    std::uint16_t plain_cb = 0;

    Bytes body() const {
        // The division rounds down, so 12 bits give 1 byte unless container_bytes says 2.
        const std::uint16_t bytes = container_bytes ? container_bytes : static_cast<std::uint16_t>(bits / 8);
        const std::uint16_t align =
            block_align >= 0 ? static_cast<std::uint16_t>(block_align) : static_cast<std::uint16_t>(bytes * channels);
        Bytes b;
        put16(b, tag);
        put16(b, channels);
        put32(b, rate);
        // Uses the final `align`, so a forced block_align also changes the derived byte rate.
        // 24-bit stereo at 44100 gives 3 * 2 = 6 bytes a frame and 264600 a second.
        put32(b, byte_rate >= 0 ? static_cast<std::uint32_t>(byte_rate) : rate * align);
        put16(b, align);
        put16(b, bits);
        // The extensible form ignores plain_size and plain_cb: 16 common bytes, the cbSize field,
        // then 2 + 4 + 16 = 22 more, 40 in all.
        if (tag == 0xFFFE) {
            put16(b, cb_size);
            put16(b, valid_bits);
            // The channel mask stays the same whatever `channels` is.
            put32(b, 0x3);
            b.insert(b.end(), guid, guid + 16);
        } else if (plain_size >= 18) {
            put16(b, plain_cb);
            while (b.size() < plain_size) b.push_back(0);
        }
        return b;
    }
};

// "RIFF" length "WAVE", the chunks given, in order.
inline Bytes riff(const std::vector<Bytes>& chunks) {
    Bytes body;
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes b;
    put_tag(b, "RIFF");
    // The 4 is for "WAVE"; the tag and this length are not counted. A 16-byte format body and 4
    // data bytes give 24 + 12 + 4 = 40 in a file of 48.
    put32(b, static_cast<std::uint32_t>(body.size() + 4));
    put_tag(b, "WAVE");
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
inline Bytes chunk(const char* tag, const Bytes& body, bool pad = true) {
    Bytes b;
    put_chunk(b, tag, body, pad);
    return b;
}
inline Bytes wav(const Fmt& fmt, const Bytes& data) { return riff({chunk("fmt ", fmt.body()), chunk("data", data)}); }

inline Bytes le16s(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) put16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
    return b;
}
// 64-bit input lets one list hold both negative samples and unsigned patterns such as 0xFFFFFFFF;
// the low 32 bits are kept.
inline Bytes le32s(std::initializer_list<std::int64_t> values) {
    Bytes b;
    for (auto v : values) put32(b, static_cast<std::uint32_t>(v));
    return b;
}
inline Bytes floats(std::initializer_list<float> values) {
    Bytes b;
    for (float v : values) {
        std::uint32_t u;
        // Copies the bit pattern, not the numeric value, so NaNs and infinities can be written
        // too.
        std::memcpy(&u, &v, 4);
        put32(b, u);
    }
    return b;
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// A file that cannot be opened reads as empty, the same as one with no bytes.
inline Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether a program is on PATH.
inline bool have_program(const char* name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string dirs = path;
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Empty PATH entries are skipped rather than taken as the current folder.
        if (!dir.empty() && ::access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// Runs a shell command line (fixtures only: fixed commands over our temp folder); true on 0.
inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The process's resident memory in KiB: now ("VmRSS:") and its peak since the last reset
// ("VmHWM:").
inline long resident_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // Matches only at the start of a line; stol skips the blanks and stops before the unit.
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    }
    return -1;
}

// Resets the peak to the present level; false where the system does not allow it.
inline bool reset_resident_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    // Pushes the write to the kernel now, so a refusal shows in the stream's state tested next.
    out.flush();
    return static_cast<bool>(out) && resident_kib("VmHWM:") >= 0;
}

inline std::string quoted(const std::filesystem::path& p) {
    std::string out = "'";
    for (char c : p.string()) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added, and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace dz::test
