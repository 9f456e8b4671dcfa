#pragma once
// What a run's transfers need from whoever starts the run: where the files come from and go,
// the request time-out and the status texts. The text list is borrowed: it outlives every run.
#include "platform/Process.h"
#include "transfer/TextList.h"

#include <string>

struct TransferSettings {
    std::string baseUrl;       // must end with "/"
    std::string gamePath;      // relative path of the game executable; its folder holds data.dat
    TextList* texts = nullptr; // status texts of the current language
    // The launcher's own folder with a trailing "/": data.dat and the game executable's folder
    // are built from it. Game files resolve against the working directory instead.
    std::string appDir = platform::executableDir();
    // Base64 text of the update list's Ed25519 key; empty: lists are taken unsigned, as before.
    std::string publicKey;
    // Headless front ends only; the launcher keeps the transport's defaults.
    // A request that receives less than kStallBytesPerSecond a second for this many seconds
    // fails (0: no limit).
    int stallTimeoutSeconds = 0;
};
