// The recording window of the two-window test, without a window of its own: the program's core
// (creator, per-frame update, dispatcher) over SDL's audio and the link's real sockets. It links
// to the playing window exactly as the top bar's Linked playback button does, records from
// SDL's `disk` input (an impulse three seconds in) until the take is lined up, stops, and checks
// the take and the status texts. Also prepares the test's files and checks what the playing
// window played.
//
//   linked_recorder prepare <dir>             the player's sample and the recorder's input
//   linked_recorder record <dir> <player pid> link, record, stop, check (SDL_AUDIODRIVER=disk)
//   linked_recorder check-player <dir> [takes] the player's disk output holds its sample from
//                                             its start once for each take
//
// Prints what it checks; exits with 0 when everything holds.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/creator.h"
#include "app/frame_update.h"
#include "app/linked_playback.h"
#include "app/recording.h"
#include "io/wav_writer.h"
#include "platform/link_sockets.h"
#include "platform/sdl_audio_host.h"
#include "platform/system_services.h"

namespace fs = std::filesystem;
using namespace dz;

namespace {

constexpr std::uint32_t kRate = 48000;
// Three seconds into the recorder's input: later than any lead-in the line-up may cut (it
// refuses offsets beyond two seconds).
constexpr std::size_t kImpulseFrame = 48000 * 3;
constexpr const char* kSampleName = "Backing 96 bpm.wav";

float sample_left(std::size_t i) { return 0.5f + 0.25f * std::sin(static_cast<float>(i) * 0.013f); }
float sample_right(std::size_t i) { return 0.5f - 0.25f * std::sin(static_cast<float>(i) * 0.007f); }

int failures = 0;
void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    if (!ok) ++failures;
}

std::vector<float> read_floats(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<float> floats(bytes.size() / sizeof(float));
    std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
    return floats;
}

int prepare(const fs::path& dir) {
    const std::size_t frames = kRate * 8;
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        channels[0][i] = sample_left(i);
        channels[1][i] = sample_right(i);
    }
    if (!write_wav(dir / kSampleName, kRate, channels, WavFormat::float32()).ok()) return 1;
    // The recorder's input: silence with one impulse, stereo 32-bit float.
    std::vector<float> input(kRate * 8 * 2, 0.0f);
    input[kImpulseFrame * 2] = input[kImpulseFrame * 2 + 1] = 0.9f;
    std::ofstream(dir / "rec_in.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size() * sizeof(float)));
    return 0;
}

class NoRepaint : public Repaint {
public:
    void request_repaint() override {}
    void request_repaint_after(double) override {}
};

// The user-interface side of a frame: appends the actions a test queues.
class ScriptedUi : public FrameUi {
public:
    void layout(AppState&, FrameInput&, std::vector<Action>& actions) override {
        actions.insert(actions.end(), queued.begin(), queued.end());
        queued.clear();
    }
    std::vector<Action> queued;
};

