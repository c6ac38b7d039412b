// Fuzz target: the WAV reader on arbitrary bytes. Whatever the bytes, the reader gives audio or
// one of its texts, never a crash; audio has at least one channel, channels of one length and a
// rate other than 0. The file road (a descriptor read through our own buffer) must give exactly
// the same result as the bytes in memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "io/wav_reader.h"
#include "io/wav_reader_internal.h"

namespace {

bool same_samples(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    return a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto memory = dz::decode_wav_bytes(std::span<const std::uint8_t>(data, size));
    if (memory.ok()) {
        if (memory->channels.empty() || memory->sample_rate == 0) std::abort();
        for (const auto& c : memory->channels)
            if (c.size() != memory->channels[0].size()) std::abort();
    }

    static const int fd = ::memfd_create("wav-fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return 0;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) return 0;
        done += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    const auto file = dz::wav_internal::read_wav_fd(fd, size, UINT64_MAX);
    if (memory.ok() != file.ok()) std::abort();
    if (!memory.ok()) {
        if (memory.error() != file.error()) std::abort();
        return 0;
    }
    const auto& a = memory->channels;
    const auto& b = file->audio.channels;
    if (a.size() != b.size() || memory->sample_rate != file->audio.sample_rate) std::abort();
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_samples(a[i], b[i])) std::abort();
    return 0;
}
