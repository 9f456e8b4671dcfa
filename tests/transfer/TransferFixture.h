#pragma once
// A transfer test: the recording window (WindowFixture) and a transfer thread object reporting
// to it, driven directly by the test.
#include "support/WindowFixture.h"
#include "transfer/TransferThread.h"

#include <memory>
#include <string>

namespace enginetest {

class TransferFixture : public WindowFixture {
protected:
    TransferSettings windowSettings(const std::string& baseUrl) {
        return WindowFixture::windowSettings<TransferSettings>(baseUrl);
    }
    std::unique_ptr<TTransferThread> makeThread(const TransferSettings& s) {
        return std::make_unique<TTransferThread>(s, events);
    }
    // Refreshes apply on the calling thread.
    std::unique_ptr<TTransferThread> makeDirectThread(const TransferSettings& s) {
        return std::make_unique<TTransferThread>(s, directEvents);
    }
};

} // namespace enginetest
