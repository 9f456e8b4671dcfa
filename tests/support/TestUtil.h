#pragma once
// Small helpers shared by the test suites.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <functional>

namespace testutil {

// Root of the source tree (set by CTest; falls back to the compile-time path).
inline QString sourceDir() {
    const QString env = qEnvironmentVariable("QM_SOURCE_DIR");
    return env.isEmpty() ? QStringLiteral(QM_TEST_SOURCE_DIR) : env;
}

// Spins the calling thread's event loop until `done` holds or `timeoutMs` passes.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Copies the files below `from` (hidden ones too) to the same places below `to`.
inline bool copyTree(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(file, target))
            return false;
    }
    return true;
}

} // namespace testutil
