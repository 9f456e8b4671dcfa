#pragma once
// One update run: fetch files.xml, read it, check the local files, download what is missing or
// different, record the list's stamp in data.dat and hand the window back to the player. The
// run reports through `events` (UpdaterEvents.h) and ends with a RunOutcome.
//
//   Updater run(settings, events, storedStamp);
//   run.start();               // the run's own thread; nothing runs before this
//   RunOutcome outcome = run.wait();
//
// A base address that does not end with "/" is refused at construction: its box is shown
// through `events`, start() runs nothing and wait() returns BadBaseAddress. Every box of the
// run, that one included, goes to the settings' log first (LoggedEvents.h).
#include "engine/DownloadSettings.h"
#include "engine/RunOutcome.h"
#include "engine/UpdaterEvents.h"

#include <cstdint>
#include <memory>
#include <optional>

class LoggedEvents;
class TDownloaderThread;

class Updater {
public:
    // `events` is borrowed and must outlive this object. `storedStamp`: the folder's install
    // stamp as read from data.dat; the run's own is in its outcome (RunOutcome::installStamp).
    Updater(const DownloadSettings& settings, UpdaterEvents& events, int64_t storedStamp);
    // Cancels a run still going and waits for its end.
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Starts the run on its own thread; false when the base address was refused (nothing runs).
    bool start();
    // Asks the run to stop at its next step.
    void cancel();
    // Waits for the run's end (at once when it never started).
    RunOutcome wait();

private:
    // Declared first: the run goes before the events it sends through.
    std::unique_ptr<LoggedEvents> events_;
    std::unique_ptr<TDownloaderThread> run_;
    std::optional<RunOutcome> refused_;
};
