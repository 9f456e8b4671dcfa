#include "SettingsFile.h"

#include <QFile>
#include <QFileInfo>

using platform::ResourceBlock;

std::optional<LauncherFile> ReadLauncherFile(const QString& path, QString* error) {
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) {
        *error =
            QStringLiteral("cannot read: %1")
                .arg(QFileInfo(path).isDir() ? QStringLiteral("is a folder") : file.errorString());
        return std::nullopt;
    }
    LauncherFile launcher;
    launcher.bytes = file.readAll();
    launcher.mode = file.permissions();
    QString why;
    if (std::optional<ResourceBlock> block = ResourceBlock::parse(launcher.bytes, &why)) {
        launcher.block = std::move(*block);
        launcher.hasBlock = true;
    } else if (ResourceBlock::stripBlock(launcher.bytes).size() != launcher.bytes.size()) {
        *error = QStringLiteral("its resource block is damaged (%1)").arg(why);
        return std::nullopt;
    }
    return launcher;
}

std::optional<SettingsTexts> LauncherSettings(const LauncherFile& file, QString* error) {
    if (!file.hasBlock) {
        *error = QStringLiteral("not a launcher: it carries no resource block");
        return std::nullopt;
    }
    const std::optional<QByteArray> stored =
        file.block.find(ResourceBlock::RcData, kSettingsResourceId);
    if (!stored) {
        *error = QStringLiteral("holds no settings (configure it with tallowin first)");
        return std::nullopt;
    }
    QString why;
    std::optional<SettingsTexts> texts = DecodeSettingsResource(*stored, &why);
    if (!texts)
        *error = QStringLiteral("the settings are damaged: ") + why;
    return texts;
}
