// The hand-over of files that the system asks this running program to open.
//
// One process-wide queue (`pending_open_files()`): the producers (the window shell, tests)
// append paths from any thread; the per-frame update takes the whole list at the start of
// every frame and loads the paths in order. Paths handed over before the first frame stay
// queued and are loaded by it. The lock is held only to append one path or to swap the list
// out, never while a file loads or a repaint is asked for.
#pragma once
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/repaint.h"

namespace dz {

class OpenFilesQueue {
public:
    // Appends the paths in the given order (empty entries are skipped) and, for each, asks the
    // registered repaint for a frame so that a sleeping window wakes up and drains the queue.
    // Any thread.
    void hand_over(std::span<const std::string> paths);
    void hand_over(const std::string& path) { hand_over(std::span<const std::string>(&path, 1)); }

    // Takes every queued path, oldest first, and leaves the queue empty. Main thread.
    std::vector<std::string> take_all();

    // Registers the repaint handle once (the application creator does, when the window
    // exists); later calls change nothing and return false. The handle is kept alive here.
    bool set_repaint(std::shared_ptr<Repaint> repaint);

private:
    std::mutex mutex_;
    std::vector<std::string> paths_;
    std::shared_ptr<Repaint> repaint_;  // set once, under mutex_
};

// The one queue of the process.
OpenFilesQueue& pending_open_files();

}  // namespace dz
