// Linked playback between two windows of one test process: each window is an AppState on fakes,
// and the two talk through an in-memory link (FakeLinkNet) and real peer files in a private
// temporary link folder.
#include "app/linked_playback.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/creator.h"
#include "app/frame_update.h"
#include "app/recording.h"
#include "link/link_folder.h"
#include "support/fake_link_net.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRecorderPid = 1001;
constexpr std::uint32_t kPlayerPid = 2002;
constexpr double kWall = 1'700'000'000.0;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One window: its fakes and its state, with a stereo 48 kHz device both ways.
struct Window {
    explicit Window(std::uint32_t pid) : pid(pid) {
        fakes.audio_host.devices_script.push_back(FakeAudioHost::duplex("Fake Device", 2, 48000));
        fakes.audio_host.default_input = "Fake Device";
        fakes.audio_host.default_output = "Fake Device";
        app = std::make_unique<AppState>(fakes.services());
    }
    std::uint32_t pid;
    std::optional<Point> at;  // the window's outer position, when the window system tells it
    TestServices fakes;
    std::unique_ptr<AppState> app;
};

class LinkedWindows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(open(recorder));
        ASSERT_TRUE(open(player));
        player.app->engine.open_output();
        ASSERT_TRUE(player.app->engine.has_output());
        player.app->doc = make_doc(2, 48000 * 30, 48000);
        player.app->view_len = static_cast<double>(player.app->doc->length());
        player.app->publish_doc();
        // Each finds the other.
        scan(recorder);
        scan(player);
    }
    void TearDown() override {
        for (const Window* w : {&recorder, &player}) {
            if (w->app) {
                EXPECT_TRUE(check_invariants(*w->app));
            }
        }
    }

    bool open(Window& w) {
        open_link(*w.app, LinkSetup{net, folder, w.pid, nullptr});
        return w.app->link != nullptr;
    }
    // One frame of the real update (no drawing), with the window where `w.at` says.
    void frame(Window& w) {
        FrameInput input;
        input.window.outer_position = w.at;
        FrameUi ui;
        update_frame(*w.app, input, ui);
    }
    // Lets the window's next frame read the peer list: 1.6 s on, the scan asked for, finished
    // on its worker, and taken by another frame.
    void scan(Window& w) {
        w.fakes.clock.advance(1.6);
        frame(w);
        ASSERT_TRUE(w.app->link->scanner->wait_idle(5.0));
        frame(w);
    }
    // Waits until everything the window sent has been delivered.
    void deliver(Window& w) { ASSERT_TRUE(w.app->link->sender->wait_idle(5.0)); }
    EngineShared& player_engine() { return *player.app->engine.shared; }
    // One input block of the recorder's device; sample f of the block = (first + f) * 1e-6.
    void pump_input(std::size_t frames, double wall = kWall) {
        std::vector<float> block(frames * 2);
        for (std::size_t f = 0; f < frames; ++f)
            block[2 * f] = block[2 * f + 1] = static_cast<float>(pumped_ + f) * 1e-6f;
        pumped_ += frames;
        ASSERT_TRUE(recorder.fakes.audio_host.pump_input(block, BlockTiming{0.0, 0.0, wall}));
    }
    std::vector<std::uint32_t> pids(const Window& w) const {
        std::vector<std::uint32_t> out;
        for (const LinkPeer& p : w.app->link_peers) out.push_back(p.pid);
        return out;
    }

    test::TempFolder temp{"dz-linked"};
    const std::string folder = temp / "dezoruv-link";
    std::shared_ptr<FakeLinkNet> net = std::make_shared<FakeLinkNet>();
    Window recorder{kRecorderPid};
    Window player{kPlayerPid};
    std::size_t pumped_ = 0;
};

