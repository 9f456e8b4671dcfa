#pragma once
// Readable failure messages: GoogleTest would print a QString as a list of code units.
#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
