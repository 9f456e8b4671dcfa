// tallowin as an operator runs it, on a copy of a stand-in launcher that reads its own settings
// through /proc/self/exe just like the launcher.
#include "platform/ResourceBlock.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using platform::ResourceBlock;

namespace {

struct Result {
    int code = -1;
    QString out;
    QString err;
};

Result run(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    Result result;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("did not end normally");
        return result;
    }
    result.code = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

Result tallowin(const QStringList& args) {
    return run(QStringLiteral(QM_TALLOWIN_PATH), args);
}

// The probe's "key=value" lines.
QMap<QString, QString> fields(const QString& out) {
    QMap<QString, QString> map;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        map.insert(line.left(eq), line.mid(eq + 1));
    }
    return map;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A public key as qm-publish --generate-key prints it (RFC 8032's first test key).
constexpr char kKey[] = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

class TallowinCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QFile::copy(QStringLiteral(QM_SETTINGS_PROBE_PATH), launcher()));
        original_ = readAll(launcher());
        ASSERT_FALSE(original_.isEmpty());
    }
    QString launcher() const { return dir_.filePath(QStringLiteral("launcher")); }
    QString copy() const { return dir_.filePath(QStringLiteral("copy")); }
    QStringList minimal() const {
        return {QStringLiteral("--url"), QStringLiteral("https://h/game/"),
                QStringLiteral("--game-path"), QStringLiteral("game")};
    }

    QTemporaryDir dir_;
    QByteArray original_;
};

} // namespace

TEST_F(TallowinCli, WritesACopyThatTheLauncherReadsAndShows) {
    const QString name = QString::fromUtf8("Mein Spiel \xC3\x9F");
    const Result written = tallowin(
        {QStringLiteral("--url"), QStringLiteral("http://127.0.0.1/game/"),
         QStringLiteral("--shortcut"), name, QStringLiteral("--game-path"),
         QStringLiteral("bin/game"), QStringLiteral("--backup-on"), QStringLiteral("--news"),
         QStringLiteral("http://news/"), QStringLiteral("--reserved"), QStringLiteral("R"),
         QStringLiteral("--public-key"), QLatin1String(kKey) + QLatin1Char('\n'), launcher(),
         QStringLiteral("-o"), copy()});
    ASSERT_EQ(written.code, 0) << written.err.toStdString();
    EXPECT_TRUE(written.err.isEmpty()) << written.err.toStdString();

    // The original stays as it was and still has no settings: it ends with exit code 1.
    EXPECT_EQ(readAll(launcher()), original_);
    const Result bare = run(launcher(), {});
    EXPECT_EQ(bare.code, 1);
    EXPECT_TRUE(bare.err.contains(QStringLiteral("No settings. Please use Tallowin.exe")))
        << bare.err.toStdString();

    // The copy keeps the launcher's mode and its other resources.
    EXPECT_TRUE(QFileInfo(copy()).permissions().testFlag(QFileDevice::ExeOwner));
    const std::optional<ResourceBlock> block = ResourceBlock::readFile(copy());
    ASSERT_TRUE(block);
    EXPECT_EQ(
        block->find(ResourceBlock::RcData, QStringLiteral("TRAJANPRO")),
        readAll(testutil::sourceDir() + QStringLiteral("/resources/fonts/Cinzel-Regular.ttf")));

    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("bin")));
    QFile stamp(dir_.filePath(QStringLiteral("bin/data.dat")));
    ASSERT_TRUE(stamp.open(QIODevice::WriteOnly));
    stamp.write(QByteArray("\x2a\x01\0\0\0\0\0\0", 8));
    stamp.close();
    const Result started = run(copy(), {});
    ASSERT_EQ(started.code, 0) << started.err.toStdString();
    const QMap<QString, QString> expected = {
        {QStringLiteral("reserved"), QStringLiteral("R")},
        {QStringLiteral("baseUrl"), QStringLiteral("http://127.0.0.1/game/")},
        {QStringLiteral("shortcutName"), name},
        {QStringLiteral("gamePath"), QStringLiteral("bin/game")},
        {QStringLiteral("skipShortcut"), QStringLiteral("false")},
        {QStringLiteral("backup"), QStringLiteral("true")},
        {QStringLiteral("installStamp"), QStringLiteral("298")},
        {QStringLiteral("newsUrl"), QStringLiteral("http://news/")},
        {QStringLiteral("publicKey"), QLatin1String(kKey)}};
    EXPECT_EQ(fields(started.out), expected) << started.out.toStdString();

    const Result shown = tallowin({QStringLiteral("--show"), copy()});
    ASSERT_EQ(shown.code, 0) << shown.err.toStdString();
    EXPECT_TRUE(shown.err.isEmpty()) << shown.err.toStdString();
    const QStringList lines = shown.out.split(QLatin1Char('\n'));
    for (const QString& line :
         {QStringLiteral("reserved: \"R\""),
          QStringLiteral("base address: \"http://127.0.0.1/game/\""),
          QStringLiteral("shortcut name: \"") + name + QLatin1Char('"'),
          QStringLiteral(
              "shortcut switch: \"0\" (on: the desktop shortcut is written at every start)"),
          QStringLiteral(
              "backup switch: \"1\" (on: the backup folder is emptied before a full check)"),
          QStringLiteral("game path: \"bin/game\""),
          QStringLiteral("news address: \"http://news/\""),
          QStringLiteral("public key: \"") + QLatin1String(kKey) + QLatin1Char('"'),
          QStringLiteral("install stamp: <launcher folder>/bin/data.dat")})
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\nin:\n"
                                          << shown.out.toStdString();
}

