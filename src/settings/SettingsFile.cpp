/*
 * Reads a launcher file from disk and decodes the settings in its resource block, in two steps so
 * that a file without settings can still be loaded. Both functions write to `error` on failure
 * without testing it, so it must not be null.
 */
#include "SettingsFile.h"

#include "platform/Files.h"
#include "platform/Utf.h"

using platform::ResourceBlock;

std::optional<LauncherFile> ReadLauncherFile(const std::string& path, std::string* error) {
    LauncherFile launcher;
    std::error_code ec;
    const std::filesystem::file_status status =
        std::filesystem::status(platform::pathFromUtf8(path), ec);
    // A failed status call is not reported here: the path then does not count as a folder, and
    // readFile supplies the reason.
    if (std::filesystem::is_directory(status)) {
        *error = "cannot read: is a folder";
        return std::nullopt;
    }
    std::string reason;
    std::optional<std::string> bytes = platform::readFile(path, &reason);
    if (!bytes) {
        *error = "cannot read: " + reason;
        return std::nullopt;
    }
    launcher.bytes = std::move(*bytes);
    // The mask drops the set-user-ID, set-group-ID and sticky bits.
    launcher.mode = status.permissions() & std::filesystem::perms::all;
    std::string why;
    // A failed parse can mean no block or a damaged one. If stripBlock would shorten the bytes,
    // there is a block, so it is damaged; otherwise the file is accepted with hasBlock false.
    if (std::optional<ResourceBlock> block = ResourceBlock::parse(launcher.bytes, &why)) {
        launcher.block = std::move(*block);
        launcher.hasBlock = true;
    } else if (ResourceBlock::stripBlock(launcher.bytes).size() != launcher.bytes.size()) {
        *error = "its resource block is damaged (" + why + ")";
        return std::nullopt;
    }
    return launcher;
}

std::optional<SettingsTexts> LauncherSettings(const LauncherFile& file, std::string* error) {
    if (!file.hasBlock) {
        *error = "not a launcher: it carries no resource block";
        return std::nullopt;
    }
    const std::optional<std::string> stored =
        file.block.find(ResourceBlock::RcData, kSettingsResourceId);
    if (!stored) {
        *error = "holds no settings (configure it with tallowin first)";
        return std::nullopt;
    }
    std::string why;
    std::optional<SettingsTexts> texts = DecodeSettingsResource(*stored, &why);
    if (!texts)
        *error = "the settings are damaged: " + why;
    return texts;
}
