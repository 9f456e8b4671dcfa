#pragma once
// A run's events on their way to the front end, with the run's log (CauseLog.h) kept on the
// way. Every box is logged with its cause before it shows, so a window closed while a box is
// open has still recorded it. The run notes a failure's cause before its box: the cause waits
// for that box and reaches the front end right after it; a cause no box follows goes on before
// the run's next event.
#include "engine/CauseLog.h"
#include "engine/UpdaterEvents.h"

#include <mutex>
#include <optional>
#include <string>

class LoggedEvents : public UpdaterEvents {
public:
    // `events` is borrowed; without `log` nothing is written.
    LoggedEvents(UpdaterEvents& events, std::optional<CauseLog> log);

    platform::MsgResult show(const platform::MessageRequest& request) override;
    void cause(const std::string& line) override;
    int64_t refresh(const RunRefresh& changes) override;
    void checkProgress(int64_t position, bool wait) override;
    void fileFetched(const std::string& path, int64_t bytes) override;
    void buttons(bool enabled) override;
    void taskbar(platform::TaskbarState state) override;
    void newLauncher(const std::string& path) override;
    void ended(const RunOutcome& outcome) override;

private:
    // The cause waiting for its box, taken.
    std::string takePending();
    // A waiting cause that no box took: logged and sent on its own.
    void flush();
    void write(const std::string& line) const;

    UpdaterEvents& events_;
    const std::optional<CauseLog> log_;
    // Boxes may come from the check workers' threads as well.
    std::mutex mutex_;
    std::string pending_;
};
