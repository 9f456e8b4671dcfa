// The headless updater's terminal display, fed the way the engine feeds its window: what ends
// up on a terminal (live mode) and in a log (lines mode).
#include "TerminalDisplay.h"
#include "QtPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>

using update::ProgressMode;
using update::TerminalDisplay;

namespace {

// A terminal as far as the display uses one: "\r", "\n", erase to the end of the line; title
// and other escape sequences have no effect on the text.
class Screen {
public:
    void write(const QString& text) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar ch = text[i];
            if (ch == u'\r') {
                column_ = 0;
            } else if (ch == u'\n') {
                lines_.append(QString());
                column_ = 0;
            } else if (ch == u'\x1b' && i + 1 < text.size() && text[i + 1] == u'[') {
                qsizetype end = i + 2;
                while (end < text.size() && !text[end].isLetter())
                    ++end;
                if (end < text.size() && text[end] == u'K')
                    lines_.last().truncate(column_);
                i = end;
            } else if (ch == u'\x1b' && i + 1 < text.size() && text[i + 1] == u']') {
                i = text.indexOf(u'\x07', i);
                if (i < 0)
                    i = text.size();
            } else {
                QString& line = lines_.last();
                if (column_ < line.size())
                    line[column_] = ch;
                else
                    line.append(ch);
                ++column_;
            }
        }
    }
    // The lines, the unfinished last one included when it holds anything.
    QStringList lines() const {
        QStringList out = lines_;
        if (out.last().isEmpty())
            out.removeLast();
        return out;
    }

private:
    QStringList lines_{QString()};
    qsizetype column_ = 0;
};

struct Capture {
    QString out;
    QString err;
    Screen screen; // both streams, as on one terminal
    update::Output output(int width = 60) {
        return {[this](const QByteArray& b) {
                    out += QString::fromUtf8(b);
                    screen.write(QString::fromUtf8(b));
                },
                [this](const QByteArray& b) {
                    err += QString::fromUtf8(b);
                    screen.write(QString::fromUtf8(b));
                },
                [width] { return width; }};
    }
};

// One short run as the engine reports it: manifest, check, two files fetched, one failing box
// and its cause, a status with a control character from a hostile manifest, the end and the
// summary.
void playRun(TerminalDisplay& d) {
    d.statusLabel.setTag(8);
    d.statusLabel.setCaption(QStringLiteral("Downloading updates list"));
    d.sizeLabel.setVisible(true);
    d.fileBar.setMax(2000);
    d.fileBar.setPosition(1000);
    d.sizeLabel.setCaption(QStringLiteral("0.0 MB of 0.0 MB"));
    d.statusLabel.setCaption(QString());
    d.sizeLabel.setVisible(false);
    d.note(QStringLiteral("The server offers a new launcher (Quellmarch); the headless updater "
                          "does not replace itself."));
    d.statusLabel.setCaption(QStringLiteral("Checking files"));
    d.totalBar.setMax(10);
    d.totalBar.setPosition(7);
    d.statusLabel.setCaption(QString());
    d.taskbar.SetProgressState(platform::TaskbarState::Normal);
    d.statusLabel.setTag(-4); // a status naming a file
    d.statusLabel.setCaption(QStringLiteral("Downloading maps\\\u00d6dland.map"));
    d.statusLabel.setCaption(QStringLiteral("Downloading maps\\\u00d6dland.map"));
    d.totalBar.setPosition(4);
    d.fileFetched(QStringLiteral("maps\\\u00d6dland.map"), 6);
    d.fileFetched(QStringLiteral("a"), 1);
    d.statusLabel.setCaption(QStringLiteral("Downloading evil\x1b[2Jname.txt"));
    d.message({QStringLiteral("evil\x1b[2Jname.txt"), QStringLiteral("Unable to download..."),
               platform::MsgIcon::Error, platform::MsgButtons::Ok});
    d.statusLabel.setTag(3);
    d.statusLabel.setCaption(QStringLiteral("Could not update files"));
    d.cause(QStringLiteral("evil\x1b[2Jname.txt: HTTP 404"));
    d.taskbar.SetProgressState(platform::TaskbarState::NoProgress);
    d.finish();
    d.summary(1, QStringLiteral("failed"), 0.5);
}

