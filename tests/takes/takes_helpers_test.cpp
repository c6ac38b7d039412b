#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "doc/doc.h"
#include "support/temp_folder.h"
#include "takes/overview.h"
#include "takes/stream_resampler.h"
#include "takes/take_export.h"

namespace dz {
namespace {

std::vector<float> ramp_signal(std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = std::sin(0.01f * static_cast<float>(i)) + 0.001f * i;
    return x;
}

// Chunked streaming must equal resampling the whole signal at once: no step at chunk edges,
// no drift of the length.
TEST(StreamingResampler, MatchesWholeSignalBitForBit) {
    const std::vector<float> x = ramp_signal(10007);
    for (double ratio : {44100.0 / 48000.0, 48000.0 / 44100.0, 0.5, 2.0, 96000.0 / 44100.0}) {
        for (std::size_t chunk : {1u, 7u, 64u, 512u, 10007u}) {
            StreamingResampler r(ratio);
            std::vector<float> out;
            for (std::size_t i = 0; i < x.size(); i += chunk) {
                const std::size_t n = std::min(chunk, x.size() - i);
                r.feed(std::span<const float>(x.data() + i, n), out);
            }
            r.flush(out);
            const std::vector<float> whole = resample_linear(x, ratio);
            ASSERT_EQ(out.size(), whole.size()) << ratio << " " << chunk;
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i], whole[i]) << "ratio " << ratio << " chunk " << chunk << " at " << i;
        }
    }
}

TEST(StreamingResampler, EmptyChunksAndEmptyStream) {
    StreamingResampler r(0.9);
    std::vector<float> out;
    r.feed({}, out);
    r.flush(out);
    EXPECT_TRUE(out.empty());
}

TEST(OverviewPeaks, EmptyAndShortAndLong) {
    EXPECT_TRUE(overview_peaks({}).empty());
    EXPECT_TRUE(overview_peaks(Channels{Channel(), Channel()}).empty());

    // 1000 frames: every bucket covers one or two frames, stepping by 1.
    std::vector<float> a(1000), b(1000);
    for (std::size_t i = 0; i < 1000; ++i) {
        a[i] = (i % 2 ? 1.0f : -1.0f) * 0.5f;
        b[i] = a[i];
    }
    a[999] = std::nanf("");
    const auto peaks = overview_peaks(Channels{Channel(a), Channel(b)});
    ASSERT_EQ(peaks.size(), 1024u);
    for (const auto& [lo, hi] : peaks) {
        EXPECT_LE(lo, 0.0f);
        EXPECT_GE(hi, 0.0f);
    }
    // Bucket 0 covers [0, 1) only: frame 0 is -0.5 → (-0.5, 0).
    EXPECT_EQ(peaks[0], std::make_pair(-0.5f, 0.0f));
    // The last bucket holds the NaN frame, which leaves both at 0.
    EXPECT_EQ(peaks[1023], std::make_pair(0.0f, 0.0f));

    // A long sample reads at most 512 frames per bucket and still sees its extremes roughly.
    std::vector<float> big(1 << 22, 0.25f);
    const auto long_peaks = overview_peaks(Channels{Channel(std::move(big))});
    ASSERT_EQ(long_peaks.size(), 1024u);
    EXPECT_EQ(long_peaks[500], std::make_pair(0.0f, 0.25f));
}

// The path free_take_path finds, or "refused: " and its reason.
std::string found_take_path(const std::filesystem::path& folder, std::string_view base, std::uint32_t number) {
    const auto found = free_take_path(folder, base, number);
    return found ? found->string() : "refused: " + found.error();
}

TEST(TakeExport, NamesAndCollisions) {
    EXPECT_EQ(take_export_base("  Kick / 1 \t"), "Kick _ 1");
    EXPECT_EQ(take_export_base("   "), "Untitled");
    test::TempFolder folder("dz-take-export");
    const auto& dir = folder.path();
    EXPECT_EQ(found_take_path(dir, "Kick _ 1", 3), dir / "Kick _ 1 - Take 3.wav");
    std::ofstream(dir / "Kick _ 1 - Take 3.wav") << "x";
    EXPECT_EQ(found_take_path(dir, "Kick _ 1", 3), dir / "Kick _ 1 - Take 3 (2).wav");
    std::filesystem::create_symlink(dir / "nowhere", dir / "Kick _ 1 - Take 3 (2).wav");
    EXPECT_EQ(found_take_path(dir, "Kick _ 1", 3), dir / "Kick _ 1 - Take 3 (3).wav");

    // A base that passes what a file name holds is shortened, its own " (2)" with it, and the number and the extension stay.
    const std::string base(300, 'b');
    EXPECT_EQ(found_take_path(dir, base, 12), dir / (std::string(241, 'b') + " - Take 12.wav"));
    std::ofstream(dir / (std::string(241, 'b') + " - Take 12.wav")) << "x";
    EXPECT_EQ(found_take_path(dir, base, 12), dir / (std::string(237, 'b') + " - Take 12 (2).wav"));
}

// Every name the search may try is taken: it stops with its reason instead of counting on.
TEST(TakeExport, SearchForAFreeNameHasAnEnd) {
    test::TempFolder folder("dz-take-export", test::TempFolder::On::Tmpfs);
    const auto& dir = folder.path();
    for (std::uint32_t n = 1; n <= kMaxTakeNameTries; ++n) {
        const std::string name = n == 1 ? "Kick - Take 1.wav" : fmt::format("Kick - Take 1 ({}).wav", n);
        std::ofstream(dir / name) << "x";
    }
    EXPECT_EQ(found_take_path(dir, "Kick", 1), "refused: The folder already holds 10000 files named after this take");
    std::filesystem::remove(dir / "Kick - Take 1 (10000).wav");
    EXPECT_EQ(found_take_path(dir, "Kick", 1), dir / "Kick - Take 1 (10000).wav");
}

}  // namespace
}  // namespace dz
