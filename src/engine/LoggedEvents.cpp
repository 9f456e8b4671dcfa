/*
 * Forwards a run's events to another UpdaterEvents and logs boxes and causes on the way. A cause
 * is parked in the single slot pending_ until show() takes it for its box or flush() sends it
 * alone. The other events flush first, which keeps the order, except checkProgress, which leaves
 * the slot untouched.
 */
#include "LoggedEvents.h"

#include <utility>

namespace {

// A box's line breaks as "\n", so that its line reads as qm-update prints it.
std::string escapedBreaks(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        if (ch == '\n')
            out += "\\n";
        else if (ch == '\r')
            out += "\\r";
        else
            out += ch;
    }
    return out;
}

// "[error] caption: text", as qm-update prints a box.
std::string boxLine(const platform::MessageRequest& request) {
    std::string line =
        std::string("[") + platform::iconName(request.icon) + "] " + escapedBreaks(request.caption);
    if (!request.text.empty())
        line += ": " + escapedBreaks(request.text);
    return line;
}

} // namespace

LoggedEvents::LoggedEvents(UpdaterEvents& events, std::optional<CauseLog> log)
    : events_(events), log_(std::move(log)) {}

std::string LoggedEvents::takePending() {
    // Reading and emptying under one lock means two threads cannot both report the same cause. The
    // lock ends here, so neither the log nor the front end is called while it is held, and an open
    // box does not block other threads.
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, std::string());
}

void LoggedEvents::write(const std::string& line) const {
    if (log_)
        log_->append(line);
}

void LoggedEvents::flush() {
    const std::string cause = takePending();
    // An empty text stands for no cause, so cause("") only flushes what was waiting.
    if (cause.empty())
        return;
    write("cause: " + cause);
    events_.cause(cause);
}

platform::MsgResult LoggedEvents::show(const platform::MessageRequest& request) {
    const std::string cause = takePending();
    write(boxLine(request) + (cause.empty() ? std::string() : " -- cause: " + cause));
    const platform::MsgResult answer = events_.show(request);
    if (!cause.empty())
        events_.cause(cause);
    return answer;
}

void LoggedEvents::cause(const std::string& line) {
    // Sends an earlier cause on instead of overwriting it. This must come before the lock: flush()
    // takes the same mutex, which is not recursive.
    flush();
    std::lock_guard lock(mutex_);
    pending_ = line;
}

int64_t LoggedEvents::refresh(const RunRefresh& changes) {
    flush();
    return events_.refresh(changes);
}

void LoggedEvents::checkProgress(int64_t position, bool wait) {
    // From the check workers: a cause waits for the run's own thread.
    events_.checkProgress(position, wait);
}

void LoggedEvents::fileFetched(const std::string& path, int64_t bytes) {
    flush();
    events_.fileFetched(path, bytes);
}

void LoggedEvents::buttons(bool enabled) {
    flush();
    events_.buttons(enabled);
}

void LoggedEvents::taskbar(platform::TaskbarState state) {
    flush();
    events_.taskbar(state);
}

void LoggedEvents::newLauncher(const std::string& path) {
    flush();
    events_.newLauncher(path);
}

void LoggedEvents::ended(const RunOutcome& outcome) {
    // The last chance for a cause no box took: it goes out before the outcome.
    flush();
    events_.ended(outcome);
}
