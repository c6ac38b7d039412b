// Texture services for tests and benchmarks of the spectrogram.
#pragma once
#include <string>
#include <vector>

#include "base/texture_upload.h"

namespace dz {

class FakeTextureUpload : public TextureUpload {
public:
    std::optional<std::uint64_t> create(std::string_view name, const RgbaImage& image) override {
        names.emplace_back(name);
        images.push_back(image);
        ++creates;
        return next_handle++;
    }
    void replace(std::uint64_t texture, const RgbaImage& image) override {
        replaced.push_back(texture);
        images.push_back(image);
    }

    std::vector<std::string> names;
    std::vector<RgbaImage> images;  // every image handed over, in order
    std::vector<std::uint64_t> replaced;
    int creates = 0;
    std::uint64_t next_handle = 7;
};

// One that keeps nothing, for benchmarks: every texture is handle 1.
class NullTextureUpload : public TextureUpload {
public:
    std::optional<std::uint64_t> create(std::string_view, const RgbaImage&) override { return 1; }
    void replace(std::uint64_t, const RgbaImage&) override {}
};

}  // namespace dz
