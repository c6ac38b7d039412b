// Fuzz target: the FLAC decoder pool against one decoder. The input's first byte chooses the
// file's name (bits 0-1), the pool's threads (bits 2-3: two to four) and the packets of a batch
// (bits 4-7: one to eight); the rest is the file. Both loads must give the same result: the
// same error text, or the same rate and channels, bit for bit. Built with the address
// sanitizer, so a read past a batch's samples ends the run where it happens.
//
// Seeds: fuzz/make_flac_pool_seeds.sh writes FLAC, Ogg FLAC and Matroska FLAC files, among them
// streams whose frames change the channel count and the rate part way (the build does so when
// ffmpeg is installed).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_folder.h"
#include "io/audio_file_internal.h"

namespace {

constexpr const char* kNames[] = {"input.flac", "input.mka", "input.ogg", "input"};
// Small, so that a stream that decodes to a lot is refused quickly.
constexpr std::uint64_t kBudget = std::uint64_t{64} << 20;

bool same(const dz::Result<dz::Doc>& a, const dz::Result<dz::Doc>& b) {
    if (a.ok() != b.ok()) return false;
    if (!a.ok()) return a.error() == b.error();
    if (a->sample_rate != b->sample_rate || a->channels.size() != b->channels.size()) return false;
    for (std::size_t c = 0; c < a->channels.size(); ++c) {
        const auto x = a->channels[c].samples();
        const auto y = b->channels[c].samples();
        if (x.size() != y.size() || std::memcmp(x.data(), y.data(), x.size_bytes()) != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    const std::string path = std::string(dz::fuzz::private_folder("dz-flac-pool-fuzz")) + "/" + kNames[choice & 3];
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    const dz::audio_file_internal::FlacPoolChoice pool{2 + ((choice >> 2) & 3) % 3,
                                                        1 + static_cast<std::size_t>(choice >> 4) % 8};
    const auto one = dz::audio_file_internal::decode_other_audio(path, kBudget, {1, 8});
    const auto pooled = dz::audio_file_internal::decode_other_audio(path, kBudget, pool);
    std::remove(path.c_str());
    if (!same(one, pooled)) __builtin_trap();
    return 0;
}
