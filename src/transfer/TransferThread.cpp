#include "TransferThread.h"

#include <unistd.h>

TTransferThread::TTransferThread(const DownloadSettings& settings_,
                                 platform::TaskbarProgress* const* taskbar_)
    : settings(settings_), taskbar(taskbar_) {}

TTransferThread::~TTransferThread() {
    if (file >= 0)
        ::close(file);
}
