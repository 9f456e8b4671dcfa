#pragma once
// What the window hands to each update run. The controls, the text list and the window's
// thread are borrowed: the window owns them and they outlive every run.
#include "engine/TextList.h"
#include "engine/UpdateView.h"
#include "platform/Process.h"
#include "platform/UiThread.h"

#include <QString>

#include <functional>

struct DownloadSettings {
    QString baseUrl;  // must end with "/"
    QString gamePath; // relative path of the game executable; its folder holds data.dat
    bool backup = false;
    bool forceFullCheck = false;
    LabelView* statusLabel = nullptr; // lblStatus; its tag carries the message number
    LabelView* sizeLabel = nullptr;   // downloadStatus
    LabelView* speedLabel = nullptr;  // speedStatus
    ProgressView* fileBar = nullptr;  // file_progress
    ProgressView* totalBar = nullptr; // total_progress
    ButtonView* startButton = nullptr;
    ButtonView* fullCheckButton = nullptr;
    TextList* texts = nullptr; // status texts of the current language
    // The window's thread. Without one (headless tools, unit tests) changes are applied on the
    // engine's own thread.
    const platform::UiThread* ui = nullptr;
    // The launcher's own folder with a trailing "/": data.dat and the game executable's folder
    // are built from it. Game files resolve against the working directory instead.
    QString appDir = platform::executableDir();
    // Headless front ends only; the launcher keeps libcurl's defaults and the process end.
    // A request that receives no data for this many seconds fails (0: no limit).
    int stallTimeoutSeconds = 0;
    // Called on the engine thread in place of ending the process after a failed download
    // stage; the run then ends there, without stage 10.
    std::function<void()> downloadFailed;
};
