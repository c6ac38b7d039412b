// Fuzz target: load_audio_file on arbitrary files, through the road the loader picks by name.
// The first byte chooses the file's extension (as a user's file would be named), the rest is
// its content. Whatever the bytes, a load gives a document or a text, never a crash, and never
// more memory than the budget; a document has one to two channels of one length (any number
// from our WAV reader) and a rate other than 0.
//
// Seeds: fuzz/make_decoder_seeds.sh writes MP3, FLAC, Ogg Vorbis, Opus, Matroska and ADPCM WAV
// files with this first byte in front (the build does so when ffmpeg is installed).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_folder.h"
#include "io/audio_file.h"

namespace {

// The names a load may meet; the index is the input's first byte modulo their count.
constexpr const char* kNames[] = {"input.wav", "input.mp3", "input.flac", "input.ogg", "input.opus",
                                  "input.mka", "input.webm", "input.WAVE", "input"};
constexpr std::size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);
// Small, so that a stream that decodes to a lot is refused quickly.
constexpr std::uint64_t kBudget = std::uint64_t{64} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string path = std::string(dz::fuzz::private_folder("dz-decoder-fuzz")) + "/" + kNames[data[0] % kNameCount];
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    auto doc = dz::load_audio_file(path, kBudget);
    std::remove(path.c_str());
    if (!doc) {
        if (doc.error().empty()) __builtin_trap();
        return 0;
    }
    if (doc->channels.empty() || doc->sample_rate == 0) __builtin_trap();
    std::uint64_t samples = 0;
    for (const auto& c : doc->channels) {
        if (c.size() != doc->channels[0].size()) __builtin_trap();
        samples += c.size();
    }
    if (samples * sizeof(float) > kBudget) __builtin_trap();
    return 0;
}
