#pragma once
// The shared test helpers in the window's terms: Qt text and the window's event loop.
#include "support/TestUtil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

#include <functional>

namespace qttest {

// Root of the source tree.
inline QString sourceDir() {
    return QString::fromStdString(testutil::sourceDir());
}

// Spins the calling thread's event loop until `done` holds or `timeoutMs` passes.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Copies the files below `from` (hidden ones too) to the same places below `to`.
inline bool copyTree(const QString& from, const QString& to) {
    return testutil::copyTree(from.toStdString(), to.toStdString());
}

} // namespace qttest
