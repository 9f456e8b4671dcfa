#pragma once
// The launcher's embedded settings: read once at start from the raw-data resource 64832 (layout
// in SettingsResource.h) into the process-wide GlobalSettings, plus the install stamp from
// data.dat. No window library, so tools and tests can use it.
#include "SettingsResource.h"
#include "platform/Process.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {
class ResourceBlock;
}

// Raised by the Settings constructor when the resource is missing or malformed. The box that
// tells the player has been shown already; the message itself is never shown.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Settings {
    std::string reserved;
    std::string baseUrl;
    std::string shortcutName;
    std::string gamePath;
    bool skipShortcut = false; // false only for the switch text "0"
    bool backup = false;       // false only for the switch text "0"
    int64_t installStamp = 0;
    // From the tagged extension behind the sixth text; empty when a copy has none.
    std::string newsUrl;
    std::string publicKey; // base64 text of the update list's key; empty: lists are not checked

    Settings() = default;
    // Reads the resource `resourceId` of the running executable. Shows the "No settings" box
    // and raises SettingsError when it is missing, the "Damaged settings" box when its counts
    // run past its end.
    Settings(uint16_t resourceId, int64_t stamp);
    // The same from a given block; nullptr stands for an executable without any block.
    Settings(const platform::ResourceBlock* block, uint16_t resourceId, int64_t stamp);
};

// The process-wide settings: empty until LoadSettings fills them; afterwards only the engine
// writes installStamp (through a pointer, at the end of a successful run).
extern Settings GlobalSettings;

// Fills GlobalSettings from the running executable's resource, then the install stamp from
// data.dat. False on any error: the caller ends the process with exit code 1. `executableDir`
// is the folder that data.dat is resolved against (with or without a trailing separator).
bool LoadSettings(const std::string& executableDir = platform::executableDir());
// The same with the resource taken from `block` (nullptr: no block).
bool LoadSettings(const platform::ResourceBlock* block, const std::string& executableDir);
