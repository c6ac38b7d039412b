// Saving a sample: the WAV first, then its sidecar, with the texts the command reports.
// Main thread only (the save panel is modal; files are written inside the frame).
#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "prefs/sidecar.h"

namespace dz {

struct AppState;

// What writing the sample to a chosen path did.
struct SaveSampleOutcome {
    bool wav_written = false;
    bool sidecar_written = false;
    std::string wav_path;                  // the path written (ends in a WAV extension)
    std::optional<std::string> status;     // "Saved {} and {}"
    std::optional<std::string> message;    // the message dialog's text on a failure
};

// The chosen name with a WAV extension: kept when it already ends in ".wav" or ".wave" (any
// letter case), otherwise ".wav" is appended, so the sidecar can never replace the audio.
std::string wav_path_for_save(const std::string& chosen);

// Steps after the panel: the sidecar's text (a sample whose markers and settings pass what a
// sidecar may hold is refused with "Save failed: {}" before anything is written), the WAV
// (24-bit, or the document's depth), then dirty off, sample path and recent list, then the
// sidecar through its temporary file; sets the status line and quit_requested on success.
// Failures come back as `message`.
SaveSampleOutcome save_sample_to(AppState& app, const std::string& chosen_path, bool twenty_four_bit,
                                 bool quit_after, std::size_t max_sidecar_bytes = kMaxSidecarBytes);

}  // namespace dz
