#pragma once
// Conversions between the manifest's UTF-8 and the program's UTF-16 text. Both keep the limit
// of a 4096-unit buffer with its terminating zero: results longer than 4095 units are cut and
// a "Too long" warning box is shown. Results are returned as values.
#include <QByteArray>
#include <QString>

inline constexpr qsizetype kConvertLimit = 4095;

// UTF-8 bytes to text; an empty input gives empty text.
QString Utf8ToText(QByteArrayView utf8);
// Text to UTF-8, cut at a character boundary when too long.
QByteArray TextToUtf8(const QString& text);