const QStringList kStatusLines = {
    QStringLiteral("Downloading updates list"),
    QStringLiteral("The server offers a new launcher (Quellmarch); the headless updater does "
                   "not replace itself."),
    QStringLiteral("Checking files"),
    QStringLiteral("Fetched maps\\\u00d6dland.map (6 bytes)"),
    QStringLiteral("Fetched a (1 byte)"),
    QStringLiteral("Could not update files"),
    QStringLiteral("Summary: 2 files fetched, 7 bytes in 0.5 s (14 B/s)"),
};
const QString kBoxLine = QStringLiteral("[error] Unable to download...: evil\\u001b[2Jname.txt\n");
const QString kCauseLine = QStringLiteral("  cause: evil\\u001b[2Jname.txt: HTTP 404\n");

TEST(TerminalDisplay, LinesModeWritesEachStatusOnceEachFileAndEveryBoxAsOneEscapedLine) {
    Capture c;
    TerminalDisplay d(ProgressMode::Lines, c.output());
    playRun(d);
    EXPECT_EQ(c.out, kStatusLines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    EXPECT_EQ(c.err, kBoxLine + kCauseLine);
}

TEST(TerminalDisplay, TextsArePrintedAsTheyAreWithOnlyControlCharactersEscaped) {
    struct Row {
        QString text;
        QString line;
    };
    const Row rows[] = {
        {QStringLiteral("data\\maps\\a.dat"), QStringLiteral("data\\maps\\a.dat")},
        {QStringLiteral("\u00e9t\u00e9 \u65e5\u672c/a b.txt"),
         QStringLiteral("\u00e9t\u00e9 \u65e5\u672c/a b.txt")},
        {QStringLiteral("a\nb\rc\td"), QStringLiteral("a\\nb\\rc\\td")},
        {QStringLiteral("x\x1b]2;owned\x07y"), QStringLiteral("x\\u001b]2;owned\\u0007y")},
        {QStringLiteral("del\x7f c1\u009b"), QStringLiteral("del\\u007f c1\\u009b")},
        {QStringLiteral("rtl\u202egnp.exe ls\u2028"),
         QStringLiteral("rtl\\u202egnp.exe ls\\u2028")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        Capture c;
        TerminalDisplay d(ProgressMode::Lines, c.output());
        d.statusLabel.setCaption(row.text);
        d.message({row.text, QStringLiteral("Unable to download..."), platform::MsgIcon::Error,
                   platform::MsgButtons::Ok});
        d.cause(row.text);
        EXPECT_EQ(c.out, row.line + QLatin1Char('\n'));
        EXPECT_EQ(c.err, QStringLiteral("[error] Unable to download...: ") + row.line +
                             QStringLiteral("\n  cause: ") + row.line + QLatin1Char('\n'));
    }
}

TEST(TerminalDisplay, QuietModeKeepsOnlyBoxesAndCauses) {
    Capture c;
    TerminalDisplay d(ProgressMode::Quiet, c.output());
    playRun(d);
    EXPECT_EQ(c.out, QString());
    EXPECT_EQ(c.err, kBoxLine + kCauseLine);
}

TEST(TerminalDisplay, JsonModeWritesOneUnescapedObjectPerLineEndingWithTheSummary) {
    Capture c;
    TerminalDisplay d(ProgressMode::Json, c.output());
    playRun(d);
    EXPECT_EQ(c.err, QString());
    ASSERT_TRUE(c.out.endsWith(QLatin1Char('\n')));

    QStringList events; // everything but progress, as type and text
    QList<QJsonObject> progress;
    QJsonObject last;
    for (const QString& line : c.out.chopped(1).split(QLatin1Char('\n'))) {
        SCOPED_TRACE(line.toStdString());
        // Control characters inside texts are JSON escapes, never raw on the line.
        EXPECT_FALSE(line.contains(QChar(0x1b)));
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError);
        ASSERT_TRUE(doc.isObject());
        last = doc.object();
        const QString type = last.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("progress"))
            progress.append(last);
        else if (type == QLatin1String("file"))
            events.append(type + QLatin1Char(' ') + last.value(QStringLiteral("path")).toString() +
                          QLatin1Char(' ') +
                          QString::number(last.value(QStringLiteral("bytes")).toInteger(-1)));
        else
            events.append(type + QLatin1Char(' ') + last.value(QStringLiteral("text")).toString());
    }
    const QStringList expected = {
        QStringLiteral("status Downloading updates list"),
        QStringLiteral("note ") + kStatusLines[1],
        QStringLiteral("status Checking files"),
        QStringLiteral("status Downloading maps\\\u00d6dland.map"),
        QStringLiteral("file maps\\\u00d6dland.map 6"),
        QStringLiteral("file a 1"),
        QStringLiteral("status Downloading evil\x1b[2Jname.txt"),
        QStringLiteral("box evil\x1b[2Jname.txt"),
        QStringLiteral("status Could not update files"),
        QStringLiteral("cause evil\x1b[2Jname.txt: HTTP 404"),
        QStringLiteral("summary "),
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(last.value(QStringLiteral("exit")).toInt(-1), 1);
    EXPECT_EQ(last.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    EXPECT_EQ(last.value(QStringLiteral("seconds")).toDouble(), 0.5);
    EXPECT_EQ(last.value(QStringLiteral("files")).toInteger(-1), 2);
    EXPECT_EQ(last.value(QStringLiteral("bytes")).toInteger(-1), 7);
    EXPECT_EQ(last.value(QStringLiteral("bytesPerSecond")).toDouble(), 14.0);

    // The many changes of a quick run are a few progress objects, the last one the final state.
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_LE(progress.size(), 3);
    const QJsonObject final = progress.last();
    EXPECT_EQ(final.value(QStringLiteral("file")).toInteger(), 1000);
    EXPECT_EQ(final.value(QStringLiteral("fileMax")).toInteger(), 2000);
    EXPECT_EQ(final.value(QStringLiteral("total")).toInteger(), 4);
    EXPECT_EQ(final.value(QStringLiteral("totalMax")).toInteger(), 10);
}

TEST(TerminalDisplay, LiveModeLeavesTheSameLinesOnTheTerminalAsALog) {
    Capture c;
    TerminalDisplay d(ProgressMode::Live, c.output());
    playRun(d);
    // The box comes after the status it interrupted, as in the log.
    QStringList expected = kStatusLines;
    expected.insert(5, kBoxLine.trimmed());
    expected.insert(7, kCauseLine.chopped(1));
    EXPECT_EQ(c.screen.lines(), expected);
    EXPECT_EQ(c.err, kBoxLine + kCauseLine);
    // The terminal's title was changed for the progress and put back at the end.
    EXPECT_EQ(c.out.count(QStringLiteral("\x1b[22;0t")), 1);
    EXPECT_EQ(c.out.count(QStringLiteral("\x1b[23;0t")), 1);
}

TEST(TerminalDisplay, LiveLineShowsStatusBarsAmountAndSpeedWithinTheWidth) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    Capture c;
    TerminalDisplay d(ProgressMode::Live, c.output());
    d.statusLabel.setCaption(QStringLiteral("Downloading sounds\\ambient loop.raw"));
    d.fileBar.setMax(200);
    d.fileBar.setPosition(50);
    d.totalBar.setMax(0); // no total yet: 0 %, never a division by zero
    d.sizeLabel.setVisible(true);
    d.sizeLabel.setCaption(QStringLiteral("1 MB of 4 MB (25%)"));
    d.speedLabel.setVisible(true);
    d.speedLabel.setCaption(QStringLiteral("2.5 MB/s"));

    const QString tail = QStringLiteral("  file  25%  total   0%  1 MB of 4 MB (25%)  2.5 MB/s");
    const QString status = QStringLiteral("Downloading sounds\\ambient loop.raw");
    struct Row {
        int width;
        QString line;
    };
    const Row rows[] = {
        {200, status + tail},
        {static_cast<int>(status.size() + tail.size()), status + tail},
        {static_cast<int>(12 + tail.size()), status.left(11) + QChar(0x2026) + tail},
        {20, QStringLiteral("file  25%  total   0")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        EXPECT_EQ(d.liveLine(row.width), row.line);
    }

    // Hidden labels drop out; wide characters count two columns each.
    d.sizeLabel.setVisible(false);
    d.speedLabel.setVisible(false);
    d.statusLabel.setCaption(QStringLiteral("\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb"));
    const QString bars = QStringLiteral("  file  25%  total   0%");
    if (::wcwidth(0x65e5) == 2)
        EXPECT_EQ(d.liveLine(static_cast<int>(bars.size()) + 7),
                  QStringLiteral("\u65e5\u672c\u8a9e") + QChar(0x2026) + bars);
    else
        EXPECT_EQ(d.liveLine(static_cast<int>(bars.size()) + 7),
                  QStringLiteral("\u65e5\u672c\u8a9e\u306e\u30d5\u30a1") + QChar(0x2026) + bars);
}

} // namespace