TEST_F(LinkedWindows, OneLinkedTakeFromPlayToTheLineUpAndBack) {
    EXPECT_EQ(pids(recorder), std::vector<std::uint32_t>{kPlayerPid});
    EXPECT_EQ(pids(player), std::vector<std::uint32_t>{kRecorderPid});

    // The player sits at 10 s with its own tempo; linking takes the tempo over.
    player.app->bpm = 121.23456f;
    frame(player);  // the peer file follows the tempo
    player_engine().play_pos = 480000.0;
    toggle_linked_playback(*recorder.app);
    EXPECT_EQ(recorder.app->linked_peer, kPlayerPid);
    EXPECT_EQ(recorder.app->last_linked_peer, kPlayerPid);
    EXPECT_EQ(recorder.app->bpm, 121.235f);
    EXPECT_EQ(recorder.app->status.text, "Tempo set to 121.235 to match the linked window");

    // Recording starts; the first input block sends Play.
    dispatch(*recorder.app, Action::RecordToggle);
    ASSERT_TRUE(recorder.app->recording);
    frame(recorder);
    EXPECT_TRUE(net->sent().empty());  // no audio yet, and not a second gone
    pump_input(480);
    frame(recorder);
    deliver(recorder);
    ASSERT_EQ(net->sent().size(), 1u);
    EXPECT_EQ(net->sent()[0].second, "PLAY 1001\n");

    // The player starts at once without a tape ramp and owes a Started answer.
    frame(player);
    EXPECT_TRUE(player_engine().playing.load());
    EXPECT_EQ(player.app->link_start_pos, 480000.0);
    ASSERT_TRUE(player.app->started_reply);
    EXPECT_EQ(player.app->started_reply->pid, kRecorderPid);
    EXPECT_TRUE(player.app->link_play_at);
    EXPECT_FALSE(player_engine().tape.load());
    frame(player);
    EXPECT_TRUE(player.app->started_reply);  // nothing sounded yet: nothing sent
    // Its output sounds 12.5 ms after the recorder's first captured frame.
    ASSERT_FALSE(player.fakes.audio_host.pump_output<float>(256, BlockTiming{0.0, 0.0, kWall + 0.0125}).empty());
    frame(player);
    EXPECT_FALSE(player.app->started_reply);
    deliver(player);
    ASSERT_EQ(net->sent().size(), 2u);
    EXPECT_EQ(net->sent()[1].second, "STARTED 1700000000.012500\n");

    // The recorder takes the time and cuts the 600 frames of lead-in once it has them.
    frame(recorder);
    EXPECT_TRUE(recorder.app->link_started_time);
    pump_input(480);
    frame(recorder);
    EXPECT_FALSE(recorder.app->link_started_time);
    EXPECT_EQ(recorder.app->status.text, "Lined up with the linked window (+12.5 ms)");
    ASSERT_EQ(recorder.app->doc->length(), 960u - 600u);
    EXPECT_EQ(recorder.app->doc->channels[0][0], 600 * 1e-6f);

    // Stop: the player ramps down and goes back to where the linked playback began.
    dispatch(*recorder.app, Action::RecordToggle);
    EXPECT_FALSE(recorder.app->recording);
    deliver(recorder);
    EXPECT_EQ(net->sent().back().second, "STOP\n");
    frame(player);
    EXPECT_TRUE(player_engine().stopping.load());
    EXPECT_TRUE(player_engine().seek_pending.load());
    EXPECT_EQ(player_engine().seek_after_stop.load(), 480000.0);
    EXPECT_FALSE(player.app->link_start_pos);

    // To start rewinds the other window too.
    player.app->view_start = 96000.0;
    player.app->view_len = 48000.0;
    dispatch(*recorder.app, Action::ToStart);
    deliver(recorder);
    EXPECT_EQ(net->sent().back().second, "REWIND\n");
    frame(player);
    EXPECT_EQ(player_engine().play_pos.load(), 0.0);
    EXPECT_EQ(player.app->view_start, 0.0);
}

TEST_F(LinkedWindows, PlayIsObeyedOnlyFromARunningWindowAndOnlyWhenIdle) {
    EngineShared& e = player_engine();
    const std::uint16_t port = player.app->link->port;
    // From a process that is no window of ours: ignored.
    net->send_line(port, "PLAY 4242\n");
    frame(player);
    EXPECT_FALSE(e.playing.load());
    // From the recorder: obeyed, once.
    net->send_line(port, "PLAY 1001\n");
    frame(player);
    ASSERT_TRUE(e.playing.load());
    const double started_at = *player.app->link_play_at;
    player.fakes.clock.advance(0.1);
    net->send_line(port, "PLAY 1001\n");  // already playing
    frame(player);
    EXPECT_EQ(*player.app->link_play_at, started_at);
    // The Started answer is given up when nothing sounds for more than 1.5 s.
    player.fakes.clock.advance(1.5);
    frame(player);
    EXPECT_FALSE(player.app->started_reply);
    deliver(player);
    for (const auto& [port_to, line] : net->sent()) EXPECT_NE(line.rfind("STARTED", 0), 0u) << line;
    // A Started that nobody asked for is ignored while not recording.
    net->send_line(port, "STARTED 1700000000.000000\n");
    frame(player);
    EXPECT_FALSE(player.app->link_started_time);
    // Stop without a start position of a linked Play pauses where playback is.
    player.app->link_start_pos.reset();
    net->send_line(port, "STOP\n");
    frame(player);
    EXPECT_TRUE(e.stopping.load());
    EXPECT_FALSE(e.seek_pending.load());
}

