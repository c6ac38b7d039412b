// The link's speed over real loopback sockets:
//   - PLAY received → first output frame: a Play line sent to an idle window (asleep until a
//     repaint, as the shell is) until its output callback renders the first frame of the
//     sample, with blocks of 128 frames at 48 kHz (2.7 ms). Target: p95 ≤ 60 ms + the buffer.
//   - A peer scan with 20 live windows. Target: ≤ 5 ms.
//   - send_link_command on the main thread. Target: ≤ 0.1 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/frame_input.h"
#include "app/frame_update.h"
#include "app/linked_playback.h"
#include "link/link_folder.h"
#include "platform/link_sockets.h"
#include "support/fake_audio_host.h"
#include "support/fake_paths.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class SteadyClock : public Clock {
public:
    double monotonic_seconds() const override { return now_seconds(); }
    double unix_seconds() const override {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
};

// Wakes the "shell" loop the way the window shell's event wait is woken.
class SignalRepaint : public Repaint {
public:
    void request_repaint() override {
        {
            std::lock_guard lock(mutex_);
            due_ = true;
        }
        cv_.notify_one();
    }
    void request_repaint_after(double) override {}
    bool wait(double seconds) {
        std::unique_lock lock(mutex_);
        const bool woke = cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return due_; });
        due_ = false;
        return woke;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool due_ = false;
};

struct LinkedWindow {
    test::TempFolder temp{"dz-linkbench"};
    std::string folder = temp / "dezoruv-link";
    SteadyClock clock;
    FakePaths paths;
    std::shared_ptr<SignalRepaint> repaint = std::make_shared<SignalRepaint>();
    FakeAudioHost host;
    std::shared_ptr<SocketLinkNet> net = std::make_shared<SocketLinkNet>();
    std::unique_ptr<AppState> app;

    explicit LinkedWindow(std::uint32_t pid) {
        host.devices_script.push_back(FakeAudioHost::duplex("Bench Device", 2, 48000));
        host.default_output = "Bench Device";
        AppServices services;
        services.clock = &clock;
        services.paths = &paths;
        services.repaint = repaint.get();
        services.audio_host = &host;
        app = std::make_unique<AppState>(services);
        open_link(*app, LinkSetup{net, folder, pid, repaint});
    }
};

void BM_PlayReceivedToFirstOutputFrame(benchmark::State& state) {
    LinkedWindow player(50001);
    if (!player.app->link) {
        state.SkipWithError("no link");
        return;
    }
    AppState& app = *player.app;
    app.engine.open_output();
    app.doc = std::make_shared<Doc>();
    app.doc->sample_rate = 48000;
    app.doc->channels = {Channel(std::vector<float>(48000 * 5, 0.5f)), Channel(std::vector<float>(48000 * 5, 0.5f))};
    app.publish_doc();
    // The recording window: a listener (where the Started answers go) and its peer file, so
    // that its Play is obeyed and the player's scans keep it.
    SocketLinkNet client;
    auto recording_window = client.listen(std::make_shared<LinkInbox>());
    if (!recording_window) {
        state.SkipWithError("listen failed");
        return;
    }
    write_peer_file_text(player.folder, 50002,
                         format_peer_file((*recording_window)->port(), "", 0.0f, std::nullopt));

    // The device: a block of 128 frames every 2.7 ms on a thread of its own.
    FakeAudioHost::Stream* output = player.host.output_stream();
    std::atomic<bool> running{true};
    std::atomic<double> first_sound{0.0};
    std::thread device([&] {
        std::vector<float> block(128 * 2);
        auto next = std::chrono::steady_clock::now();
        while (running.load()) {
            output->call_output(block.data(), block.size(), BlockTiming{0.0, 0.0, player.clock.unix_seconds()});
            if (first_sound.load() == 0.0 && block[0] != 0.0f) first_sound.store(now_seconds());
            next += std::chrono::microseconds(2667);
            std::this_thread::sleep_until(next);
        }
    });

    std::vector<double> latencies;
    FrameInput input;
    FrameUi ui;
    for (auto _ : state) {
        // Idle: stopped at the start, nothing pending.
        EngineShared& e = *app.engine.shared;
        e.playing = false;
        e.stopping = false;
        e.play_pos = 0.0;
        app.link_play_at.reset();
        app.started_reply.reset();
        app.link_start_pos.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        first_sound.store(0.0);
        player.repaint->wait(0.0);  // forget older wake-ups

        const double sent = now_seconds();
        std::thread sender([&] { client.send_line(app.link->port, "PLAY 50002\n"); });
        // The shell: sleep until a repaint is asked for, run a frame, repeat while playing.
        while (first_sound.load() == 0.0 && now_seconds() - sent < 1.0) {
            if (player.repaint->wait(0.005) || e.playing.load()) update_frame(app, input, ui);
        }
        sender.join();
        const double latency = first_sound.load() - sent;
        latencies.push_back(latency > 0 ? latency : 1.0);
        state.SetIterationTime(latencies.back());
    }
    running = false;
    device.join();
    std::sort(latencies.begin(), latencies.end());
    const auto pick = [&](double q) { return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))]; };
    state.counters["p50_ms"] = pick(0.50) * 1000.0;
    state.counters["p95_ms"] = pick(0.95) * 1000.0;
    state.counters["max_ms"] = latencies.back() * 1000.0;
    state.counters["buffer_ms"] = 128.0 / 48.0;
}
BENCHMARK(BM_PlayReceivedToFirstOutputFrame)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_ScanWith20LivePeers(benchmark::State& state) {
    test::TempFolder temp("dz-linkbench");
    const std::string folder = temp / "dezoruv-link";
    prepare_link_folder(folder);
    SocketLinkNet net;
    std::vector<std::unique_ptr<LinkListener>> listeners;
    for (std::uint32_t i = 0; i < 20; ++i) {
        auto listener = net.listen(std::make_shared<LinkInbox>());
        if (!listener) {
            state.SkipWithError("listen failed");
            return;
        }
        write_peer_file_text(folder, 60000 + i,
                             format_peer_file((*listener)->port(), "Window", 120.0f, WindowPosition{10.0f, 20.0f}));
        listeners.push_back(std::move(*listener));
    }
    for (auto _ : state) {
        const std::vector<LinkPeer> peers = discover_link_peers(folder, 1, net);
        if (peers.size() != 20) state.SkipWithError("not every peer was found");
        benchmark::DoNotOptimize(peers.data());
    }
}
BENCHMARK(BM_ScanWith20LivePeers)->Unit(benchmark::kMillisecond);

void BM_SendLinkCommand(benchmark::State& state) {
    LinkedWindow recorder(50003);
    if (!recorder.app->link) {
        state.SkipWithError("no link");
        return;
    }
    auto listener = recorder.net->listen(std::make_shared<LinkInbox>());
    if (!listener) {
        state.SkipWithError("listen failed");
        return;
    }
    LinkPeer peer;
    peer.pid = 50004;
    peer.port = (*listener)->port();
    recorder.app->link_peers.push_back(peer);
    recorder.app->linked_peer = peer.pid;
    for (auto _ : state) {
        send_link_command(*recorder.app, peer.pid, LinkMessage{LinkMessage::Stop, 0, 0.0});
        state.PauseTiming();
        recorder.app->link->sender->wait_idle(1.0);  // one command at a time, as a user gives them
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SendLinkCommand)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dz
