#pragma once
// What the end-to-end tests share: a finished qm-update process and the game folder's files.
#include "server/ServerTestUtil.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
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
