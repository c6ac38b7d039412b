// TestApp: an AppState built on fakes of every seam, with no window and no device.
//
// Use it as a GoogleTest fixture:
//     class MyTest : public dz::TestApp {};
//     TEST_F(MyTest, Something) { app.doc = make_doc(2, 1000); ... }
// or build `TestServices` + `AppState` by hand where a fixture does not fit.
//
// After every test the fixture checks `check_invariants(app)`: all channels one length, sorted
// loops, a finite view length of at least 16, the selection inside the sample.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/dispatch_dialog.h"
#include "app/dispatch.h"
#include "support/fake_clipboard.h"
#include "support/fake_audio_host.h"
#include "support/fake_clock.h"
#include "support/fake_file_panels.h"
#include "support/fake_paths.h"
#include "support/fake_repaint.h"
#include "support/fake_window_port.h"

namespace dz {

namespace test_app_detail {

// Refuses to run anything: tests never start child processes by accident.
class RefusingCommandRunner : public CommandRunner {
public:
    using CommandRunner::run;
    Result<CommandOutput> run(const std::vector<std::string>& argv, const RunOptions&) override {
        ran.push_back(argv);
        return fail("child processes are not run in tests");
    }
    Status spawn_detached(const std::vector<std::string>& argv) override {
        ran.push_back(argv);
        return fail("child processes are not run in tests");
    }
    std::vector<std::vector<std::string>> ran;
};

}  // namespace test_app_detail

// The fakes, owned together so they outlive the AppState built on them.
struct TestServices {
    FakeClock clock;
    FakePaths paths;
    FakeRepaint repaint;
    FakeClipboard clipboard;
    FakeWindowPort window;
    test_app_detail::RefusingCommandRunner commands;
    FakeAudioHost audio_host;  // no device unless a test scripts some
    FakeFilePanels file_panels;

    AppServices services() {
        AppServices s;
        s.clock = &clock;
        s.paths = &paths;
        s.repaint = &repaint;
        s.clipboard = &clipboard;
        s.window = &window;
        s.commands = &commands;
        s.audio_host = &audio_host;
        s.file_panels = &file_panels;
        return s;
    }
};

// The invariants every state must keep after every step.
inline ::testing::AssertionResult check_invariants(const AppState& app) {
    if (!app.doc) return ::testing::AssertionFailure() << "no document";
    const Doc& d = *app.doc;
    const std::uint64_t len = d.length();
    for (std::size_t i = 0; i < d.channels.size(); ++i) {
        if (d.channels[i].size() != len)
            return ::testing::AssertionFailure()
                   << "channel " << i << " has " << d.channels[i].size() << " samples, not "
                   << len;
    }
    if (!std::is_sorted(d.loops.begin(), d.loops.end()))
        return ::testing::AssertionFailure() << "loops are not sorted";
    if (!std::isfinite(app.view_len) || app.view_len < 16.0)
        return ::testing::AssertionFailure() << "view length " << app.view_len;
    if (!std::isfinite(app.view_start))
        return ::testing::AssertionFailure() << "view start " << app.view_start;
    if (app.selection &&
        (app.selection->first > app.selection->second || app.selection->second > len))
        return ::testing::AssertionFailure()
               << "selection " << app.selection->first << ".." << app.selection->second
               << " outside a sample of " << len;
    return ::testing::AssertionSuccess();
}

// A document of `channels` channels of `frames` samples at `rate`; channel c holds
// (c + 1) * 0.001 * (i % 1000) so channels differ and no sample is NaN.
inline DocPtr make_doc(std::size_t channels, std::size_t frames, std::uint32_t rate = 44100) {
    auto d = std::make_shared<Doc>();
    d->sample_rate = rate;
    d->channels.clear();
    for (std::size_t c = 0; c < channels; ++c) {
        std::vector<float> s(frames);
        for (std::size_t i = 0; i < frames; ++i)
            s[i] = static_cast<float>(c + 1) * 0.001f * static_cast<float>(i % 1000);
        d->channels.emplace_back(std::move(s));
    }
    return d;
}

// A point marker (or a region with `end`).
inline Marker make_marker(std::uint64_t pos, std::optional<std::uint64_t> end = std::nullopt,
                          std::string name = {}) {
    Marker m;
    m.pos = pos;
    m.end = end;
    m.name = std::move(name);
    return m;
}

// The text of the message card waiting to show: a list of none or one.
inline std::vector<std::string> waiting_message(const AppState& app) {
    if (const PendingDialog* dialog = app.pending_dialog.get())
        if (const auto* message = dialog->get<PendingDialog::Message>()) return {message->text};
    return {};
}

class TestApp : public ::testing::Test {
protected:
    TestApp() : state(std::make_unique<AppState>(fakes.services())), app(*state) {}
    void TearDown() override { EXPECT_TRUE(check_invariants(app)); }

    // Makes `d` the current document as loading would: view on the whole sample, engine
    // given the document, clean state.
    void set_doc(DocPtr d) {
        app.doc = std::move(d);
        app.view_start = 0.0;
        app.view_len = std::max(static_cast<double>(app.doc->length()), 16.0);
        app.engine.publish_doc(app.doc);
    }
    void set_playhead(double frames) { app.engine.shared->play_pos.store(frames); }

    // Runs one action through the dispatcher, then checks the invariants. (The two-argument
    // form keeps `dispatch(app, action)` working inside fixtures.)
    void dispatch(AppState& state, const Action& action) {
        dz::dispatch(state, action);
        EXPECT_TRUE(check_invariants(state)) << "after " << action_name(action.kind());
    }
    void dispatch(const Action& action) { dispatch(app, action); }

    TestServices fakes;
    std::unique_ptr<AppState> state;
    AppState& app;
};

}  // namespace dz
