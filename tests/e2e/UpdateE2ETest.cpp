// End to end: qm-publish writes a web root, nginx + php-fpm with our download.php serve it on
// 127.0.0.1, and qm-update, run as its own process the way an operator runs it, brings a game
// folder up to date from it.
#include "NginxSite.h"
#include "QtPrinters.h"
#include "StallServer.h"
#include "UpdateRun.h"
#include "server/ServerTestUtil.h"
#include "support/NginxServer.h"
#include "support/PublishTool.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/resource.h>

using namespace servertest;
using namespace e2e;

namespace {

constexpr int kUpToDate = 0;
constexpr int kUpdateFailed = 1;
constexpr int kUsageError = 2;

// The engine's single-request limit: a compressed file above it is fetched by its own GET.
constexpr qint64 kSingleRequestLimit = 9437184;

const QString kGamePath = QStringLiteral("bin\\game.sh");
const QString kStampFile = QStringLiteral("bin/data.dat");
const QString kNewLauncherLine = QStringLiteral(
    "The server offers a new launcher (Quellmarch); the headless updater does not replace "
    "itself.");

// `limitWrites`: the child's files cannot grow past 64 KiB (writes fail as on a full disk).
UpdateRun runUpdate(const QStringList& arguments, bool limitWrites = false) {
    UpdateRun r;
    QProcess p;
    if (limitWrites)
        p.setChildProcessModifier([] {
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = 65536;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, SIG_IGN);
        });
    p.start(QStringLiteral(QM_UPDATE_TOOL), arguments);
    if (!p.waitForStarted(10000))
        return r;
    // A bound for a hung run, not a speed goal: the test fails instead of waiting for ever.
    if (!p.waitForFinished(90000)) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    if (p.exitStatus() == QProcess::NormalExit)
        r.exitCode = p.exitCode();
    return r;
}

UpdateRun update(const QString& folder, const QString& baseUrl, QStringList more = {},
                 bool limitWrites = false) {
    return runUpdate(QStringList{QStringLiteral("--folder"), folder, QStringLiteral("--base-url"),
                                 baseUrl, QStringLiteral("--game-path"), kGamePath} +
                         more,
                     limitWrites);
}

QByteArray randomBytes(qsizetype size) {
    QList<quint32> words(size / 4 + 1);
    QRandomGenerator::global()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.constData()), size);
}

// What a real client folder holds: nested folders, spaces, non-ASCII names, an empty file, a
// file too large for a batch, many small files.
bool writeMixedGame(const QString& dir) {
    bool ok =
        write(dir, QStringLiteral("bin/game.sh"), "#!/bin/sh\necho started\n") &&
        write(dir, QStringLiteral("bin/engine.so"), randomBytes(20000)) &&
        write(dir, QStringLiteral("data/levels/forest/deep/cave.lvl"),
              QByteArray("cave ").repeated(3000)) &&
        write(dir, QStringLiteral("sounds/ambient loop.raw"), randomBytes(40000)) &&
        write(dir, QStringLiteral("My Saves/slot 1.sav"), "slot one\n") &&
        write(dir, QStringLiteral("maps/\u00d6dland.map"), "heath\n") &&
        write(dir,
              QStringLiteral("\u0442\u0435\u043a\u0441\u0442/\u043f\u0440\u0438"
                             "\u0432\u0435\u0442.txt"),
              "privet\n") &&
        write(dir, QStringLiteral("\u65e5\u672c/\u30c7\u30fc\u30bf.bin"), randomBytes(3000)) &&
        write(dir, QStringLiteral("config/empty.cfg"), QByteArray()) &&
        // Random bytes do not compress: the .bz2 stays above the single-request limit.
        write(dir, QStringLiteral("paks/big data.pak"), randomBytes(9600000)) &&
        // A second one: its answer is decoded while the first batch arrives.
        write(dir, QStringLiteral("paks/more data.pak"), randomBytes(9500000));
    for (int i = 0; ok && i < 300; ++i)
        ok = write(dir, QStringLiteral("many/file %1.txt").arg(i, 3, 10, QLatin1Char('0')),
                   QByteArray("small file ") + QByteArray::number(i) + '\n');
    return ok;
}

// The files of `folder` apart from data.dat and the launcher, byte for byte those of `game`.
void expectSameFiles(const QString& game, const QString& folder) {
    QStringList installed = filesBelow(folder);
    installed.removeAll(kStampFile);
    installed.removeAll(QStringLiteral("Quellmarch"));
    ASSERT_EQ(installed, filesBelow(game));
    for (const QString& path : installed) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(readBytes(folder + QLatin1Char('/') + path) ==
                    readBytes(game + QLatin1Char('/') + path));
    }
}

const QDateTime kLongAgo(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);

// Dates every file long ago, so that any rewrite shows.
void ageFiles(const QString& folder) {
    for (const QString& path : filesBelow(folder)) {
        QFile file(folder + QLatin1Char('/') + path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite) &&
                    file.setFileTime(kLongAgo, QFileDevice::FileModificationTime))
            << path.toStdString();
    }
}

