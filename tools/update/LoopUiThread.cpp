#include "LoopUiThread.h"

#include <algorithm>

namespace update {

void LoopUiThread::run(const std::function<bool()>& done, std::chrono::milliseconds interval,
                       const std::function<void()>& tick) const {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const bool ticking = tick && interval.count() > 0;
    Clock::time_point nextTick = Clock::now() + interval;
    // The run's thread ends without a call to say so: a short wait bounds how late its end is
    // seen.
    constexpr milliseconds kPoll{10};
    while (!done()) {
        milliseconds wait = kPoll;
        if (ticking) {
            const auto untilTick = std::chrono::ceil<milliseconds>(nextTick - Clock::now());
            wait = std::clamp(untilTick, milliseconds{0}, kPoll);
        }
        runPending(wait);
        if (ticking && Clock::now() >= nextTick) {
            tick();
            nextTick = Clock::now() + interval;
        }
    }
    runPending();
}

} // namespace update
