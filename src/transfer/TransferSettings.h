#pragma once
// What a run's transfers need from whoever starts the run: where the files come from and go,
// the request time-out, and the window's controls. The controls, the text list and the
// window's thread are borrowed: the window owns them and they outlive every run.
#include "platform/Process.h"
#include "platform/UiThread.h"
#include "transfer/RunView.h"
#include "transfer/TextList.h"

#include <cstdint>
#include <functional>
#include <string>

struct TransferSettings {
    std::string baseUrl;  // must end with "/"
    std::string gamePath; // relative path of the game executable; its folder holds data.dat
    LabelView* statusLabel = nullptr; // lblStatus; its tag carries the status text's number
    LabelView* sizeLabel = nullptr;   // downloadStatus
    LabelView* speedLabel = nullptr;  // speedStatus
    ProgressView* fileBar = nullptr;  // file_progress
    ProgressView* totalBar = nullptr; // total_progress
    ButtonView* startButton = nullptr;
    ButtonView* fullCheckButton = nullptr;
    TextList* texts = nullptr; // status texts of the current language
    // The window's thread. Without one (headless tools, unit tests) changes are applied on the
    // run's own thread.
    const platform::UiThread* ui = nullptr;
    // The launcher's own folder with a trailing "/": data.dat and the game executable's folder
    // are built from it. Game files resolve against the working directory instead.
    std::string appDir = platform::executableDir();
    // Base64 text of the update list's Ed25519 key; empty: lists are taken unsigned, as before.
    std::string publicKey;
    // Headless front ends only; the launcher keeps the transport's defaults.
    // A request that receives less than kStallBytesPerSecond a second for this many seconds
    // fails (0: no limit).
    int stallTimeoutSeconds = 0;
    // Called on the run's thread with one line naming a failure's cause (the address, the HTTP
    // status, the transport's or the system's error text), right after the failure's box.
    std::function<void(const std::string&)> causeSink;
    // Called on the run's thread for each file that arrived and matched, right after it took
    // its real name, with its manifest path and decoded size, in the order of the download list.
    std::function<void(const std::string& path, int64_t bytes)> fileSink;
};
