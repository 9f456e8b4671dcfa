/*
 * Wraps one update run that is in one of two states from construction on: a thread object to
 * start, cancel and join, or a stored refusal. The methods tell the two apart by testing run_.
 */
#include "Updater.h"

#include "engine/DownloaderThread.h"
#include "engine/LoggedEvents.h"

Updater::Updater(const DownloadSettings& settings, UpdaterEvents& events, int64_t storedStamp)
    : events_(std::make_unique<LoggedEvents>(
          events, settings.logFile.empty() ? std::nullopt
                                           : std::make_optional(CauseLog(settings.logFile)))) {
    if (!settings.baseUrl.ends_with('/')) {
        const std::string text = "Address is not ending with \"/\"! (Did you use Tallowin?)";
        events_->show({text, "Error", platform::MsgIcon::Error, platform::MsgButtons::Ok});
        // The front end ends the process with code 1 on this outcome.
        refused_ = RunOutcome::fail(RunOutcome::Failure::BadBaseAddress, text);
        // The stamp passed in goes back unchanged, since a refused run installs nothing.
        refused_->installStamp = storedStamp;
        return;
    }
    run_ = std::make_unique<TDownloaderThread>(settings, *events_, storedStamp);
}

Updater::~Updater() = default;

bool Updater::start() {
    if (!run_)
        return false;
    run_->start();
    return true;
}

void Updater::cancel() {
    if (run_)
        run_->Terminate();
}

RunOutcome Updater::wait() {
    if (!run_)
        return *refused_;
    // Joining comes first, so the outcome is read only after the thread has stopped writing it.
    run_->Join();
    return run_->Outcome();
}
