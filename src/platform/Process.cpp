#include "Process.h"

#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace platform {

QString executablePath() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString executableDir() {
    const QString path = executablePath();
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString executableName() {
    const QString path = executablePath();
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

void endProcess(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

bool startDetached(const QString& program, const QStringList& arguments, const QString& workingDir,
                   qint64* pid) {
    return QProcess::startDetached(program, arguments, workingDir, pid);
}

QString lastErrorCode() {
    return QString::number(errno);
}

} // namespace platform