TEST_F(LinkedWindows, ARewindWhilePlayingMakesTheLaterStopReturnToTheStart) {
    EngineShared& e = player_engine();
    const std::uint16_t port = player.app->link->port;
    e.play_pos = 480000.0;
    net->send_line(port, "PLAY 1001\n");
    frame(player);
    ASSERT_TRUE(e.playing.load());
    EXPECT_EQ(player.app->link_start_pos, 480000.0);
    net->send_line(port, "REWIND\n");
    frame(player);
    EXPECT_EQ(e.play_pos.load(), 0.0);
    EXPECT_EQ(player.app->link_start_pos, 0.0);
    net->send_line(port, "STOP\n");
    frame(player);
    EXPECT_TRUE(e.stopping.load());
    EXPECT_EQ(e.seek_after_stop.load(), 0.0);
}

TEST_F(LinkedWindows, ARecordingWindowIgnoresPlayAndStopButRewinds) {
    Window& w = recorder;
    dispatch(*w.app, Action::RecordToggle);
    ASSERT_TRUE(w.app->recording);
    const std::uint16_t port = w.app->link->port;
    net->send_line(port, "PLAY 2002\n");
    net->send_line(port, "STOP\n");
    w.app->engine.shared->play_pos = 1234.0;
    net->send_line(port, "REWIND\n");
    frame(w);
    EXPECT_TRUE(w.app->recording);
    EXPECT_FALSE(w.app->link_play_at);
    EXPECT_EQ(w.app->engine.shared->play_pos.load(), 0.0);
    // A Started while no Play went out in this recording is refused.
    net->send_line(port, "STARTED 1700000000.5\n");
    frame(w);
    EXPECT_FALSE(w.app->link_started_time);
}

TEST_F(LinkedWindows, OneStartedPerPlay) {
    toggle_linked_playback(*recorder.app);
    dispatch(*recorder.app, Action::RecordToggle);
    pump_input(480);
    frame(recorder);  // Play goes out
    const std::uint16_t port = recorder.app->link->port;
    net->send_line(port, "STARTED 1700000000.0125\n");
    frame(recorder);
    pump_input(960);
    frame(recorder);
    EXPECT_EQ(recorder.app->doc->length(), 1440u - 600u);
    // A second answer would cut the take again: refused.
    net->send_line(port, "STARTED 1700000000.0125\n");
    frame(recorder);
    frame(recorder);
    EXPECT_FALSE(recorder.app->link_started_time);
    EXPECT_EQ(recorder.app->doc->length(), 1440u - 600u);
}

TEST_F(LinkedWindows, TheTempoIsTakenOnlyBeyondItsTolerance) {
    struct Case {
        float theirs;
        float ours_after;
        const char* status;
    };
    const std::vector<Case> cases = {
        {120.0004f, 120.0f, ""},
        {120.0f, 120.0f, ""},
        {121.23456f, 121.235f, "Tempo set to 121.235 to match the linked window"},
        {5000.0f, 999.999f, "Tempo set to 999.999 to match the linked window"},
        {0.0f, 120.0f, ""},  // no tempo
    };
    for (const Case& c : cases) {
        recorder.app->bpm = 120.0f;
        recorder.app->set_status("");
        player.app->bpm = c.theirs;
        frame(player);
        link_to_window(*recorder.app, kPlayerPid);
        EXPECT_EQ(recorder.app->bpm, c.ours_after) << c.theirs;
        EXPECT_EQ(recorder.app->status.text, c.status) << c.theirs;
    }
    // Turning the link off keeps the memory of the window linked last, and matches nothing.
    toggle_linked_playback(*recorder.app);
    EXPECT_FALSE(recorder.app->linked_peer);
    EXPECT_EQ(recorder.app->last_linked_peer, kPlayerPid);
}

