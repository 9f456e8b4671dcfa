#pragma once
// What the end-to-end tests share: a finished qm-update process and the game folder's files.
#include "server/ServerTestUtil.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>

#include <string>

namespace e2e {

struct UpdateRun {
    int exitCode = -1; // -1: did not run, crashed or hung
    QString out;
    QString err;
};

inline std::string describe(const UpdateRun& r) {
    return QStringLiteral("exit %1\n--- stdout\n%2--- stderr\n%3")
        .arg(r.exitCode)
        .arg(r.out, r.err)
        .toStdString();
}

// The output without its closing summary line; a mark that matches no expectation when that
// line is missing.
inline QString beforeSummary(const QString& out) {
    static const QRegularExpression summary(
        QStringLiteral("^Summary: [0-9]+ files? fetched, [0-9]+ bytes? in [0-9]+\\.[0-9] s "
                       "\\([0-9.]+ [KM]?B/s\\)\n$"));
    const qsizetype last = out.lastIndexOf(QLatin1Char('\n'), out.size() - 2) + 1;
    return summary.match(out.mid(last)).hasMatch() ? out.left(last)
                                                   : QStringLiteral("(no summary line)");
}

// data.dat's eight bytes for `stamp`.
inline QByteArray stampBytes(quint64 stamp) {
    QByteArray bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>(stamp >> (8 * i));
    return bytes;
}

inline bool write(const QString& dir, const QString& path, const QByteArray& content) {
    const QString full = dir + QLatin1Char('/') + path;
    return QDir().mkpath(QFileInfo(full).path()) && servertest::writeBytes(full, content);
}

} // namespace e2e
