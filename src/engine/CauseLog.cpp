#include "CauseLog.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

void CauseLog::append(const QString& text) const {
    QFile file(path_);
    if (!file.open(QIODevice::Append))
        return;
    QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QLatin1Char(' ') + text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    file.write(line.toUtf8() + '\n');
    const bool over = file.size() > bound_;
    file.close();
    if (over)
        trim();
}

void CauseLog::trim() const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Keep the newest half, from the start of a line.
    QByteArray kept = file.readAll();
    file.close();
    kept = kept.right(bound_ / 2);
    const qsizetype lineStart = kept.indexOf('\n');
    kept = lineStart < 0 ? QByteArray() : kept.mid(lineStart + 1);
    QSaveFile out(path_);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(kept);
        out.commit();
    }
}
