// The spectrogram cache: what makes a new picture and what does not, the texture it keeps, and
// the mono mix it reads.
#include "spectrum/spectrogram_cache.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/view_input.h"
#include "support/fake_texture_upload.h"
#include "support/test_app.h"

namespace dz {
namespace {

constexpr ViewRect kLanes{100.0f, 50.0f, 1100.0f, 450.0f};

class SpectrogramCacheTest : public TestApp {
protected:
    void SetUp() override {
        set_doc(make_doc(2, 100000));
        app.display = DisplayMode::Dual;
    }
    // One frame's update; returns how many pictures it computed.
    std::uint64_t frame() {
        const std::uint64_t before = app.spec_cache ? app.spec_cache->images : 0;
        texture = update_spectrogram(app, 1000, 400, textures, 2);
        return app.spec_cache->images - before;
    }
    // A marker drag with Alt from x to `to` over kLanes, as the pointer rules see it.
    void drag_marker(float x, float to) {
        Modifiers alt;
        alt.alt = true;
        ViewPointerFrame f;
        f.pointer = Point{x, 200.0f};
        f.modifiers = alt;
        f.press_origin = f.pointer;
        f.primary_down = true;
        handle_view_input(app, f, {.hovered = true, .drag_started = true, .dragged = true, .interact_pos = f.pointer, .rect = kLanes},
                          {}, kLanes);
        f.pointer = Point{to, 200.0f};
        handle_view_input(app, f, {.hovered = true, .dragged = true, .interact_pos = f.pointer, .rect = kLanes}, {}, kLanes);
        EXPECT_EQ(frame(), 0u) << "while dragging";
        f.primary_down = false;
        f.buttons.push_back({PointerButton::Primary, false, 1});
        handle_view_input(app, f, {.hovered = true, .drag_stopped = true, .interact_pos = f.pointer, .rect = kLanes}, {}, kLanes);
    }

    FakeTextureUpload textures;
    std::optional<std::uint64_t> texture;
};

TEST_F(SpectrogramCacheTest, OnlyTheKeyMakesANewPicture) {
    ASSERT_EQ(frame(), 1u);
    ASSERT_EQ(textures.names, (std::vector<std::string>{"spectrum"}));
    EXPECT_EQ(texture, 7u);
    EXPECT_EQ(textures.images.back().width, 1000u);
    EXPECT_EQ(textures.images.back().height, 400u);

    // Repaints, hovering, the theme and a pan by less than a sample cost nothing.
    EXPECT_EQ(frame(), 0u);
    app.dark_theme = !app.dark_theme;
    app.view_start += 0.4;
    EXPECT_EQ(frame(), 0u);

    // A spectrum setting recomputes once, into the same texture.
    app.spec.enhanced = true;
    EXPECT_EQ(frame(), 1u);
    EXPECT_EQ(frame(), 0u);
    app.spec.gradient = SpecGradient::Glacier;
    EXPECT_EQ(frame(), 1u);
    EXPECT_EQ(textures.creates, 1);
    EXPECT_EQ(textures.replaced, (std::vector<std::uint64_t>{7, 7}));

    // A marker drag and a rename take new revisions over the same buffers: no new picture.
    make_doc_unique(app.doc).markers = {make_marker(10000, 20000, "Verse")};
    app.show_regions = true;
    app.publish_doc();
    EXPECT_EQ(frame(), 0u);
    drag_marker(kLanes.left + 100.0f, kLanes.left + 150.0f);
    ASSERT_EQ(app.undo_stack.back().label, "Move marker");
    EXPECT_NE(app.doc->markers[0].pos, 10000u);
    EXPECT_EQ(frame(), 0u);
    ASSERT_TRUE(app.edit_rename_marker(0, "Chorus"));
    EXPECT_EQ(frame(), 0u);

    // An audio edit gives new buffers; the pixel size of the lanes counts too.
    ASSERT_TRUE(app.edit_reverse(0, 50000));
    EXPECT_EQ(frame(), 1u);
    texture = update_spectrogram(app, 1000, 401, textures, 2);
    EXPECT_EQ(app.spec_cache->images, 5u);
}

TEST_F(SpectrogramCacheTest, ABufferWrittenInPlaceIsKeyedOnTheRevision) {
    // A document only this window holds, with buffers nobody else sees: a writer may change
    // them in place (a recording growing into them), so the revision counts.
    auto doc = make_doc(1, 50000);
    app.doc = doc;
    doc.reset();
    app.engine.publish_doc(nullptr);
    ASSERT_EQ(app.doc.use_count(), 1);
    ASSERT_EQ(frame(), 1u);
    EXPECT_EQ(frame(), 0u);
    Doc& d = *app.doc;
    const void* buffer = d.channels[0].buffer_id();
    d.edit_channel(0)[100] = 0.9f;
    d.take_revision();
    ASSERT_EQ(d.channels[0].buffer_id(), buffer);  // written in place
    EXPECT_EQ(frame(), 1u);
}

TEST_F(SpectrogramCacheTest, TheMonoMixCoversTheViewAndHalfAnFftEachSide) {
    app.view_start = 50000;
    app.view_len = 1000;
    ASSERT_EQ(frame(), 1u);
    ASSERT_TRUE(app.mono_mix);
    EXPECT_EQ(app.mono_mix->first, 50000u - 1024u);
    EXPECT_EQ(app.mono_mix->samples->size(), 1000u + 2048u);
    // The mix of both channels: (c0 + c1) / 2 = 1.5 × 0.001 × (i % 1000).
    EXPECT_FLOAT_EQ((*app.mono_mix->samples)[100], 1.5f * 0.001f * static_cast<float>((50000 - 1024 + 100) % 1000));

    // Zooming in within the mixed range reuses it.
    const auto mix = app.mono_mix->samples;
    app.view_start = 50200;
    app.view_len = 100;
    EXPECT_EQ(frame(), 1u);
    EXPECT_EQ(app.mono_mix->samples, mix);
}

TEST_F(SpectrogramCacheTest, ALongViewMixesNoWholeRange) {
    // 100000 samples over 1000 columns of 2048-point frames: the frames overlap, so the view's
    // mix is made. Over 25 columns (lanes of 50 pixels, draft) they lie apart: no mix at all.
    ASSERT_EQ(frame(), 1u);
    ASSERT_TRUE(app.mono_mix);
    EXPECT_EQ(app.mono_mix->samples->size(), 100000u);
    app.mono_mix.reset();
    app.spec.draft = true;
    texture = update_spectrogram(app, 50, 400, textures, 2);
    EXPECT_FALSE(app.mono_mix);
    EXPECT_EQ(textures.images.back().width, 25u);
}

TEST_F(SpectrogramCacheTest, NothingWithoutSamples) {
    set_doc(std::make_shared<Doc>());
    texture = update_spectrogram(app, 1000, 400, textures, 2);
    EXPECT_FALSE(texture);
    EXPECT_TRUE(textures.images.empty());
}

}  // namespace
}  // namespace dz
