// A small program around the window shell for the test on a virtual display: it reports on
// standard output what its frames receive, so the test can drive it with real X events.
//   - the first frame sets the title "Dezoruv – Probe" and asks for a repaint in 0.3 s;
//   - "timer" when a frame without events came from that request;
//   - "key <logical> <physical> [ctrl] [shift] [alt]" per key press (consumed, as a
//     shortcut would be), "text <text>" per text event;
//   - the first close request is cancelled ("close cancelled"), the second one closes;
//   - Q sends Close.
#include <cstdio>

#include "platform/window_shell.h"

namespace {

void report(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

}  // namespace

int main() {
    int frames = 0;
    int close_requests = 0;
    bool timer_pending = false;
    double timer_due = 0;
    const dz::Status status = dz::run_shell(dz::ShellOptions{}, [&](dz::ShellFrame& frame) {
        dz::FrameInput& input = frame.input;
        dz::ShellServices& services = frame.services;
        if (frames++ == 0) {
            services.window.set_title("Dezoruv – Probe");
            services.repaint->request_repaint_after(0.3);
            timer_pending = true;
            timer_due = services.clock.monotonic_seconds() + 0.3;
            report("started");
        } else if (timer_pending && input.events.empty() && input.time >= timer_due - 0.01) {
            timer_pending = false;
            report("timer");
        }
        for (dz::InputEvent& event : input.events) {
            if (const auto* key = std::get_if<dz::KeyEvent>(&event.data); key && key->pressed) {
                event.consumed = true;
                std::printf("key %s %s%s%s%s\n", std::string(dz::key_name(key->key)).c_str(),
                            std::string(dz::key_name(key->physical_key)).c_str(), key->modifiers.ctrl ? " ctrl" : "",
                            key->modifiers.shift ? " shift" : "", key->modifiers.alt ? " alt" : "");
                std::fflush(stdout);
                if (key->key == dz::Key::Q) services.window.close();
            } else if (const auto* text = std::get_if<dz::TextEvent>(&event.data)) {
                std::printf("text %s\n", text->text.c_str());
                std::fflush(stdout);
            }
        }
        if (input.close_requested && ++close_requests == 1) {
            services.window.cancel_close();
            report("close cancelled");
        }
        frame.begin_ui();
    });
    if (!status.ok()) {
        std::fprintf(stderr, "Error: %s\n", status.error().c_str());
        return 1;
    }
    return 0;
}
