#include "Directories.h"

#include "platform/MessageBox.h"
#include "platform/Process.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <set>
#include <sys/stat.h>

namespace {

bool isSeparator(QChar ch) {
    return ch == QLatin1Char('\\') || ch == QLatin1Char('/');
}

bool folderExists(const QByteArray& fs) {
    struct stat st {};
    return ::stat(fs.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool CreateDirectories(const std::vector<File>& entries) {
    // Ordered by code units: a folder sorts before every longer text that begins with it, so
    // parents come first.
    std::set<QString> folders;
    for (const File& entry : entries) {
        for (qsizetype i = 0; i < entry.path.size(); ++i) {
            if (isSeparator(entry.path[i]))
                folders.insert(entry.path.left(i));
        }
    }
    for (const QString& folder : folders) {
        const QByteArray fs = FsPath(folder);
        if (folderExists(fs))
            continue;
        if (::mkdir(fs.constData(), 0777) != 0) {
            const QString code = platform::lastErrorCode();
            platform::showMessage(folder, code, platform::MsgIcon::None, platform::MsgButtons::Ok);
            return false;
        }
    }
    return true;
}

bool EnsureGameFolder(const QString& appDir, const QString& gamePath) {
    const QString exe = appDir + LocalPath(gamePath);
    const QString folder = exe.left(exe.lastIndexOf(QLatin1Char('/')) + 1);
    if (folder.isEmpty() || QDir().mkpath(folder))
        return true;
    platform::showMessage(QStringLiteral("Nie utworzono dla run_custom"), QString(),
                          platform::MsgIcon::Error);
    return false;
}

bool DeleteDirectoryTree(const QString& path) {
    const QByteArray fs = QFile::encodeName(path);
    if (!folderExists(fs))
        return false;
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(fs.toStdString()), error);
    return !error;
}

void ResetBackupFolder() {
    DeleteDirectoryTree(QStringLiteral("backup"));
    ::mkdir("backup", 0777);
}