TEST_F(TallowinCli, SwitchOptionsWriteWhatTheLauncherReads) {
    const struct {
        QStringList args;
        const char* skipShortcut;
        const char* backup;
    } cases[] = {
        {{QStringLiteral("--shortcut"), QStringLiteral("Game")}, "false", "false"},
        {{}, "true", "false"},
        {{QStringLiteral("--shortcut"), QStringLiteral("Game"), QStringLiteral("--shortcut-off")},
         "true",
         "false"},
        {{QStringLiteral("--shortcut"), QStringLiteral("Game"), QStringLiteral("--shortcut-on")},
         "false",
         "false"},
        {{QStringLiteral("--backup-on")}, "true", "true"},
        {{QStringLiteral("--backup-off"), QStringLiteral("--shortcut-on")}, "false", "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const Result written =
            tallowin(minimal() + c.args + QStringList{launcher(), QStringLiteral("-o"), copy()});
        ASSERT_EQ(written.code, 0) << written.err.toStdString();
        const Result started = run(copy(), {});
        ASSERT_EQ(started.code, 0) << started.err.toStdString();
        const QMap<QString, QString> f = fields(started.out);
        EXPECT_EQ(f.value(QStringLiteral("skipShortcut")), QLatin1String(c.skipShortcut));
        EXPECT_EQ(f.value(QStringLiteral("backup")), QLatin1String(c.backup));
    }
}

TEST_F(TallowinCli, RefusesWhatTheLauncherCouldNotUseAndWritesNothing) {
    const QString tooLong(0x10000, QLatin1Char('x'));
    const struct {
        const char* name;
        QStringList args;
        int code;
        const char* message;
    } cases[] = {
        {"address without final slash",
         {QStringLiteral("--url"), QStringLiteral("http://h/game"), QStringLiteral("--game-path"),
          QStringLiteral("g")},
         1,
         "does not end with \"/\""},
        {"empty address",
         {QStringLiteral("--url"), QString(), QStringLiteral("--game-path"), QStringLiteral("g")},
         1,
         "does not end with \"/\""},
        {"text over 65535 units", minimal() + QStringList{QStringLiteral("--news"), tooLong}, 1,
         "65535"},
        {"output under a regular file",
         minimal() + QStringList{QStringLiteral("-o"), launcher() + QStringLiteral("/copy")}, 1,
         "cannot write"},
        {"no output named", minimal(), 2, "-o"},
        {"no game path", {QStringLiteral("--url"), QStringLiteral("http://h/")}, 2, "--game-path"},
        {"shortcut on and off",
         minimal() + QStringList{QStringLiteral("--shortcut-on"), QStringLiteral("--shortcut-off")},
         2, "exclude"},
        {"output is the launcher", minimal() + QStringList{QStringLiteral("-o"), launcher()}, 2,
         "--in-place"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args = c.args;
        args << launcher();
        if (!args.contains(QStringLiteral("-o")) && c.code == 1)
            args << QStringLiteral("-o") << copy();
        const Result result = tallowin(args);
        EXPECT_EQ(result.code, c.code);
        EXPECT_TRUE(result.err.contains(QLatin1String(c.message))) << result.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(copy()));
        EXPECT_EQ(readAll(launcher()), original_);
    }

    // --force writes the address anyway; --show then warns about it.
    const Result forced = tallowin(
        {QStringLiteral("--url"), QStringLiteral("http://h/game"), QStringLiteral("--game-path"),
         QStringLiteral("g"), QStringLiteral("--force"), launcher(), QStringLiteral("-o"), copy()});
    ASSERT_EQ(forced.code, 0) << forced.err.toStdString();
    EXPECT_EQ(fields(run(copy(), {}).out).value(QStringLiteral("baseUrl")),
              QStringLiteral("http://h/game"));
    const Result shown = tallowin({QStringLiteral("--show"), copy()});
    EXPECT_EQ(shown.code, 0);
    EXPECT_TRUE(shown.err.contains(QStringLiteral("warning"))) << shown.err.toStdString();
}

TEST_F(TallowinCli, InPlaceRewritesTheLauncherButNeverADamagedBlock) {
    const Result first =
        tallowin(minimal() + QStringList{launcher(), QStringLiteral("--in-place")});
    ASSERT_EQ(first.code, 0) << first.err.toStdString();
    const Result again = tallowin({QStringLiteral("--url"), QStringLiteral("http://other/"),
                                   QStringLiteral("--game-path"), QStringLiteral("g2"), launcher(),
                                   QStringLiteral("--in-place")});
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    const QMap<QString, QString> f = fields(run(launcher(), {}).out);
    EXPECT_EQ(f.value(QStringLiteral("baseUrl")), QStringLiteral("http://other/"));
    EXPECT_EQ(f.value(QStringLiteral("gamePath")), QStringLiteral("g2"));
    // One block, replaced, not a second one appended.
    EXPECT_EQ(ResourceBlock::stripBlock(readAll(launcher())), ResourceBlock::stripBlock(original_));

    // A flipped bit inside the block: rewriting would lose the other resources, so refuse.
    QByteArray damaged = readAll(launcher());
    damaged[damaged.size() - 50] = static_cast<char>(damaged[damaged.size() - 50] ^ 1);
    QFile file(launcher());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(damaged);
    file.close();
    const Result refused =
        tallowin(minimal() + QStringList{launcher(), QStringLiteral("--in-place")});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("damaged"))) << refused.err.toStdString();
    EXPECT_EQ(readAll(launcher()), damaged);
    EXPECT_EQ(tallowin({QStringLiteral("--show"), launcher()}).code, 1);
}

