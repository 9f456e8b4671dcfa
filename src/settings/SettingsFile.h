#pragma once
// A launcher file as the operator tools read it: its bytes, its resource block and the settings
// in that block. tallowin writes and shows through it; qm-publish checks a launcher copy with it
// before publishing it.
#include "SettingsResource.h"
#include "platform/ResourceBlock.h"

#include <filesystem>
#include <optional>
#include <string>

struct LauncherFile {
    std::string bytes;
    platform::ResourceBlock block; // empty when the file carries none
    bool hasBlock = false;
    // The read, write and execute bits of owner, group and others.
    std::filesystem::perms mode = std::filesystem::perms::none;
};

// nullopt and a reason when the file cannot be read or carries a damaged block (rewriting that
// would drop the launcher's other resources).
std::optional<LauncherFile> ReadLauncherFile(const std::string& path, std::string* error);

// The settings a launcher file holds; nullopt and what is wrong when it carries no resource block
// (not a launcher), no settings (not configured) or damaged ones.
std::optional<SettingsTexts> LauncherSettings(const LauncherFile& file, std::string* error);
