/*
 * Turns the embedded resource into a Settings object and publishes it as GlobalSettings. The
 * constructor does the lookup and decoding and reports failure with a message box followed by an
 * exception; LoadSettings turns that exception into false and then adds the install stamp.
 */
#include "Settings.h"

#include "engine/Manifest.h"
#include "platform/MessageBox.h"
#include "platform/ResourceBlock.h"

Settings GlobalSettings;

Settings::Settings(uint16_t resourceId, int64_t stamp)
    : Settings(platform::ResourceBlock::self(), resourceId, stamp) {}

Settings::Settings(const platform::ResourceBlock* block, uint16_t resourceId, int64_t stamp)
    : installStamp(stamp) {
    const std::optional<std::string> stored =
        block ? block->find(platform::ResourceBlock::RcData, resourceId) : std::nullopt;
    if (!stored) {
        // The box comes before the throw because LoadSettings swallows the exception without
        // showing its text.
        platform::showMessage("No settings. Please use Tallowin.exe", "Error",
                              platform::MsgIcon::Error);
        throw SettingsError("No resource!");
    }
    // The whole resource is unscrambled; the reader never looks past its last byte.
    std::optional<SettingsTexts> texts = DecodeSettingsResource(*stored);
    if (!texts) {
        platform::showMessage("Damaged settings. Please use Tallowin.exe", "Error",
                              platform::MsgIcon::Error);
        throw SettingsError("Damaged resource!");
    }
    reserved = std::move(texts->reserved);
    baseUrl = std::move(texts->baseUrl);
    shortcutName = std::move(texts->shortcutName);
    // Any text but "0" switches these on, an empty one included.
    skipShortcut = texts->shortcutSwitch != "0";
    backup = texts->backupSwitch != "0";
    gamePath = std::move(texts->gamePath);
    newsUrl = std::move(texts->newsUrl);
    publicKey = std::move(texts->publicKey);
}

bool LoadSettings(const std::string& executableDir) {
    return LoadSettings(platform::ResourceBlock::self(), executableDir);
}

bool LoadSettings(const platform::ResourceBlock* block, const std::string& executableDir) {
    try {
        // Built in a local first, so a throw leaves GlobalSettings as it was.
        const Settings loaded(block, kSettingsResourceId, 0);
        GlobalSettings = loaded;

        int64_t stamp = 0;
        // The stamp's path depends on gamePath, so the settings must be in place first. If the
        // stamp cannot be read, the result is false, but GlobalSettings stays filled with a stamp
        // of 0.
        if (!ReadInstallStamp(InstallStampPath(executableDir, GlobalSettings.gamePath), stamp))
            return false;
        GlobalSettings.installStamp = stamp;
        return true;
    } catch (...) {
        return false;
    }
}