int record(const fs::path& dir, std::uint32_t player_pid) {
    install_link_sockets();
    SystemClock clock;
    SystemPaths paths;
    SdlAudioHost host;
    auto repaint = std::make_shared<NoRepaint>();
    AppServices services;
    services.clock = &clock;
    services.paths = &paths;
    services.repaint = repaint.get();
    services.audio_host = &host;
    std::unique_ptr<AppState> app = create_app(services, CreatorOptions{{"linked_recorder"}, std::nullopt, true, repaint});
    check(app->link != nullptr, "the link is open");
    if (!app->link) return 1;

    ScriptedUi ui;
    FrameInput input;
    const auto frame = [&] {
        update_frame(*app, input, ui);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    const auto run_until = [&](double seconds, auto done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done() && std::chrono::steady_clock::now() < end) frame();
        return done();
    };
    const auto listed = [&] {
        for (const LinkPeer& p : app->link_peers)
            if (p.pid == player_pid) return true;
        return false;
    };
    check(run_until(10.0, listed), "the playing window is listed");

    // As the top bar's Linked playback button does.
    toggle_linked_playback(*app);
    check(app->linked_peer == player_pid, "linked to the playing window");
    check(app->status.text == "Tempo set to 96.000 to match the linked window", "status \"" + app->status.text + "\"");

    // A Started answer more than two seconds after the first captured frame is refused: on a
    // very busy machine the playing window may start that late. Such a take has no line-up;
    // it is stopped and taken again (a fault that always loses the line-up still fails).
    std::string lineup;
    for (int take = 1; take <= 3 && lineup.empty(); ++take) {
        ui.queued.push_back(Action::RecordToggle);
        frame();
        check(app->recording, "recording, take " + std::to_string(take));
        double play_sent_at = 0.0;
        run_until(10.0, [&] {
            if (play_sent_at == 0.0 && recorder_state(*app).link_play_sent) play_sent_at = clock.unix_seconds();
            if (app->status.text.rfind("Lined up", 0) == 0) lineup = app->status.text;
            return !lineup.empty() && app->doc->length() >= kImpulseFrame + kRate;
        });
        std::printf("Play sent %.1f ms after the first captured frame\n",
                    (play_sent_at - app->engine.shared->in_anchor_wall.load()) * 1000.0);
        if (lineup.empty()) {
            const RecorderState& rs = recorder_state(*app);
            std::printf("no line-up: Play sent %d, Started taken %d, input anchor %.6f, length %llu\n",
                        rs.link_play_sent, rs.link_play_answered, app->engine.shared->in_anchor_wall.load(),
                        static_cast<unsigned long long>(app->doc->length()));
            ui.queued.push_back(Action::RecordToggle);
            run_until(1.5, [] { return false; });  // stopped; the playing window goes back
        }
    }
    const std::regex lineup_form(R"(Lined up with the linked window \(([+-][0-9]+\.[0-9]) ms\))");
    std::smatch match;
    check(std::regex_match(lineup, match, lineup_form), "status \"" + lineup + "\"");
    ui.queued.push_back(Action::RecordToggle);
    frame();
    check(!app->recording, "stopped");
    check(std::regex_match(app->status.text, std::regex(R"(Recorded [0-9]+\.[0-9]{2} s)")), "status \"" + app->status.text + "\"");

    // The impulse sits where the line-up put it: its input frame less the frames cut (or plus
    // the frames padded), within one device buffer (the line-up's time is the buffer's).
    const Doc& take = *app->doc;
    std::size_t impulse = 0;
    for (std::size_t i = 0; i < take.length(); ++i)
        if (take.channels[0][i] > 0.5f) {
            impulse = i;
            break;
        }
    if (!match.empty()) {
        const double ms = std::stod(match[1].str());
        const double expected = static_cast<double>(kImpulseFrame) - std::round(ms / 1000.0 * take.sample_rate);
        const double buffer = app->engine.buffer_frames;
        check(std::fabs(static_cast<double>(impulse) - expected) <= buffer,
              "impulse at frame " + std::to_string(impulse) + ", line-up puts it at " + std::to_string(expected) +
                  " (+-" + std::to_string(buffer) + ")");
    }
    // The take, for a look when something failed.
    const std::vector<float> left = take.channels.empty() ? std::vector<float>() : take.channels[0].to_vector();
    std::ofstream(dir / "take.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(left.data()), static_cast<std::streamsize>(left.size() * sizeof(float)));
    app->link->sender->wait_idle(3.0);  // the Stop has gone out
    app.reset();
    return failures == 0 ? 0 : 1;
}

// Every linked take played the sample from its start position (frame 0: each Stop sent the
// playhead back there) for at least a second and a half, and the output ends in silence.
int check_player(const fs::path& dir, std::size_t takes) {
    const std::vector<float> out = read_floats(dir / "player_out.raw");
    const std::size_t frames = out.size() / 2;
    const auto silent = [&](std::size_t f) { return out[2 * f] == 0.0f && out[2 * f + 1] == 0.0f; };
    std::size_t runs = 0;
    std::size_t f = 0;
    for (;;) {
        while (f < frames && silent(f)) ++f;
        if (f == frames) break;
        ++runs;
        std::size_t same = 0;
        while (f + same < frames && std::fabs(out[2 * (f + same)] - sample_left(same)) < 1e-6f &&
               std::fabs(out[2 * (f + same) + 1] - sample_right(same)) < 1e-6f)
            ++same;
        check(same >= kRate * 3 / 2, "run " + std::to_string(runs) + " at output frame " + std::to_string(f) +
                                         " played the sample from its start for " + std::to_string(same) + " frames");
        // The run ends (after the stop ramp) where a tenth of a second of silence begins.
        f += same;
        for (std::size_t quiet = 0; f < frames && quiet < kRate / 10; ++f) quiet = silent(f) ? quiet + 1 : 0;
    }
    check(runs >= takes, std::to_string(runs) + " runs of playback for at least " + std::to_string(takes) + " takes");
    bool silent_end = frames >= kRate / 10;
    for (std::size_t g = frames - std::min<std::size_t>(frames, kRate / 10); silent_end && g < frames; ++g) silent_end = silent(g);
    check(silent_end, "the playing window stopped");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "prepare") == 0) return prepare(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "record") == 0)
        return record(argv[2], static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    if (argc >= 3 && std::strcmp(argv[1], "check-player") == 0)
        return check_player(argv[2], argc >= 4 ? std::strtoul(argv[3], nullptr, 10) : 1);
    std::fprintf(stderr, "usage: linked_recorder prepare|record|check-player <dir> [player pid | takes]\n");
    return 2;
}
