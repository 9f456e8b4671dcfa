#include "SettingsResource.h"

#include "SettingsMask.h"

#include <cstring>

namespace {

quint16 readU16(const char* p) {
    return static_cast<quint16>(static_cast<unsigned char>(p[0]) |
                                (static_cast<unsigned char>(p[1]) << 8));
}

void appendU16(QByteArray& out, quint16 v) {
    out.append(static_cast<char>(v & 0xff));
    out.append(static_cast<char>(v >> 8));
}

const char* const kTextNames[] = {"reserved text",   "base address",  "shortcut name",
                                  "shortcut switch", "backup switch", "game path"};

// Moves the cursor past `tag` when it comes next.
bool readTag(SettingsCursor& cursor, const char (&tag)[4]) {
    if (cursor.end - cursor.pos < 4 || std::memcmp(cursor.pos, tag, 4) != 0)
        return false;
    cursor.pos += 4;
    return true;
}

} // namespace

std::optional<QString> ReadText(SettingsCursor& cursor) {
    const qsizetype left = cursor.end - cursor.pos;
    if (left < 2)
        return std::nullopt;
    const quint16 count = readU16(cursor.pos);
    if (left - 2 < 2 * static_cast<qsizetype>(count))
        return std::nullopt;
    const char* units = cursor.pos + 2;
    QString text(count, Qt::Uninitialized);
    QChar* out = text.data();
    for (quint16 i = 0; i < count; ++i)
        out[i] = QChar(readU16(units + 2 * i));
    cursor.pos = units + 2 * static_cast<qsizetype>(count);
    return text;
}

std::optional<SettingsTexts> DecodeSettingsResource(const QByteArray& stored, QString* error) {
    QByteArray plain = stored;
    ApplySettingsMask(plain);
    SettingsCursor cursor{plain.constData(), plain.constData() + plain.size()};

    SettingsTexts texts;
    QString* fields[] = {&texts.reserved,       &texts.baseUrl,      &texts.shortcutName,
                         &texts.shortcutSwitch, &texts.backupSwitch, &texts.gamePath};
    for (int i = 0; i < 6; ++i) {
        std::optional<QString> text = ReadText(cursor);
        if (!text) {
            if (error)
                *error = QStringLiteral("the %1 (text %2 of 6) runs past the end of the %3 bytes")
                             .arg(QLatin1String(kTextNames[i]))
                             .arg(i + 1)
                             .arg(plain.size());
            return std::nullopt;
        }
        *fields[i] = std::move(*text);
    }

    if (readTag(cursor, kSettingsExtensionTag)) {
        if (std::optional<QString> news = ReadText(cursor)) {
            texts.newsUrl = std::move(*news);
            if (readTag(cursor, kSettingsKeyTag))
                texts.publicKey = ReadText(cursor).value_or(QString());
        }
    }
    return texts;
}

std::optional<QByteArray> EncodeSettingsResource(const SettingsTexts& texts, QString* error) {
    const QString* const fields[] = {&texts.reserved,     &texts.baseUrl,
                                     &texts.shortcutName, &texts.shortcutSwitch,
                                     &texts.backupSwitch, &texts.gamePath};
    QByteArray plain;
    auto appendText = [&](const QString& text, const char* name) {
        if (text.size() > kMaxSettingsText) {
            if (error)
                *error = QStringLiteral("the %1 has %2 UTF-16 units; at most %3 fit")
                             .arg(QLatin1String(name))
                             .arg(text.size())
                             .arg(kMaxSettingsText);
            return false;
        }
        appendU16(plain, static_cast<quint16>(text.size()));
        for (QChar c : text)
            appendU16(plain, c.unicode());
        return true;
    };
    for (int i = 0; i < 6; ++i)
        if (!appendText(*fields[i], kTextNames[i]))
            return std::nullopt;
    if (!texts.newsUrl.isEmpty() || !texts.publicKey.isEmpty()) {
        plain.append(kSettingsExtensionTag, sizeof kSettingsExtensionTag);
        if (!appendText(texts.newsUrl, "news address"))
            return std::nullopt;
    }
    if (!texts.publicKey.isEmpty()) {
        plain.append(kSettingsKeyTag, sizeof kSettingsKeyTag);
        if (!appendText(texts.publicKey, "public key"))
            return std::nullopt;
    }
    ApplySettingsMask(plain);
    return plain;
}