TEST_F(TallowinCli, RefusesSettingsPlayersCouldNotUseUnlessForced) {
    const struct {
        const char* label;
        const char* option;
        const char* value;
        const char* message;
    } cases[] = {
        {"address without a scheme", "--url", "127.0.0.1:8080/", "not an http:// or https://"},
        {"ftp address", "--url", "ftp://h/game/", "not an http:// or https://"},
        {"address without a host", "--url", "http:///game/", "not an http:// or https://"},
        {"address with a query", "--url", "https://h/get?dir=/", "query"},
        {"news address without a scheme", "--news", "news.example.org/", "news address"},
        {"ftp news address", "--news", "ftp://n/news/", "news address"},
        {"game path climbing out", "--game-path", "../game", "\"..\""},
        {"game path climbing out later", "--game-path", "bin\\..\\..\\game", "\"..\""},
        {"absolute game path", "--game-path", "/usr/games/game", "not relative"},
        {"drive letter", "--game-path", "C:\\game.exe", "not relative"},
        {"game path naming a folder", "--game-path", "bin/", "names a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QStringList args = minimal();
        const qsizetype at = args.indexOf(QLatin1String(c.option));
        if (at >= 0)
            args[at + 1] = QLatin1String(c.value);
        else
            args << QLatin1String(c.option) << QLatin1String(c.value);
        const Result refused =
            tallowin(args + QStringList{launcher(), QStringLiteral("-o"), copy()});
        EXPECT_EQ(refused.code, 1);
        EXPECT_TRUE(refused.err.contains(QLatin1String(c.message))) << refused.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(copy()));

        // --force writes what the resource can hold, and the launcher reads it back.
        const Result forced = tallowin(args + QStringList{QStringLiteral("--force"), launcher(),
                                                          QStringLiteral("-o"), copy()});
        ASSERT_EQ(forced.code, 0) << forced.err.toStdString();
        EXPECT_TRUE(forced.err.contains(QLatin1String(c.message))) << "still named as a warning";
        const QMap<QString, QString> f = fields(run(copy(), {}).out);
        const QString field = QLatin1String(c.option) == QLatin1String("--url")    ? "baseUrl"
                              : QLatin1String(c.option) == QLatin1String("--news") ? "newsUrl"
                                                                                   : "gamePath";
        EXPECT_EQ(f.value(field), QLatin1String(c.value));
        ASSERT_TRUE(QFile::remove(copy()));
    }
    EXPECT_EQ(readAll(launcher()), original_);
}

