#pragma once
// What the window hands to each update run: the transfers' settings and the two switches of
// the run itself.
#include "transfer/TransferSettings.h"

struct DownloadSettings : TransferSettings {
    bool backup = false;         // empty the folder "backup" before a full check
    bool forceFullCheck = false; // hash every file whatever the stamps say
};
