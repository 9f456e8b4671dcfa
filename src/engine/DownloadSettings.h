#pragma once
// What the window hands to each update run: the transfers' settings and the switches of the
// run itself.
#include "platform/Process.h"
#include "transfer/TransferSettings.h"

#include <string>

// What a run does when the list offers a launcher other than the one in place.
enum class SelfUpdateMode {
    Replace, // the launcher's: download the new copy and hand over to update.sh (SelfUpdate.h)
    Report,  // a headless front end's: tell UpdaterEvents::newLauncher and go on
};

struct DownloadSettings : TransferSettings {
    bool backup = false;         // empty the folder "backup" before a full check
    bool forceFullCheck = false; // hash every file whatever the stamps say
    SelfUpdateMode selfUpdate = SelfUpdateMode::Replace;
    // The caption of the application's standard error box (a run-time error's box).
    std::string applicationName = platform::executableName();
    // The run's log (engine/CauseLog.h): every box with its cause, written before the box
    // shows; empty: none.
    std::string logFile;
};
