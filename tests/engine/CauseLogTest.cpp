#include "engine/CauseLog.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QStringList lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(CauseLog, AppendsTimeStampedLinesAndKeepsTheNewestWithinItsBound) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quellmarch.log"));
    const CauseLog log(path, 4096);
    log.append(QStringLiteral("http://h/files.xml: Could not resolve host: h"));
    log.append(QStringLiteral("two\nlines"));
    QStringList got = lines(path);
    ASSERT_EQ(got.size(), 2);
    const QRegularExpression stamped(QStringLiteral(
        "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z http://h/files\\.xml: Could "
        "not resolve host: h$"));
    EXPECT_TRUE(stamped.match(got[0]).hasMatch()) << got[0].toStdString();
    EXPECT_TRUE(got[1].endsWith(QStringLiteral(" two lines")));

    for (int i = 0; i < 400; ++i)
        log.append(QStringLiteral("cause %1").arg(i));
    EXPECT_LE(QFile(path).size(), 4096);
    got = lines(path);
    ASSERT_FALSE(got.isEmpty());
    // Whole lines only, the newest last.
    EXPECT_TRUE(got.last().endsWith(QStringLiteral(" cause 399")));
    for (const QString& line : got)
        EXPECT_TRUE(line.contains(QRegularExpression(QStringLiteral("Z cause [0-9]+$"))))
            << line.toStdString();
    EXPECT_GT(got.size(), 20);
}

} // namespace