QStringList rewrittenFiles(const QString& folder) {
    QStringList out;
    for (const QString& path : filesBelow(folder)) {
        if (QFileInfo(folder + QLatin1Char('/') + path).lastModified() != kLongAgo)
            out << path;
    }
    return out;
}

// What qm-update prints for a file that arrived, by its manifest path.
QString fetchedLine(const QString& path, qint64 bytes) {
    return QStringLiteral("Fetched %1 (%2 %3)")
        .arg(path)
        .arg(bytes)
        .arg(bytes == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"));
}

// The run's lines for the files that arrived, in order.
QStringList fetchedLines(const UpdateRun& r) {
    return r.out.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^Fetched ")));
}

// The lines qm-update prints for these files of `game` (manifest paths), sorted.
QStringList expectedLines(const QString& game, const QStringList& paths) {
    QStringList lines;
    for (const QString& path : paths)
        lines << fetchedLine(
            path, QFileInfo(game + QLatin1Char('/') + QString(path).replace(QLatin1Char('\\'), '/'))
                      .size());
    lines.sort();
    return lines;
}

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

qint64 bytesBelow(const QString& dir) {
    qint64 bytes = 0;
    for (const QString& path : filesBelow(dir))
        bytes += QFileInfo(dir + QLatin1Char('/') + path).size();
    return bytes;
}

// One published game and its server for the whole suite; the big file makes them worth
// sharing. Tests work on copies of one installed folder.
class UpdateE2E : public ::testing::Test {
protected:
    static constexpr quint64 kStamp = 0x67a1f3c0;

    static void SetUpTestSuite() {
        suite_ = std::make_unique<QTemporaryDir>();
        const QString launcher = suite_->filePath(QStringLiteral("Quellmarch"));
        if (!writeMixedGame(game()) ||
            !writeBytes(launcher, testsupport::configuredLauncher(
                                      QByteArray("launcher build 7\n").repeated(400)))) {
            setupError_ = "cannot write the game";
            return;
        }
        const auto published = testsupport::runPublish(
            {QStringLiteral("--stamp"), QString::number(kStamp, 16), QStringLiteral("--critical"),
             QStringLiteral("bin/*"), QStringLiteral("--self"), launcher, game(), web()});
        if (published.exitCode != 0) {
            setupError_ = "qm-publish failed: " + published.errors.toStdString();
            return;
        }
        server_ = std::make_unique<testsupport::NginxServer>(web(), 300);
        if (!server_->isRunning())
            setupError_ = "nginx + php-fpm did not start: " + server_->errorText().toStdString();
    }
    static void TearDownTestSuite() {
        server_.reset();
        suite_.reset();
    }
    void SetUp() override {
        ASSERT_EQ(setupError_, std::string());
        ASSERT_TRUE(tmp_.isValid());
    }

    static QString game() { return suite_->filePath(QStringLiteral("game")); }
    static QString web() { return suite_->filePath(QStringLiteral("web")); }
    static QString base() { return server_->baseUrl(); }
    QString folder(const QString& name) const { return tmp_.filePath(name); }

    // A copy of a folder installed from the suite's server (installed once, on first use).
    QString installedCopy(const QString& name) {
        const QString reference = suite_->filePath(QStringLiteral("installed"));
        if (!QFileInfo::exists(reference)) {
            const UpdateRun r = update(reference, base());
            if (r.exitCode != kUpToDate) {
                ADD_FAILURE() << describe(r);
                QDir(reference).removeRecursively();
                return {};
            }
        }
        const QString copy = folder(name);
        return copyTree(reference, copy) ? copy : QString();
    }

    QTemporaryDir tmp_;

    static inline std::unique_ptr<QTemporaryDir> suite_;
    static inline std::unique_ptr<testsupport::NginxServer> server_;
    static inline std::string setupError_;
};

TEST_F(UpdateE2E, FirstInstallThenSecondStartIsUpToDateWithoutRewritingAnything) {
    // The manifest holds what the test is about: a file that needs its own GET.
    const ParsedManifest manifest = parseManifest(readBytes(web() + QStringLiteral("/files.xml")));
    ASSERT_TRUE(manifest.ok);
    qint64 largest = 0;
    for (const Element& e : manifest.elements)
        largest = std::max(largest, QByteArray::fromStdString(e.size).toLongLong());
    EXPECT_GT(largest, kSingleRequestLimit);

    const QString dir = folder(QStringLiteral("fresh game")); // created by the updater
    const UpdateRun first = update(dir, base());
    ASSERT_EQ(first.exitCode, kUpToDate) << describe(first);
    EXPECT_TRUE(first.out.startsWith(QStringLiteral("Downloading updates list\n")))
        << describe(first);
    EXPECT_TRUE(first.out.contains(QStringLiteral("\nChecking files\n")));
    EXPECT_TRUE(beforeSummary(first.out).endsWith(QStringLiteral("\nYou may start the game\n")))
        << describe(first);
    // A line for every file, in the order they were fetched: the list's, with the critical
    // entries swapped to the front (the check's order), then the files above the single-request
    // limit (their own GETs come first).
    std::vector<Element> files;
    for (const Element& e : manifest.elements)
        if (e.name != "self")
            files.push_back(e);
    const auto toFront = [&files](const auto& takes) {
        size_t front = 0;
        for (size_t j = 0; j < files.size(); ++j)
            if (takes(files[j]))
                std::swap(files[front++], files[j]);
    };
    toFront([](const Element& e) { return e.name == "critical"; });
    toFront([](const Element& e) {
        return QByteArray::fromStdString(e.size).toLongLong() > kSingleRequestLimit;
    });
    QStringList expected;
    for (const Element& e : files)
        expected << expectedLines(game(), {QString::fromStdString(e.path)});
    EXPECT_EQ(fetchedLines(first), expected);
    EXPECT_TRUE(first.out.contains(QStringLiteral("\nSummary: %1 files fetched, %2 bytes in ")
                                       .arg(files.size())
                                       .arg(bytesBelow(game()))))
        << describe(first);
    EXPECT_TRUE(first.out.contains(kNewLauncherLine + QLatin1Char('\n')));
    // Output into a pipe is plain lines: no live progress line, no escape sequences.
    EXPECT_FALSE(first.out.contains(QLatin1Char('\r')) || first.out.contains(QChar(0x1b)));
    EXPECT_EQ(first.err, QString());
    expectSameFiles(game(), dir);
    EXPECT_TRUE(readBytes(dir + QLatin1Char('/') + kStampFile) == stampBytes(kStamp));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/Quellmarch")));

    // Second start. The folder now holds the launcher the server offers: nothing to say.
    ASSERT_TRUE(QFile::copy(suite_->filePath(QStringLiteral("Quellmarch")),
                            dir + QStringLiteral("/Quellmarch")));
    ageFiles(dir);
    const UpdateRun second = update(dir, base());
    ASSERT_EQ(second.exitCode, kUpToDate) << describe(second);
    EXPECT_EQ(beforeSummary(second.out), QStringLiteral("Downloading updates list\nChecking files\n"
                                                        "All files are up to date\n"));
    EXPECT_TRUE(second.out.contains(QStringLiteral("\nSummary: 0 files fetched, 0 bytes in ")));
    EXPECT_EQ(second.err, QString());
    EXPECT_EQ(rewrittenFiles(dir), QStringList());
}

// Every line of a --json run as an object; the test fails on a line that is not one.
QList<QJsonObject> jsonLines(const UpdateRun& r) {
    QList<QJsonObject> objects;
    for (const QString& line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
        EXPECT_TRUE(doc.isObject()) << line.toStdString();
        objects.append(doc.object());
    }
    return objects;
}

QStringList typesOf(const QList<QJsonObject>& objects) {
    QStringList types;
    for (const QJsonObject& o : objects)
        types.append(o.value(QStringLiteral("type")).toString());
    return types;
}

TEST_F(UpdateE2E, JsonAndQuietRunsSayOnlyWhatTheyPromise) {
    const QString dir = folder(QStringLiteral("json"));
    const UpdateRun first = update(dir, base(), {QStringLiteral("--json")});
    ASSERT_EQ(first.exitCode, kUpToDate) << describe(first);
    EXPECT_EQ(first.err, QString());
    QList<QJsonObject> objects = jsonLines(first);
    ASSERT_FALSE(objects.isEmpty()) << describe(first);
    const QStringList types = typesOf(objects);
    EXPECT_TRUE(types.contains(QStringLiteral("status")));
    EXPECT_TRUE(types.contains(QStringLiteral("progress")));
    EXPECT_EQ(types.count(QStringLiteral("summary")), 1);
    EXPECT_EQ(objects.last().value(QStringLiteral("type")).toString(), QStringLiteral("summary"));
    EXPECT_EQ(objects.last().value(QStringLiteral("result")).toString(), QStringLiteral("updated"));
    EXPECT_EQ(objects.last().value(QStringLiteral("exit")).toInt(-1), kUpToDate);
    // One object per file; the summary counts them.
    QStringList paths;
    qint64 bytes = 0;
    for (const QJsonObject& o : objects) {
        if (o.value(QStringLiteral("type")).toString() != QLatin1String("file"))
            continue;
        paths << o.value(QStringLiteral("path")).toString().replace(QLatin1Char('\\'), '/');
        bytes += o.value(QStringLiteral("bytes")).toInteger(-1);
    }
    EXPECT_EQ(sorted(paths), filesBelow(game()));
    EXPECT_EQ(bytes, bytesBelow(game()));
    EXPECT_EQ(objects.last().value(QStringLiteral("files")).toInteger(-1), paths.size());
    EXPECT_EQ(objects.last().value(QStringLiteral("bytes")).toInteger(-1), bytes);
    EXPECT_GT(objects.last().value(QStringLiteral("bytesPerSecond")).toDouble(), 0.0);
    expectSameFiles(game(), dir);

    ageFiles(dir);
    const UpdateRun second = update(dir, base(), {QStringLiteral("--json")});
    ASSERT_EQ(second.exitCode, kUpToDate) << describe(second);
    objects = jsonLines(second);
    ASSERT_FALSE(objects.isEmpty()) << describe(second);
    EXPECT_EQ(objects.last().value(QStringLiteral("result")).toString(),
              QStringLiteral("up-to-date"));
    EXPECT_EQ(objects.last().value(QStringLiteral("files")).toInteger(-1), 0);
    EXPECT_FALSE(typesOf(objects).contains(QStringLiteral("file")));

    const QString quietDir = folder(QStringLiteral("quiet"));
    const UpdateRun quiet = update(quietDir, base(), {QStringLiteral("--quiet")});
    ASSERT_EQ(quiet.exitCode, kUpToDate) << describe(quiet);
    EXPECT_EQ(quiet.out, QString());
    EXPECT_EQ(quiet.err, QString());
    expectSameFiles(game(), quietDir);
}

TEST(UpdateE2EQuietJson, AFailureKeepsItsBoxAndCauseInBothForms) {
    QTemporaryDir tmp;
    const uint16_t port = e2e::ClosedPort();
    ASSERT_NE(port, 0);
    const QString baseUrl = QStringLiteral("http://127.0.0.1:%1/").arg(port);

    const UpdateRun quiet =
        update(tmp.filePath(QStringLiteral("q")), baseUrl, {QStringLiteral("--quiet")});
    EXPECT_EQ(quiet.exitCode, kUpdateFailed) << describe(quiet);
    EXPECT_EQ(quiet.out, QString());
    EXPECT_TRUE(quiet.err.contains(QRegularExpression(
        QStringLiteral("^\\[error\\] Unable to download\\.\\.\\.\n  cause: http://127\\.0\\.0\\.1:"
                       "[0-9]+/files\\.xml: [^\n]+\nqm-update: the update failed\n$"))))
        << describe(quiet);

    const UpdateRun json =
        update(tmp.filePath(QStringLiteral("j")), baseUrl, {QStringLiteral("--json")});
    EXPECT_EQ(json.exitCode, kUpdateFailed) << describe(json);
    EXPECT_EQ(json.err, QString());
    const QList<QJsonObject> objects = jsonLines(json);
    const QStringList types = typesOf(objects);
    const qsizetype box = types.indexOf(QStringLiteral("box"));
    ASSERT_GE(box, 0) << describe(json);
    EXPECT_EQ(objects[box].value(QStringLiteral("caption")).toString(),
              QStringLiteral("Unable to download..."));
    // The cause comes after its box; the failed status may stand between them.
    const qsizetype cause = types.indexOf(QStringLiteral("cause"));
    ASSERT_GT(cause, box) << describe(json);
    EXPECT_TRUE(objects[cause]
                    .value(QStringLiteral("text"))
                    .toString()
                    .contains(QStringLiteral("/files.xml: ")))
        << describe(json);
    EXPECT_EQ(types.last(), QStringLiteral("summary"));
    EXPECT_EQ(objects.last().value(QStringLiteral("exit")).toInt(-1), kUpdateFailed);
    EXPECT_EQ(objects.last().value(QStringLiteral("result")).toString(), QStringLiteral("failed"));

    // A folder that cannot be made fails before the run and still ends the JSON with a summary.
    ASSERT_TRUE(write(tmp.path(), QStringLiteral("file"), "x"));
    const UpdateRun early =
        update(tmp.filePath(QStringLiteral("file/game")), baseUrl, {QStringLiteral("--json")});
    EXPECT_EQ(early.exitCode, kUpdateFailed) << describe(early);
    const QList<QJsonObject> earlyObjects = jsonLines(early);
    ASSERT_EQ(earlyObjects.size(), 1) << describe(early);
    EXPECT_EQ(earlyObjects[0].value(QStringLiteral("type")).toString(), QStringLiteral("summary"));
    EXPECT_EQ(earlyObjects[0].value(QStringLiteral("exit")).toInt(-1), kUpdateFailed);
}

TEST_F(UpdateE2E, QuickCheckRepairsCriticalAndMissingFilesFullCheckRepairsTheRest) {
    const QString dir = installedCopy(QStringLiteral("damaged"));
    ASSERT_FALSE(dir.isEmpty());
    const auto at = [&](const QString& path) { return dir + QLatin1Char('/') + path; };
    const auto damage = [&](const QString& path) {
        // Same size, other bytes: only hashing can tell.
        QByteArray bytes = readBytes(at(path));
        for (qsizetype i = 0; i < bytes.size(); i += 97)
            bytes[i] = static_cast<char>(~bytes[i]);
        ASSERT_TRUE(writeBytes(at(path), bytes));
    };
    damage(QStringLiteral("bin/engine.so"));           // critical
    damage(QStringLiteral("sounds/ambient loop.raw")); // ordinary
    damage(QStringLiteral("paks/big data.pak"));       // ordinary, fetched by GET
    ASSERT_TRUE(writeBytes(at(QStringLiteral("config/empty.cfg")), "not empty"));
    ASSERT_TRUE(QFile::remove(at(QStringLiteral("\u65e5\u672c/\u30c7\u30fc\u30bf.bin"))));
    ASSERT_TRUE(write(dir, QStringLiteral("backup/old save.sav"), "old"));
    ageFiles(dir);

    const UpdateRun quick = update(dir, base());
    ASSERT_EQ(quick.exitCode, kUpToDate) << describe(quick);
    EXPECT_TRUE(beforeSummary(quick.out).endsWith(QStringLiteral("\nYou may start the game\n")))
        << describe(quick);
    EXPECT_EQ(sorted(fetchedLines(quick)),
              expectedLines(game(), {QStringLiteral("bin\\engine.so"),
                                     QStringLiteral("\u65e5\u672c\\\u30c7\u30fc\u30bf.bin")}));
    // The critical file was hashed and fetched again, the missing one fetched; the rest only
    // had to exist.
    EXPECT_EQ(readBytes(at(QStringLiteral("bin/engine.so"))),
              readBytes(game() + QStringLiteral("/bin/engine.so")));
    EXPECT_EQ(readBytes(at(QStringLiteral("\u65e5\u672c/\u30c7\u30fc\u30bf.bin"))),
              readBytes(game() + QStringLiteral("/\u65e5\u672c/\u30c7\u30fc\u30bf.bin")));
    QStringList fixed = rewrittenFiles(dir);
    fixed.sort();
    EXPECT_EQ(fixed, (QStringList{QStringLiteral("bin/engine.so"),
                                  QStringLiteral("\u65e5\u672c/\u30c7\u30fc\u30bf.bin")}));
    EXPECT_TRUE(QFileInfo::exists(at(QStringLiteral("backup/old save.sav"))));

    const UpdateRun full =
        update(dir, base(), {QStringLiteral("--full-check"), QStringLiteral("--backup")});
    ASSERT_EQ(full.exitCode, kUpToDate) << describe(full);
    EXPECT_TRUE(beforeSummary(full.out).endsWith(QStringLiteral("\nYou may start the game\n")))
        << describe(full);
    EXPECT_EQ(sorted(fetchedLines(full)),
              expectedLines(game(), {QStringLiteral("sounds\\ambient loop.raw"),
                                     QStringLiteral("paks\\big data.pak"),
                                     QStringLiteral("config\\empty.cfg")}));
    expectSameFiles(game(), dir);
    // A full check with the same manifest leaves data.dat alone and empties the backup folder.
    EXPECT_EQ(QFileInfo(at(kStampFile)).lastModified(), kLongAgo);
    EXPECT_TRUE(readBytes(at(kStampFile)) == stampBytes(kStamp));
    EXPECT_TRUE(QFileInfo(at(QStringLiteral("backup"))).isDir());
    EXPECT_EQ(QDir(at(QStringLiteral("backup"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList());
}

TEST(UpdateE2ERepublish, ChangedAddedAndRemovedFilesReachAnInstalledFolder) {
    QTemporaryDir tmp;
    const QString game = tmp.filePath(QStringLiteral("game"));
    const QString web = tmp.filePath(QStringLiteral("web"));
    const QString dir = tmp.filePath(QStringLiteral("player"));
    ASSERT_TRUE(write(game, QStringLiteral("bin/game.sh"), "#!/bin/sh\n") &&
                write(game, QStringLiteral("data/levels.txt"), "level one\n") &&
                write(game, QStringLiteral("data/items.txt"), "sword\n") &&
                write(game, QStringLiteral("old intro.txt"), "to be dropped\n"));
    auto published =
        testsupport::runPublish({QStringLiteral("--stamp"), QStringLiteral("100"), game, web});
    ASSERT_EQ(published.exitCode, 0) << published.errors.toStdString();
    testsupport::NginxServer server(web, 120);
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    const UpdateRun install = update(dir, server.baseUrl());
    ASSERT_EQ(install.exitCode, kUpToDate) << describe(install);
    ASSERT_TRUE(readBytes(dir + QLatin1Char('/') + kStampFile) == stampBytes(0x100));
    ageFiles(dir);

    // The operator's next version: one file changed, two added (one in a new folder), one gone.
    ASSERT_TRUE(write(game, QStringLiteral("data/levels.txt"), "level one\nlevel two\n") &&
                write(game, QStringLiteral("data/new zone/zone.txt"), "zone\n") &&
                write(game, QStringLiteral("patch notes.txt"), "notes\n") &&
                QFile::remove(game + QStringLiteral("/old intro.txt")));
    published =
        testsupport::runPublish({QStringLiteral("--stamp"), QStringLiteral("200"), game, web});
    ASSERT_EQ(published.exitCode, 0) << published.errors.toStdString();

    const UpdateRun next = update(dir, server.baseUrl());
    ASSERT_EQ(next.exitCode, kUpToDate) << describe(next);
    EXPECT_TRUE(beforeSummary(next.out).endsWith(QStringLiteral("\nYou may start the game\n")))
        << describe(next);
    EXPECT_EQ(sorted(fetchedLines(next)),
              expectedLines(game, {QStringLiteral("data\\levels.txt"),
                                   QStringLiteral("data\\new zone\\zone.txt"),
                                   QStringLiteral("patch notes.txt")}));
    for (const char* path : {"data/levels.txt", "data/new zone/zone.txt", "patch notes.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(readBytes(dir + QLatin1Char('/') + QLatin1String(path)),
                  readBytes(game + QLatin1Char('/') + QLatin1String(path)));
    }
    EXPECT_TRUE(readBytes(dir + QLatin1Char('/') + kStampFile) == stampBytes(0x200));
    // The full check that the newer stamp asked for replaced only what differed; a file the
    // server no longer lists is the player's and stays.
    QStringList rewritten = rewrittenFiles(dir);
    rewritten.sort();
    EXPECT_EQ(rewritten, (QStringList{kStampFile, QStringLiteral("data/levels.txt"),
                                      QStringLiteral("data/new zone/zone.txt"),
                                      QStringLiteral("patch notes.txt")}));
    EXPECT_TRUE(readBytes(dir + QStringLiteral("/old intro.txt")) == "to be dropped\n");
}

// Runs that cannot bring the folder up to date: exit status 1, the launcher's box as a line
// followed by its cause, the failure status, and no data.dat.
enum class Fault {
    ConnectionRefused,
    UnknownHost,
    UntrustedCertificate,
    ListNotFound,
    ListMoved,
    PhpWithoutBz2,
    MissingOnServer,
    CorruptLargeFile,
    StallBeforeManifest,
    StallInDownload,
    DiskFull
};
struct FailureCase {
    const char* name;
    Fault fault;
    const char* boxLine;
    const char* cause; // pattern for the line after the box
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateE2EFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(UpdateE2EFailure, ExitsNonZeroWithTheUnableToDownloadLine) {
    const FailureCase& c = GetParam();
    QTemporaryDir tmp;
    const QString game = tmp.filePath(QStringLiteral("game"));
    const QString web = tmp.filePath(QStringLiteral("web"));
    const QString dir = tmp.filePath(QStringLiteral("player"));
    std::unique_ptr<testsupport::NginxServer> nginx;
    std::unique_ptr<e2e::StallServer> stall;
    std::unique_ptr<e2e::NginxSite> site;
    QString baseUrl;
    QStringList options;
    switch (c.fault) {
    case Fault::ConnectionRefused: {
        const uint16_t port = e2e::ClosedPort();
        ASSERT_NE(port, 0);
        baseUrl = QStringLiteral("http://127.0.0.1:%1/").arg(port);
        break;
    }
    case Fault::UnknownHost:
        baseUrl = QStringLiteral("http://quellmarch-test.invalid/");
        break;
    case Fault::UntrustedCertificate: {
        // A certificate for the right address that only vouches for itself, made here.
        const QString certificate = tmp.filePath(QStringLiteral("cert.pem"));
        const QString key = tmp.filePath(QStringLiteral("key.pem"));
        const QString certError = servertest::makeSelfSignedCertificate(
            QStringLiteral("127.0.0.1"), QStringLiteral("IP:127.0.0.1"), certificate, key);
        ASSERT_TRUE(certError.isEmpty()) << certError.toStdString();
        // The handshake fails before any answer.
        site = std::make_unique<e2e::NginxSite>(QStringLiteral("location / { return 404; }"),
                                                e2e::NginxSite::Tls{certificate, key});
        ASSERT_TRUE(site->isRunning()) << site->errorText().toStdString();
        baseUrl = site->baseUrl();
        break;
    }
    case Fault::ListMoved:
        // The plain-HTTP site sends everything to HTTPS, as many sites are set up.
        site = std::make_unique<e2e::NginxSite>(
            QStringLiteral("location / { return 301 https://$host$request_uri; }"));
        ASSERT_TRUE(site->isRunning()) << site->errorText().toStdString();
        baseUrl = site->baseUrl();
        break;
    case Fault::PhpWithoutBz2: {
        ASSERT_TRUE(write(game, QStringLiteral("a.txt"), "a\n") &&
                    write(game, QStringLiteral("b.txt"), "b\n"));
        const auto published = testsupport::runPublish({game, web});
        ASSERT_EQ(published.exitCode, 0) << published.errors.toStdString();
        // php-fpm without any ini file: only the extensions built into PHP, bz2 not among them.
        const QString fpm = tmp.filePath(QStringLiteral("php-fpm-without-ini"));
        ASSERT_TRUE(write(tmp.path(), QStringLiteral("php-fpm-without-ini"),
                          "#!/bin/sh\nfor fpm in $(command -v php-fpm) /usr/sbin/php-fpm*; do\n"
                          "    [ -x \"$fpm\" ] && exec \"$fpm\" -n \"$@\"\ndone\nexit 1\n"));
        ASSERT_TRUE(QFile::setPermissions(fpm, QFile::ReadOwner | QFile::ExeOwner));
        nginx = std::make_unique<testsupport::NginxServer>(web, 120, fpm);
        ASSERT_TRUE(nginx->isRunning()) << nginx->errorText().toStdString();
        baseUrl = nginx->baseUrl();
        break;
    }
    case Fault::ListNotFound:
        // A web root without files.xml: an error page is read as the list.
        ASSERT_TRUE(QDir().mkpath(web));
        nginx = std::make_unique<testsupport::NginxServer>(web, 120);
        ASSERT_TRUE(nginx->isRunning()) << nginx->errorText().toStdString();
        baseUrl = nginx->baseUrl();
        break;
    case Fault::DiskFull: {
        // Above the write limit the child gets below: the second 64 KiB block fails.
        QByteArray big;
        for (int i = 0; i < 40000; ++i)
            big += QByteArray::number(i * 7919 % 100003) + ' ';
        ASSERT_TRUE(write(game, QStringLiteral("big.txt"), big));
        const auto published = testsupport::runPublish({game, web});
        ASSERT_EQ(published.exitCode, 0) << published.errors.toStdString();
        nginx = std::make_unique<testsupport::NginxServer>(web, 120);
        ASSERT_TRUE(nginx->isRunning()) << nginx->errorText().toStdString();
        baseUrl = nginx->baseUrl();
        break;
    }
    case Fault::MissingOnServer: {
        ASSERT_TRUE(write(game, QStringLiteral("a.txt"), "a\n") &&
                    write(game, QStringLiteral("missing.txt"), "m\n") &&
                    write(game, QStringLiteral("z.txt"), "z\n"));
        const auto published = testsupport::runPublish({game, web});
        ASSERT_EQ(published.exitCode, 0) << published.errors.toStdString();
        ASSERT_TRUE(QFile::remove(web + QStringLiteral("/missing.txt.bz2")));
        nginx = std::make_unique<testsupport::NginxServer>(web, 120);
        ASSERT_TRUE(nginx->isRunning()) << nginx->errorText().toStdString();
        baseUrl = nginx->baseUrl();
        break;
    }
    case Fault::CorruptLargeFile: {
        // Two files with their own requests: the second one's answer is decoded while the
        // batch after it arrives, and only then found corrupt (same size on the server).
        ASSERT_TRUE(write(game, QStringLiteral("paks/a.pak"), randomBytes(9500000)) &&
                    write(game, QStringLiteral("paks/b.pak"), randomBytes(9500000)) &&
                    write(game, QStringLiteral("z.txt"), "z\n"));
        const auto published = testsupport::runPublish({game, web});
        ASSERT_EQ(published.exitCode, 0) << published.errors.toStdString();
        QFile stream(web + QStringLiteral("/paks/b.pak.bz2"));
        ASSERT_TRUE(stream.open(QIODevice::ReadWrite));
        ASSERT_GT(stream.size(), kSingleRequestLimit);
        ASSERT_TRUE(stream.seek(stream.size() * 9 / 10));
        const char flipped = static_cast<char>(stream.peek(1).at(0) ^ 0x55);
        ASSERT_EQ(stream.write(&flipped, 1), 1);
        stream.close();
        nginx = std::make_unique<testsupport::NginxServer>(web, 120);
        ASSERT_TRUE(nginx->isRunning()) << nginx->errorText().toStdString();
        baseUrl = nginx->baseUrl();
        break;
    }
    case Fault::StallBeforeManifest:
    case Fault::StallInDownload: {
        const QByteArray manifest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n"
                                    "<stamp timestamp=\"10\"/>\n"
                                    "<file path=\"a.txt\" hash=\"" +
                                    md5Hex("a\n") + "\" size=\"40\"/>\n</files>\n";
        stall = std::make_unique<e2e::StallServer>(c.fault == Fault::StallBeforeManifest
                                                       ? e2e::StallServer::Mode::AtOnce
                                                       : e2e::StallServer::Mode::AfterManifest,
                                                   manifest);
        ASSERT_NE(stall->port(), 0);
        baseUrl = stall->baseUrl();
        options = {QStringLiteral("--stall-timeout"), QStringLiteral("1")};
        break;
    }
    }

    const UpdateRun r = update(dir, baseUrl, options, c.fault == Fault::DiskFull);
    EXPECT_EQ(r.exitCode, kUpdateFailed) << describe(r);
    EXPECT_TRUE(r.err.contains(QLatin1String(c.boxLine) + QLatin1Char('\n'))) << describe(r);
    // The cause follows the box of the failure it explains.
    EXPECT_TRUE(r.err.contains(QRegularExpression(QStringLiteral("\\[error\\] [^\n]*\n  cause: ") +
                                                  QLatin1String(c.cause) + QStringLiteral("\n"))))
        << describe(r);
    EXPECT_TRUE(r.err.endsWith(QStringLiteral("qm-update: the update failed\n")));
    // A run-time error box (an error page read as the list) leaves the status as it was.
    if (c.fault != Fault::ListNotFound && c.fault != Fault::ListMoved) {
        EXPECT_TRUE(beforeSummary(r.out).endsWith(QStringLiteral("\nCould not update files\n")))
            << describe(r);
    }
    EXPECT_FALSE(QFileInfo::exists(dir + QLatin1Char('/') + kStampFile));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UpdateE2EFailure,
    ::testing::Values(
        FailureCase{"ConnectionRefused", Fault::ConnectionRefused, "[error] Unable to download...",
                    "http://127\\.0\\.0\\.1:[0-9]+/files\\.xml: .*(refused|connect).*"},
        FailureCase{"UnknownHost", Fault::UnknownHost, "[error] Unable to download...",
                    "http://quellmarch-test\\.invalid/files\\.xml: .*resolve.*"},
        FailureCase{"UntrustedCertificate", Fault::UntrustedCertificate,
                    "[error] Unable to download...",
                    "https://127\\.0\\.0\\.1:[0-9]+/files\\.xml: .*self-signed certificate.*"},
        FailureCase{
            "ListNotFound", Fault::ListNotFound,
            "[error] qm-update: '0x' is not a valid integer value",
            "the server answered 404 for files\\.xml \\(http://.*/files\\.xml: HTTP 404\\)"},
        FailureCase{"ListMoved", Fault::ListMoved,
                    "[error] qm-update: '0x' is not a valid integer value",
                    "the server answered 301 for files\\.xml; launchers do not follow redirects "
                    "\\(http://.*/files\\.xml: HTTP 301\\)"},
        FailureCase{"PhpWithoutBz2", Fault::PhpWithoutBz2, "[error] Unable to download...: a.txt",
                    "http://.*/download\\.php: HTTP 500: .*PHP's bz2 extension is missing "
                    "\\(install php-bz2\\)"},
        FailureCase{"MissingOnServer", Fault::MissingOnServer,
                    "[error] Unable to download...: missing.txt", "http://.*/download\\.php.*"},
        FailureCase{"CorruptLargeFile", Fault::CorruptLargeFile,
                    "[error] Unable to download...: paks\\b.pak", "http://.*/paks/b\\.pak\\.bz2.*"},
        FailureCase{"StallBeforeManifest", Fault::StallBeforeManifest,
                    "[error] Unable to download...", "http://.*/files\\.xml: .*too slow.*"},
        FailureCase{"StallInDownload", Fault::StallInDownload,
                    "[error] Unable to download...: a.txt", "http://.*: .*too slow.*"},
        FailureCase{"DiskFull", Fault::DiskFull, "[error] Unable to download...: big.txt",
                    "big\\.txt: File too large"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(UpdateE2EUsage, BadInvocationsExitWithTheUsageCodeAndTouchNothing) {
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("never made"));
    const QString base = QStringLiteral("http://127.0.0.1:1/");
    const QStringList rows[] = {
        {},
        {QStringLiteral("-u"), QStringLiteral("no address")},
        {QStringLiteral("-u"), base, QStringLiteral("--stall-timeout"), QStringLiteral("-1")},
        {QStringLiteral("-u"), base, QStringLiteral("--stall-timeout"), QStringLiteral("soon")},
        {QStringLiteral("-u"), base, QStringLiteral("--progress"), QStringLiteral("sometimes")},
        {QStringLiteral("-u"), base, QStringLiteral("--no-such-option")},
        {QStringLiteral("-u"), base, QStringLiteral("stray")},
        {QStringLiteral("-u"), base, QStringLiteral("--quiet"), QStringLiteral("--json")},
    };
    for (const QStringList& row : rows) {
        SCOPED_TRACE(row.join(QLatin1Char(' ')).toStdString());
        const UpdateRun r = runUpdate(QStringList{QStringLiteral("-d"), dir} + row);
        EXPECT_EQ(r.exitCode, kUsageError) << describe(r);
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("qm-update: "))) << describe(r);
        EXPECT_EQ(r.out, QString());
        EXPECT_FALSE(QFileInfo::exists(dir));
    }

    const UpdateRun help = runUpdate({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, kUpToDate);
    for (const char* option :
         {"--folder", "--base-url", "--game-path", "--backup", "--full-check", "--stall-timeout",
          "--progress", "--quiet", "--json", "\"type\":\"summary\"", "Exit status"})
        EXPECT_TRUE(help.out.contains(QLatin1String(option))) << option;
    const UpdateRun version = runUpdate({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, kUpToDate);
    EXPECT_TRUE(version.out.contains(
        QRegularExpression(QStringLiteral("^qm-update [0-9]+\\.[0-9]+\\.[0-9]+\n$"))))
        << describe(version);
}

} // namespace
