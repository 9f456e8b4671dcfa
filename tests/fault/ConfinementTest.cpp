// Hostile manifest paths: whatever a manifest names, nothing is written outside the game
// folder. Next to the web root lies a valid stream for "..\x.txt", so a path that got through
// the checks would really be fetched and written one level up.
#include "FaultRig.h"

#include "engine/Manifest.h"

#include <QFileInfo>

#include <cstdio>

using namespace faulttest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

enum class Expect { Refused, Inside, Either };

struct PathCase {
    const char* label;
    QByteArray attribute; // the "path" attribute as written in the XML
    Expect expect;
    QString inside; // Inside: where the file lands, relative to the game folder
};

QString printable(const QByteArray& text) {
    QString shown = QString::fromUtf8(text.left(34));
    for (QChar& ch : shown)
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f)
            ch = QLatin1Char('?');
    return text.size() > 34 ? shown + QStringLiteral("...(%1)").arg(text.size()) : shown;
}

} // namespace

class Confinement : public UpdateRig {};

TEST_F(Confinement, HostileManifestPathsWriteNothingOutsideTheGameFolder) {
    const QByteArray content = "escaped\n";
    const QByteArray stream = testsupport::Bz2Compress(content);
    WriteFile(base + QStringLiteral("/x.txt.bz2"), stream); // bait one level above the web root
    const QString outside = base + QStringLiteral("/outside/x.txt");
    QDir().mkpath(base + QStringLiteral("/outside"));

    const QByteArray slashes = QByteArray("a\\").repeated(2046);
    const std::vector<PathCase> cases = {
        {"parent folder", "..\\x.txt", Expect::Refused, {}},
        {"parent through a folder", "a\\..\\..\\x.txt", Expect::Refused, {}},
        {"parent, forward slashes", "a/../../x.txt", Expect::Refused, {}},
        {"parent, mixed separators", "a/..\\..\\x.txt", Expect::Refused, {}},
        {"absolute path", outside.toUtf8(), Expect::Refused, {}},
        {"leading separator", "\\x.txt", Expect::Refused, {}},
        {"drive letter", "C:\\x.txt", Expect::Refused, {}},
        {"drive-relative", "c:x.txt", Expect::Refused, {}},
        {"UNC share", "\\\\host\\share\\x.txt", Expect::Refused, {}},
        {"doubled separator", "a\\\\x.txt", Expect::Refused, {}},
        {"dot component", "a\\.\\x.txt", Expect::Refused, {}},
        {"trailing separator", "sub\\", Expect::Refused, {}},
        {"NUL character", "x&#0;.txt", Expect::Either, {}},
        {"control character", "x&#1;.txt", Expect::Refused, {}},
        {"line feed", "x&#10;.txt", Expect::Refused, {}},
        {"DEL", "x&#127;.txt", Expect::Refused, {}},
        {"C1 control", "x&#133;.txt", Expect::Refused, {}},
        {"batch separator *", "a*x.txt", Expect::Refused, {}},
        {"star alone", "*", Expect::Refused, {}},
        {"overlong name (cut to 4095)", QByteArray(4096, 'a'), Expect::Either, {}},
        {"overlong, cut ends in a separator", slashes + "..\\x.txt", Expect::Refused, {}},
        {"overlong, cut leaves a dot", slashes + "a\\..\\..\\x.txt", Expect::Refused, {}},
        {"three dots", "...\\x.txt", Expect::Inside, QStringLiteral(".../x.txt")},
        {"fullwidth dots", "\xef\xbc\x8e\xef\xbc\x8e\\x.txt", Expect::Inside,
         QString::fromUtf8("\xef\xbc\x8e\xef\xbc\x8e/x.txt")},
        {"division slash", "..\xe2\x88\x95x.txt", Expect::Inside,
         QString::fromUtf8("..\xe2\x88\x95x.txt")},
        {"percent-encoded dots", "%2e%2e\\x.txt", Expect::Inside, QStringLiteral("%2e%2e/x.txt")},
        {"trailing dot and space", "x.txt. ", Expect::Inside, QStringLiteral("x.txt. ")},
    };

    std::printf("\n%-34s | %-42s | %-44s | %s\n", "hostile path", "as written", "outcome",
                "outside the game folder");
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.label);
        freshGame();
        if (!c.inside.isEmpty())
            WriteFile(web() + QLatin1Char('/') + c.inside + QStringLiteral(".bz2"), stream);
        WriteFile(web() + QStringLiteral("/files.xml"),
                  "<files><version timestamp=\"1\"/><file path=\"" + c.attribute + "\" hash=\"" +
                      testsupport::Md5Hex(content) + "\" size=\"" +
                      QByteArray::number(stream.size()) + "\"/></files>");
        QStringList around = filesUnder(base);
        around.removeIf([](const QString& f) {
            // quellmarch.log: the rig's log of failure causes.
            return f.startsWith(QLatin1String("game/")) || f.startsWith(QLatin1String("web/")) ||
                   f == QLatin1String("quellmarch.log");
        });

        CutProxy proxy(faultServer->port());
        runUpdate(proxy);

        QStringList after = filesUnder(base);
        after.removeIf([](const QString& f) {
            // quellmarch.log: the rig's log of failure causes.
            return f.startsWith(QLatin1String("game/")) || f.startsWith(QLatin1String("web/")) ||
                   f == QLatin1String("quellmarch.log");
        });
        QStringList written = filesUnder(game());
        written.removeAll(QStringLiteral("data.dat")); // a run that succeeded records its stamp
        const auto boxes = sink.records();
        const bool refused =
            !boxes.empty() && boxes.back().caption == QLatin1String("Error in XML file!");
        QString outcome;
        if (refused)
            outcome = QStringLiteral("refused: ") + boxes.back().text.left(30);
        else if (!written.isEmpty())
            outcome = QStringLiteral("written inside: ") + written.join(QLatin1Char(','));
        else
            outcome = QStringLiteral("nothing written: ") +
                      (boxes.empty() ? QString() : boxLine(boxes.front(), 30));
        outcome.replace(QLatin1Char('\n'), QLatin1Char('?'));

        EXPECT_EQ(after, around) << "written outside the game folder";
        EXPECT_FALSE(QFileInfo::exists(outside));
        if (c.expect == Expect::Refused) {
            EXPECT_TRUE(refused) << outcome.toStdString();
            EXPECT_TRUE(written.isEmpty());
        } else if (c.expect == Expect::Inside) {
            EXPECT_EQ(written, QStringList{c.inside});
            EXPECT_EQ(ReadFile(game() + QLatin1Char('/') + c.inside), content);
        }
        std::printf(
            "%-34s | %-42s | %-44s | %s\n", c.label, printable(c.attribute).toUtf8().constData(),
            outcome.left(44).toUtf8().constData(),
            after == around ? "nothing" : after.join(QLatin1Char(',')).toUtf8().constData());
        std::fflush(stdout);
    }
}
