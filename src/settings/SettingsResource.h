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
#include <QByteArray>
#include <QString>

#include <optional>

inline constexpr quint16 kSettingsResourceId = 64832;
inline constexpr qsizetype kMaxSettingsText = 0xffff;
inline constexpr char kSettingsExtensionTag[4] = {'Q', 'M', 'X', '1'};
inline constexpr char kSettingsKeyTag[4] = {'Q', 'M', 'K', '1'};

// The texts exactly as stored; the switches as their texts ("0" is off, anything else on).
struct SettingsTexts {
    QString reserved;
    QString baseUrl;
    QString shortcutName;
    QString shortcutSwitch;
    QString backupSwitch;
    QString gamePath;
    QString newsUrl;   // empty with no key: no extension is written
    QString publicKey; // empty: no key tag is written
};

// A read position inside the plain bytes; never moves past `end`.
struct SettingsCursor {
    const char* pos;
    const char* end;
};

// Reads one count-prefixed text and leaves the cursor just behind it. nullopt, with the cursor
// unmoved, when the count or the units would run past the end.
std::optional<QString> ReadText(SettingsCursor& cursor);

// Plain bytes of a resource from its stored (scrambled) bytes, and the six texts plus the
// extension read from them. nullopt and a reason in `error` when a count runs past the end.
std::optional<SettingsTexts> DecodeSettingsResource(const QByteArray& stored,
                                                    QString* error = nullptr);

// The stored bytes for `texts`. nullopt and a reason when a text has more than 65535 UTF-16 units.
std::optional<QByteArray> EncodeSettingsResource(const SettingsTexts& texts,
                                                 QString* error = nullptr);
