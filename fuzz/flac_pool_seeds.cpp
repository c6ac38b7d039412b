// Writes the crafted seeds of flac_pool_fuzz into the folder argv[1]: FLAC streams (and one
// Matroska file of several frames a packet) whose frames change the channel count, the rate
// (with frames that take the stream's rate from the last one stated) and the depth part way,
// and frames long enough that a batch is decoded again by the reading thread. Each seed starts
// with the byte that names the file and shapes the pool (see the target).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "flac_stream.h"

namespace {

using dz::test::Bytes;
using dz::test::FlacFrame;
using dz::test::FlacStreamInfo;

// A frame of `channels` ramps.
FlacFrame frame(int index, int channels, std::uint32_t rate = 44100, int bits = 16, std::size_t length = 192) {
    FlacFrame f;
    f.rate = rate;
    f.bits = bits;
    for (int c = 0; c < channels; ++c)
        f.channels.push_back(dz::test::flac_ramp(length, index * 31 + c * 1000, c % 2 ? -7 : 3, bits ? bits : 16));
    return f;
}

// Frames of {channels, rate, bits} each.
struct Shape {
    int channels;
    std::uint32_t rate;
    int bits;
};
std::vector<FlacFrame> frames(const std::vector<Shape>& shapes, std::size_t length = 192) {
    std::vector<FlacFrame> out;
    for (const Shape& s : shapes) out.push_back(frame(static_cast<int>(out.size()), s.channels, s.rate, s.bits, length));
    return out;
}

std::vector<Shape> repeat(int count, Shape shape) { return std::vector<Shape>(static_cast<std::size_t>(count), shape); }

std::vector<Shape> operator+(std::vector<Shape> a, const std::vector<Shape>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void seed(const std::filesystem::path& folder, const char* name, unsigned char choice, const Bytes& file) {
    Bytes bytes{choice};
    bytes.insert(bytes.end(), file.begin(), file.end());
    dz::test::write_file(folder / (std::string(name) + ".seed"), bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const FlacStreamInfo stereo;
    seed(folder, "crafted-rate-taken-over", 0x00,
         dz::test::flac_stream(stereo, frames(repeat(9, {2, 48000, 16}) + repeat(12, {2, 0, 16}))));
    seed(folder, "crafted-rates-back-and-forth", 0x14,
         dz::test::flac_stream(stereo, frames(repeat(3, {2, 0, 16}) + repeat(2, {2, 22050, 16}) + repeat(4, {2, 0, 16}) +
                                              repeat(3, {2, 44100, 16}) + repeat(5, {2, 0, 16}))));
    seed(folder, "crafted-mono-between-stereo", 0x28,
         dz::test::flac_stream(stereo, frames(repeat(5, {2, 0, 16}) + repeat(4, {1, 0, 16}) + repeat(7, {2, 96000, 16}) +
                                              repeat(3, {1, 0, 16}))));
    FlacStreamInfo mono;
    mono.channels = 1;
    seed(folder, "crafted-one-six-two", 0x10,
         dz::test::flac_stream(mono, frames(repeat(4, {1, 0, 16}) + repeat(4, {6, 0, 16}) + repeat(4, {2, 0, 16}))));
    seed(folder, "crafted-depths", 0x18,
         dz::test::flac_stream(stereo, frames(repeat(3, {2, 0, 16}) + repeat(2, {2, 0, 24}) + repeat(2, {2, 0, 8}) +
                                              repeat(2, {2, 0, 12}) + repeat(3, {2, 0, 0}))));
    // Constant frames of 32768: a few bytes each, and five of them are more than a batch holds.
    FlacStreamInfo long_frames;
    long_frames.max_block = 32768;
    auto constant = frames(repeat(3, {2, 0, 16}) + repeat(1, {1, 48000, 16}) + repeat(2, {2, 0, 16}), 32768);
    for (FlacFrame& f : constant) f.constant = true;
    seed(folder, "crafted-long-frames", 0x70, dz::test::flac_stream(long_frames, constant));
    // Several frames a packet: the decoder takes them one after another, as a damaged FLAC
    // file's parser hands over.
    const auto shapes = frames(repeat(6, {2, 0, 16}) + repeat(5, {1, 32000, 16}) + repeat(7, {2, 0, 16}));
    std::vector<Bytes> packets(4);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const Bytes f = dz::test::flac_frame(shapes[i], static_cast<std::uint32_t>(i), 16);
        packets[i * packets.size() / shapes.size()].insert(packets[i * packets.size() / shapes.size()].end(), f.begin(), f.end());
    }
    seed(folder, "crafted-frames-a-packet", 0x25, dz::test::matroska_flac(stereo, packets, shapes.size() * 192));
    return 0;
}
