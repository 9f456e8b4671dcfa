#pragma once
// What the window hands to each update run: the transfers' settings and the switches of the
// run itself.
#include "platform/Process.h"
#include "transfer/TransferSettings.h"

#include <functional>
#include <string>

// What a run does when the list offers a launcher other than the one in place.
enum class SelfUpdateMode {
    Replace, // the launcher's: download the new copy and hand over to update.sh (SelfUpdate.h)
    Report,  // a headless front end's: tell newLauncherSink and go on with the game files
};

struct DownloadSettings : TransferSettings {
    bool backup = false;         // empty the folder "backup" before a full check
    bool forceFullCheck = false; // hash every file whatever the stamps say
    SelfUpdateMode selfUpdate = SelfUpdateMode::Replace;
    // Report mode: called on the run's thread with the "self" element's path when the folder's
    // copy of it is missing or differs from the offered one.
    std::function<void(const std::string& path)> newLauncherSink;
    // The caption of the application's standard error box (a run-time error's box).
    std::string applicationName = platform::executableName();
};
