#pragma once
// Process-level services: the executable's own location, immediate process end, starting
// programs without a shell.
#include <QString>
#include <QStringList>

namespace platform {

// Full path of the running executable (/proc/self/exe).
QString executablePath();
// Folder of the running executable, with a trailing separator.
QString executableDir();
// File-name part of the running executable's path.
QString executableName();

// Flushes standard output and error, then ends the process at once with `code`: no static
// destructors run while other threads are still alive.
[[noreturn]] void endProcess(int code);

// Starts `program` detached (no shell), in `workingDir`; false when it could not be started.
bool startDetached(const QString& program, const QStringList& arguments, const QString& workingDir,
                   qint64* pid = nullptr);

// Decimal text of the calling thread's last system error (errno), for box captions.
QString lastErrorCode();

} // namespace platform
