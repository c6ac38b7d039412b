// The update handle and its mailbox shared with the check and download threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "update/download.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/update.h"

namespace dz {

// The mailbox: the state a thread posts and the frame reads, and what the threads need. Kept
// alive by the handle and by every running thread.
struct UpdateShared {
    UpdateShared(std::shared_ptr<CommandRunner> r, std::shared_ptr<Repaint> p, UpdateConfig c)
        : runner(std::move(r)), repaint(std::move(p)), config(std::move(c)) {}

    // Replaces the state (and the fallback install path) whole, then wakes the window.
    void post(UpdateState next, std::optional<std::optional<std::string>> installed = std::nullopt) {
        {
            std::lock_guard lock(mutex);
            state = std::move(next);
            if (installed) installed_path = std::move(*installed);
        }
        if (repaint) repaint->request_repaint();
    }

    // Runs on a detached thread, counted while it runs; a thread the system refuses ends the
    // work with `Failed`.
    template <typename Body>
    void start_thread(std::string_view what, Body body) {
        {
            std::lock_guard lock(threads_mutex);
            ++running_threads;
        }
        try {
            std::thread([this, body = std::move(body)]() mutable {
                body();
                thread_ended();
            }).detach();
        } catch (const std::system_error& e) {
            thread_ended();
            post(UpdateState{UpdateState::Failed{fmt::format("Could not start the {}: {}", what, e.what())}});
        }
    }

    void thread_ended() {
        std::lock_guard lock(threads_mutex);
        --running_threads;
        threads_done.notify_all();
    }

    // Waits until no thread runs, at most `limit`.
    void wait_for_threads(std::chrono::milliseconds limit) {
        std::unique_lock lock(threads_mutex);
        threads_done.wait_for(lock, limit, [this] { return running_threads == 0; });
    }

    mutable std::mutex mutex;  // guards state and installed_path
    UpdateState state{UpdateState::Idle{}};
    std::optional<std::string> installed_path;

    const std::shared_ptr<CommandRunner> runner;
    const std::shared_ptr<Repaint> repaint;
    const UpdateConfig config;

    // Held while an installation changes bundles; the handle's end waits for it.
    std::mutex install_mutex;
    // Set when the handle goes: curl is killed, an unpacking or a lock wait gives up.
    std::atomic<bool> closed{false};

    std::mutex threads_mutex;  // guards running_threads
    std::condition_variable threads_done;
    int running_threads = 0;
};

namespace {

UpdateState closed_state() { return UpdateState{UpdateState::Failed{std::string(kClosedBeforeFinished)}}; }

// How long the handle's end waits for stopped threads to clean up after themselves.
constexpr std::chrono::milliseconds kCleanUpWait{5000};

}  // namespace

UpdateHandle::UpdateHandle(std::shared_ptr<CommandRunner> runner, std::shared_ptr<Repaint> repaint,
                           UpdateConfig config)
    : shared_(std::make_shared<UpdateShared>(std::move(runner), std::move(repaint), std::move(config))) {}

UpdateHandle::~UpdateHandle() {
    shared_->closed = true;
    // A swap that has begun ends first; it cannot begin after this.
    { std::lock_guard swap(shared_->install_mutex); }
    // The threads now kill their curl, stop unpacking or waiting for a lock, and remove their
    // work folders: that takes a moment, and only our own work.
    shared_->wait_for_threads(kCleanUpWait);
}

UpdateState UpdateHandle::snapshot() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state;
}

void UpdateHandle::set_state(UpdateState state) { shared_->post(std::move(state)); }

std::optional<std::string> UpdateHandle::installed_update_path() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->installed_path;
}

const UpdateConfig& UpdateHandle::config() const { return shared_->config; }

void UpdateHandle::start_check() {
    const UpdateState now = snapshot();
    if (now.is<UpdateState::Checking>() || now.is<UpdateState::Installing>()) return;
    set_state(UpdateState{UpdateState::Checking{}});
    shared_->start_thread("update check", [shared = shared_] {
        if (shared->closed || !shared->runner) return shared->post(closed_state());
        shared->post(check_for_update(*shared->runner, shared->config, &shared->closed));
    });
}

void UpdateHandle::start_download(const UpdateInfo& info) {
    if (!snapshot().is<UpdateState::Available>()) return;
    shared_->post(UpdateState{UpdateState::Installing{}}, std::optional<std::string>());
    shared_->start_thread("download", [shared = shared_, info] {
        if (shared->closed || !shared->runner) return shared->post(closed_state());
        const InstallFunction install = [&](const std::string& unpacked) {
            // Quitting waits for a swap that has begun; none begins after the window closed.
            InstallControl control;
            control.closing = &shared->closed;
            control.swap_mutex = &shared->install_mutex;
            return install_update(unpacked, shared->config, control);
        };
        DownloadOutcome outcome = download_and_install(*shared->runner, shared->config, info, install, &shared->closed);
        shared->post(std::move(outcome.state), std::move(outcome.installed_elsewhere));
    });
}

}  // namespace dz
