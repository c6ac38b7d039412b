/*
 * Passes file paths from producer threads to the frame loop through one list, whose mutex also
 * guards the repaint handle.
 */
#include "openfile/open_files.h"

#include <utility>

namespace dz {

void OpenFilesQueue::hand_over(std::span<const std::string> paths) {
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        std::shared_ptr<Repaint> repaint;
        {
            std::lock_guard lock(mutex_);
            paths_.push_back(path);
            repaint = repaint_;
        }
        // With no handle registered yet, the path simply waits for the next take_all.
        if (repaint) repaint->request_repaint();
    }
}

std::vector<std::string> OpenFilesQueue::take_all() {
    std::vector<std::string> taken;
    std::lock_guard lock(mutex_);
    taken.swap(paths_);
    return taken;
}

bool OpenFilesQueue::set_repaint(std::shared_ptr<Repaint> repaint) {
    std::lock_guard lock(mutex_);
    // A null handle is refused without using up the single registration.
    if (repaint_ || !repaint) return false;
    repaint_ = std::move(repaint);
    return true;
}

OpenFilesQueue& pending_open_files() {
    // Constructed on the first call, which C++ makes thread-safe.
    static OpenFilesQueue queue;
    return queue;
}

}  // namespace dz
