#pragma once
// qm-update's window thread: the thread that made the object (main) runs the calls the run
// sends it, in the order they came, inside run(), along with a timer for redrawing.
#include "platform/QueueUiThread.h"

#include <chrono>
#include <functional>

namespace update {

class LoopUiThread : public platform::QueueUiThread {
public:
    // On the owning thread: runs the queued calls as they come, and `tick` every `interval`
    // (none when it is empty or the interval is not positive), until `done` holds; then the
    // calls queued until that moment.
    void run(const std::function<bool()>& done, std::chrono::milliseconds interval,
             const std::function<void()>& tick) const;
};

} // namespace update