TEST_F(LinkedWindows, AGoneWindowIsUnlinkedWhenACommandOrTheNextScanFindsNoTrace) {
    toggle_linked_playback(*recorder.app);
    ASSERT_EQ(recorder.app->linked_peer, kPlayerPid);
    player.app.reset();  // the window closes: its listener stops and its peer file goes
    EXPECT_FALSE(fs::exists(fs::path(folder) / std::to_string(kPlayerPid)));
    scan(recorder);
    EXPECT_FALSE(recorder.app->linked_peer);
    EXPECT_EQ(recorder.app->status.text, kLinkedWindowClosed);
    EXPECT_TRUE(recorder.app->link_peers.empty());

    // Linked to a window that is neither listed nor has a file: the command unlinks at once.
    recorder.app->set_status("");
    recorder.app->linked_peer = 999;
    send_link_command(*recorder.app, 999, LinkMessage{LinkMessage::Rewind, 0, 0.0});
    EXPECT_FALSE(recorder.app->linked_peer);
    EXPECT_EQ(recorder.app->status.text, kLinkedWindowClosed);
    deliver(recorder);
    EXPECT_TRUE(net->sent().empty());
}

TEST_F(LinkedWindows, StaleFilesGoWithinTwoSecondsAndAnOwnFileComesBack) {
    const fs::path stale = fs::path(folder) / "31337";
    { std::ofstream(stale) << "39998\nCrashed\n120\nNaN NaN"; }
    const fs::path own = fs::path(folder) / std::to_string(kRecorderPid);
    fs::remove(own);
    // Frames every 0.5 s: the first one more than 1.5 s after the last scan asks for the next.
    for (int i = 0; i < 4; ++i) {
        recorder.fakes.clock.advance(0.5);
        frame(recorder);
    }
    ASSERT_TRUE(recorder.app->link->scanner->wait_idle(5.0));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(own));  // written again at the scan
}

TEST_F(LinkedWindows, ThePeerFileFollowsTitleTempoAndMovesBeyondFourPixels) {
    const fs::path own = fs::path(folder) / std::to_string(kRecorderPid);
    const std::string port = std::to_string(recorder.app->link->port);
    EXPECT_EQ(read_file(own), port + "\nRecording 01\n120\nNaN NaN");
    recorder.at = Point{100.0f, 50.0f};
    frame(recorder);
    EXPECT_EQ(read_file(own), port + "\nRecording 01\n120\n100 50");
    recorder.at = Point{104.0f, 46.0f};
    frame(recorder);
    EXPECT_EQ(read_file(own), port + "\nRecording 01\n120\n100 50");
    recorder.at = Point{105.0f, 50.0f};
    frame(recorder);
    EXPECT_EQ(read_file(own), port + "\nRecording 01\n120\n105 50");
    make_doc_unique(recorder.app->doc).title = "";
    recorder.app->bpm = 98.5f;
    frame(recorder);
    EXPECT_EQ(read_file(own), port + "\nUntitled\n98.5\n105 50");
    recorder.at.reset();
    frame(recorder);
    EXPECT_EQ(read_file(own), port + "\nUntitled\n98.5\nNaN NaN");
}

// The creator opens the link with the sockets it is given, in the runtime folder; the state's
// end deletes the peer file. Without sockets, or when listening fails, there is no link.
TEST(LinkCreator, OpensTheLinkAndTheStatesEndRemovesThePeerFile) {
    test::TempFolder temp("dz-linkcreator");
    TestServices fakes;
    fakes.paths.runtime = temp.path().string();
    auto net = std::make_shared<FakeLinkNet>();
    CreatorOptions options{{"dezoruv"}, std::nullopt, true, nullptr};
    options.link_net = net;
    std::unique_ptr<AppState> app = create_app(fakes.services(), options);
    ASSERT_TRUE(app->link);
    const fs::path file = temp / "dezoruv-link" / std::to_string(::getpid());
    EXPECT_EQ(read_file(file), std::to_string(app->link->port) + "\n\n0\nNaN NaN");
    EXPECT_TRUE(net->listening(app->link->port));
    EXPECT_TRUE(recorder_state(*app).link);
    const std::uint16_t port = app->link->port;
    app.reset();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(net->listening(port));

    net->set_fail_listen(true);
    app = create_app(fakes.services(), options);
    EXPECT_FALSE(app->link);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(recorder_state(*app).link);
    // Everything that needs the link quietly does nothing.
    app->linked_peer = 5;
    send_link_command(*app, 5, LinkMessage{LinkMessage::Stop, 0, 0.0});
    match_linked_tempo(*app);
    EXPECT_EQ(app->linked_peer, 5u);
    FrameInput input;
    FrameUi ui;
    update_frame(*app, input, ui);

    options.link_net = nullptr;  // and no sockets installed for the process
    app = create_app(fakes.services(), options);
    EXPECT_FALSE(app->link);
}

}  // namespace
}  // namespace dz
