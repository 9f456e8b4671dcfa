#pragma once
// A launcher file as the operator tools read it: its bytes, its resource block and the settings
// in that block. tallowin writes and shows through it; qm-publish checks a launcher copy with it
// before publishing it.
#include "SettingsResource.h"
#include "platform/ResourceBlock.h"

#include <QFileDevice>

#include <optional>

struct LauncherFile {
    QByteArray bytes;
    platform::ResourceBlock block; // empty when the file carries none
    bool hasBlock = false;
    QFileDevice::Permissions mode;
};

// nullopt and a reason when the file cannot be read or carries a damaged block (rewriting that
// would drop the launcher's other resources).
std::optional<LauncherFile> ReadLauncherFile(const QString& path, QString* error);

// The settings a launcher file holds; nullopt and what is wrong when it carries no resource block
// (not a launcher), no settings (not configured) or damaged ones.
std::optional<SettingsTexts> LauncherSettings(const LauncherFile& file, QString* error);
