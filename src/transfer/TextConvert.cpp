#include "TextConvert.h"

#include "platform/MessageBox.h"

namespace {

void warnTooLong(const QString& shown) {
    platform::showMessage(QStringLiteral("Too long: \"") + shown + QLatin1Char('"'),
                          QStringLiteral("Warning"), platform::MsgIcon::Warning);
}

} // namespace

QString Utf8ToText(QByteArrayView utf8) {
    if (utf8.isEmpty())
        return QString();
    QString text = QString::fromUtf8(utf8);
    if (text.size() <= kConvertLimit)
        return text;
    // The warning shows the input as 8-bit text of the system's code page.
    warnTooLong(QString::fromLocal8Bit(utf8));
    qsizetype cut = kConvertLimit;
    // Do not leave half of a surrogate pair at the end.
    if (text[cut - 1].isHighSurrogate())
        --cut;
    text.truncate(cut);
    return text;
}

QByteArray TextToUtf8(const QString& text) {
    if (text.isEmpty())
        return QByteArray();
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= kConvertLimit)
        return utf8;
    warnTooLong(text);
    qsizetype cut = kConvertLimit;
    // Step back over continuation bytes so the cut falls on a character boundary.
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80)
        --cut;
    utf8.truncate(cut);
    return utf8;
}
