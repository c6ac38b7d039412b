// AppState construction and the status line. Main thread only.
#include "app/app_state.h"

#include <cassert>

#include "app/memory_guard.h"
#include "io/file_panels.h"

namespace dz {

namespace {
AudioHost& required_host(AudioHost* host) {
    assert(host && "AppState needs an audio host (a fake one in tests)");
    return *host;
}
}  // namespace

AppState::AppState(AppServices given)
    : services(given),
      doc(std::make_shared<Doc>()),
      engine(required_host(given.audio_host), doc,
             std::make_shared<const TempoMap>(TempoMap::initial())) {
    status.set_at = now();
    status_room.reserve(kStatusRoomBytes);
    peer_scan_at = now() - 10.0;
}

AppState::~AppState() = default;

double AppState::now() const { return services.clock ? services.clock->monotonic_seconds() : 0.0; }

void AppState::set_status(std::string text) {
    status.text = std::move(text);
    status.set_at = now();
    memory_failure_reported = false;  // a newer text: the guard's next one may replace it
}

void AppState::set_status_text(std::string_view text) { set_status(std::string(text)); }

}  // namespace dz
