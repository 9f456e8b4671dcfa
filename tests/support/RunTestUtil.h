#pragma once
// Helpers shared by the transfer and engine tests.
#include "platform/Files.h"
#include "platform/StringTable.h"
#include "support/TestUtil.h"
#include "transfer/TextList.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace enginetest {

// The English status texts of the real string table.
inline std::vector<std::string> statusTexts() {
    const auto bytes = platform::readFile(testutil::sourceDir() + "/resources/strings.txt");
    if (!bytes)
        return {};
    const auto table = platform::StringTable::parse(*bytes);
    return table ? table->block(0) : std::vector<std::string>();
}

// Runs `work` on a worker thread while this (the window's) thread runs its queued calls.
inline bool runOnWorker(const std::function<void()>& work, int timeoutMs = 30000) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    const bool finished = testutil::spinUntil([&] { return done.load(); }, timeoutMs);
    worker.join();
    // Let queued calls of the worker land.
    testutil::spinUntil([] { return false; }, 20);
    return finished;
}

} // namespace enginetest
