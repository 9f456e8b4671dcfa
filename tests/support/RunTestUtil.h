#pragma once
// Helpers shared by the transfer and engine tests.
#include "platform/StringTable.h"
#include "support/TestUtil.h"
#include "transfer/TextList.h"

#include <QFile>
#include <QStringList>

#include <atomic>
#include <functional>
#include <thread>

namespace enginetest {

// The English status texts of the real string table.
inline QStringList statusTexts() {
    QFile file(testutil::sourceDir() + QStringLiteral("/resources/strings.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const auto table = platform::StringTable::parse(file.readAll());
    return table ? table->block(0) : QStringList();
}

// Runs `work` on a worker thread while this (the window's) thread serves its event loop.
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
