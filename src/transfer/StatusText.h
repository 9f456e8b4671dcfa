#pragma once
// The status texts by their place in a language block of the string table.
enum class StatusText : int {
    CheckingFiles = 1,
    Checking = 2,
    UpdateFailed = 3, // "Could not update files"
    Downloading = 4,
    Extracting = 5,
    MayStart = 6,
    AllUpToDate = 7,
    DownloadingList = 8,
    FileInUse = 13,
};
