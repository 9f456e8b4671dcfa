/*
 * Fills the process-wide settings from a resource block and from the install stamp kept in a
 * data.dat file. LoadSettings constructs a Settings object, which finds and decodes the resource
 * or throws, then copies it into GlobalSettings. Only then can the stamp be read, because the path
 * of data.dat depends on the decoded gamePath.
 */
#include "Settings.h"

#include "platform/MessageBox.h"
#include "platform/ResourceBlock.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>

Settings GlobalSettings;

Settings::Settings(quint16 resourceId, qint64 stamp)
    : Settings(platform::ResourceBlock::self(), resourceId, stamp) {}

// A null block counts as a missing resource. Both failures show their message box before throwing,
// so LoadSettings can swallow the exception without hiding the cause.
Settings::Settings(const platform::ResourceBlock* block, quint16 resourceId, qint64 stamp)
    : installStamp(stamp) {
    const std::optional<QByteArray> stored =
        block ? block->find(platform::ResourceBlock::RcData, resourceId) : std::nullopt;
    if (!stored) {
        platform::showMessage(QStringLiteral("No settings. Please use Tallowin.exe"),
                              QStringLiteral("Error"), platform::MsgIcon::Error);
        throw SettingsError("No resource!");
    }
    // The whole resource is unscrambled; the reader never looks past its last byte.
    std::optional<SettingsTexts> texts = DecodeSettingsResource(*stored);
    if (!texts) {
        platform::showMessage(QStringLiteral("Damaged settings. Please use Tallowin.exe"),
                              QStringLiteral("Error"), platform::MsgIcon::Error);
        throw SettingsError("Damaged resource!");
    }
    reserved = std::move(texts->reserved);
    baseUrl = std::move(texts->baseUrl);
    shortcutName = std::move(texts->shortcutName);
    // Only the exact text "0" turns either switch off; an empty text or "00" counts as on.
    skipShortcut = texts->shortcutSwitch != QLatin1String("0");
    backup = texts->backupSwitch != QLatin1String("0");
    gamePath = std::move(texts->gamePath);
    newsUrl = std::move(texts->newsUrl);
}

QString DataDatPath(const QString& executableDir, const QString& gamePath) {
    QString path = executableDir;
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    // The last separator of either kind ends the folder part. With none, cut is -1 and the folder
    // is empty; "bin\game.exe" under "/opt/q" gives "/opt/q/bin/data.dat".
    const qsizetype cut =
        std::max(gamePath.lastIndexOf(QLatin1Char('/')), gamePath.lastIndexOf(QLatin1Char('\\')));
    QString folder = gamePath.left(cut + 1);
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path + folder + QStringLiteral("data.dat");
}

bool LoadSettings(const QString& executableDir) {
    return LoadSettings(platform::ResourceBlock::self(), executableDir);
}

bool LoadSettings(const platform::ResourceBlock* block, const QString& executableDir) {
    try {
        // Built aside with stamp 0, so a throw leaves GlobalSettings untouched. A missing data.dat
        // keeps that 0 and still succeeds.
        const Settings loaded(block, kSettingsResourceId, 0);
        GlobalSettings = loaded;

        const QString path = DataDatPath(executableDir, GlobalSettings.gamePath);
        const QFileInfo info(path);
        if (!info.exists())
            return true;
        // Something is there but is no readable file (a folder, say): refuse silently, as the
        // caller ends the process; guessing a stamp would trigger or skip a full check wrongly.
        QFile file(path);
        if (info.isDir() || !file.open(QIODevice::ReadOnly))
            return false;
        // Zeroed because a short file is accepted: the bytes 01 02 alone give 513, and an empty
        // file gives 0.
        unsigned char bytes[8] = {};
        if (file.read(reinterpret_cast<char*>(bytes), sizeof bytes) < 0)
            return false;
        GlobalSettings.installStamp = qFromLittleEndian<qint64>(bytes);
        return true;
    } catch (...) {
        return false;
    }
}
