#pragma once
// The string table: numbered texts, read from the text form kept in resources/strings.txt
// (one text a line: number, tab, the text in double quotes with \n, \" and \\ escapes).
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

class StringTable {
public:
    // nullopt (and a reason in `error`) for a malformed table.
    static std::optional<StringTable> parse(const QByteArray& utf8, QString* error = nullptr);
    // The table embedded in the running executable; empty when it has none.
    static const StringTable& embedded();

    // Empty text when the number is missing.
    QString text(int number) const { return texts_.value(number); }
    bool contains(int number) const { return texts_.contains(number); }
    // Texts base, base+1, ... up to the first missing or empty one.
    QStringList block(int base) const;

private:
    QMap<int, QString> texts_;
};

} // namespace platform