TEST_F(TallowinCli, PublicKeyIsValidatedEvenWithForce) {
    const QByteArray raw = QByteArray::fromBase64(kKey);
    for (const QString& bad :
         {QStringLiteral("abc"), QString::fromLatin1(raw.left(31).toBase64()),
          QString::fromLatin1((raw + 'x').toBase64()), QString::fromLatin1(raw.toHex()),
          QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding))}) {
        SCOPED_TRACE(bad.toStdString());
        for (const QStringList& extra : {QStringList(), QStringList{QStringLiteral("--force")}}) {
            const Result r = tallowin(minimal() + extra +
                                      QStringList{QStringLiteral("--public-key"), bad, launcher(),
                                                  QStringLiteral("-o"), copy()});
            EXPECT_EQ(r.code, 1);
            EXPECT_TRUE(r.err.contains(QStringLiteral("public key"))) << r.err.toStdString();
            EXPECT_FALSE(QFileInfo::exists(copy()));
        }
    }
}

TEST_F(TallowinCli, WarnsAboutPlainHttpWithoutAKeyOnly) {
    const struct {
        const char* url;
        bool withKey;
        bool warns;
    } cases[] = {
        {"http://h/game/", false, true},
        {"HTTP://h/game/", false, true},
        {"http://h/game/", true, false},
        {"https://h/game/", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + (c.withKey ? " with a key" : ""));
        QStringList args{QStringLiteral("--url"), QLatin1String(c.url),
                         QStringLiteral("--game-path"), QStringLiteral("g")};
        if (c.withKey)
            args << QStringLiteral("--public-key") << QLatin1String(kKey);
        const Result r = tallowin(args + QStringList{launcher(), QStringLiteral("-o"), copy()});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(r.err.contains(QStringLiteral("no public key")), c.warns) << r.err.toStdString();
        EXPECT_EQ(tallowin({QStringLiteral("--show"), copy()})
                      .err.contains(QStringLiteral("no public key")),
                  c.warns);
    }
}

TEST_F(TallowinCli, RefusesAFileThatIsNotALauncherUnlessForced) {
    const QString script = dir_.filePath(QStringLiteral("script"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho hello\n");
    file.close();
    const Result refused = tallowin(minimal() + QStringList{script, QStringLiteral("-o"), copy()});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("not a launcher")))
        << refused.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(copy()));
    const Result shown = tallowin({QStringLiteral("--show"), script});
    EXPECT_EQ(shown.code, 1);
    EXPECT_TRUE(shown.err.contains(QStringLiteral("not a launcher"))) << shown.err.toStdString();

    const Result forced = tallowin(
        minimal() + QStringList{QStringLiteral("--force"), script, QStringLiteral("-o"), copy()});
    ASSERT_EQ(forced.code, 0) << forced.err.toStdString();
    EXPECT_TRUE(forced.err.contains(QStringLiteral("warning"))) << forced.err.toStdString();
    const Result back = tallowin({QStringLiteral("--show"), copy()});
    EXPECT_EQ(back.code, 0) << back.err.toStdString();
    EXPECT_TRUE(back.out.contains(QStringLiteral("base address: \"https://h/game/\"")));
    EXPECT_TRUE(readAll(copy()).startsWith("#!/bin/sh\necho hello\n"));
}

TEST_F(TallowinCli, VersionAndHelpNameTheExitCodes) {
    const Result version = tallowin({QStringLiteral("--version")});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^tallowin \\d+\\.\\d+\\.\\d+\\n$"))
                    .match(version.out)
                    .hasMatch())
        << version.out.toStdString();
    const Result help = tallowin({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    for (const char* text : {"Exit codes", "--public-key", "--force"})
        EXPECT_TRUE(help.out.contains(QLatin1String(text))) << text;
}
