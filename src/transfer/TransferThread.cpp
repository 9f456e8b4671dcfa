#include "TransferThread.h"

#include <unistd.h>

TTransferThread::TTransferThread(const DownloadSettings& settings_,
                                 platform::TaskbarProgress* const* taskbar_)
    : settings(settings_), taskbar(taskbar_) {}

void TTransferThread::MarkRunEnded() {
    std::lock_guard lock(runEnd_);
}

void TTransferThread::Join() {
    wait();
    std::lock_guard lock(runEnd_);
}

TTransferThread::~TTransferThread() {
    if (file >= 0)
        ::close(file);
}
