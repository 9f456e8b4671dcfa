#pragma once
// Layout of the settings resource (raw data 64832), shared by the launcher (reader) and tallowin
// (writer). The stored bytes are the plain bytes scrambled with SettingsMask over their whole
// length. The plain bytes are six texts back to back, without header, terminator or padding:
//
//   reserved, base address, shortcut name, shortcut switch, backup switch, game path
//
// each a u16 little-endian count n of UTF-16 code units followed by n UTF-16LE units. Whatever
// follows the sixth text is ignored, except one tagged extension that copies written by newer
// tools carry right behind it:
//
//   the 4 bytes "QMX1", then the news address as one more text of the same form
//   optionally followed by the 4 bytes "QMK1" and the update list's public key (base64) as one
//   more text
//
// Readers that do not know the extension skip it; a missing, truncated or foreign tail is never
// an error, it only leaves the news address or the key empty.
//
// In memory the texts are UTF-8; they are converted to and from UTF-16 at this layout's edge.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr uint16_t kSettingsResourceId = 64832;
inline constexpr size_t kMaxSettingsText = 0xffff; // UTF-16 units
inline constexpr char kSettingsExtensionTag[4] = {'Q', 'M', 'X', '1'};
inline constexpr char kSettingsKeyTag[4] = {'Q', 'M', 'K', '1'};

// The texts exactly as stored; the switches as their texts ("0" is off, anything else on).
struct SettingsTexts {
    std::string reserved;
    std::string baseUrl;
    std::string shortcutName;
    std::string shortcutSwitch;
    std::string backupSwitch;
    std::string gamePath;
    std::string newsUrl;   // empty with no key: no extension is written
    std::string publicKey; // empty: no key tag is written
};

// A read position inside the plain bytes; never moves past `end`.
struct SettingsCursor {
    const char* pos;
    const char* end;
};

// Reads one count-prefixed text and leaves the cursor just behind it. nullopt, with the cursor
// unmoved, when the count or the units would run past the end. Units that are no well-formed
// UTF-16 (a lone surrogate) read as U+FFFD.
std::optional<std::string> ReadText(SettingsCursor& cursor);

// Plain bytes of a resource from its stored (scrambled) bytes, and the six texts plus the
// extension read from them. nullopt and a reason in `error` when a count runs past the end.
std::optional<SettingsTexts> DecodeSettingsResource(const std::string& stored,
                                                    std::string* error = nullptr);

// The stored bytes for `texts`. nullopt and a reason when a text has more than 65535 UTF-16 units.
std::optional<std::string> EncodeSettingsResource(const SettingsTexts& texts,
                                                  std::string* error = nullptr);
