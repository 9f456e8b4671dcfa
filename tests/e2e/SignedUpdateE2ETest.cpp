// End to end with a signed list: qm-publish --generate-key and --sign write the web root, nginx
// + php-fpm serve it, and qm-update with --public-key takes the list only when its signature,
// expiry, stamp and every file's SHA-256 hold. Each tampering case gets its own copy of the web
// root and its own server.
#include "QtPrinters.h"
#include "UpdateRun.h"
#include "server/ServerTestUtil.h"
#include "support/NginxServer.h"
#include "support/PublishTool.h"
#include "transfer/Signature.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace servertest;
using namespace e2e;

namespace {

constexpr int kUpToDate = 0;
constexpr int kUpdateFailed = 1;
constexpr quint64 kStamp = 0x67a1f3c0;
const QString kStampFile = QStringLiteral("bin/data.dat");

UpdateRun update(const QString& folder, const QString& baseUrl, QStringList more = {}) {
    UpdateRun r;
    QProcess p;
    p.start(QStringLiteral(QM_UPDATE_TOOL),
            QStringList{QStringLiteral("--folder"), folder, QStringLiteral("--base-url"), baseUrl,
                        QStringLiteral("--game-path"), QStringLiteral("bin\\game.sh")} +
                more);
    if (!p.waitForStarted(10000))
        return r;
    // A bound for a hung run, not a speed goal.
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

// The public key qm-publish prints for a new secret key at `file`; empty on failure.
QString generateKey(const QString& file) {
    const auto r = testsupport::runPublish({QStringLiteral("--generate-key"), file});
    if (r.exitCode != 0)
        return {};
    const QStringList lines = r.output.trimmed().split(QLatin1Char('\n'));
    return lines.isEmpty() ? QString() : lines.constLast().trimmed();
}

class SignedUpdateE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        suite_ = std::make_unique<QTemporaryDir>();
        const QString game = path(QStringLiteral("game"));
        if (!write(game, QStringLiteral("bin/game.sh"), "#!/bin/sh\necho started\n") ||
            !write(game, QStringLiteral("data/levels.dat"), QByteArray("level ").repeated(5000)) ||
            !write(game, QStringLiteral("data/other.dat"), "another file\n") ||
            !write(game, QStringLiteral("readme.txt"), "read me\n")) {
            setupError_ = "cannot write the game";
            return;
        }
        key_ = generateKey(path(QStringLiteral("update.key")));
        otherKey_ = generateKey(path(QStringLiteral("other.key")));
        if (key_.isEmpty() || otherKey_.isEmpty()) {
            setupError_ = "qm-publish --generate-key failed";
            return;
        }
        const auto published = testsupport::runPublish(
            {QStringLiteral("--quiet"), QStringLiteral("--stamp"), QString::number(kStamp, 16),
             QStringLiteral("--sign"), path(QStringLiteral("update.key")), game,
             path(QStringLiteral("root/signed"))});
        if (published.exitCode != 0) {
            setupError_ = "qm-publish --sign failed: " + published.errors.toStdString();
            return;
        }
        server_ =
            std::make_unique<testsupport::NginxServer>(path(QStringLiteral("root/signed")), 300);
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

    static QString path(const QString& relative) { return suite_->filePath(relative); }
    static QString base() { return server_->baseUrl(); }
    static QStringList withKey(const QString& key) { return {QStringLiteral("--public-key"), key}; }

    // files.xml signed again with `keyFile` after `edit`, in a copy of the signed site.
    static bool resign(const QString& site, const std::function<void(QByteArray&)>& edit,
                       const QString& keyFile = path(QStringLiteral("update.key"))) {
        const QString dir = path(QStringLiteral("root/") + site);
        QByteArray list = readBytes(dir + QStringLiteral("/files.xml"));
        edit(list);
        const auto signature = signature::sign(readBytes(keyFile), list);
        return signature && writeBytes(dir + QStringLiteral("/files.xml"), list) &&
               writeBytes(dir + QStringLiteral("/files.xml.sig"), *signature);
    }

    QTemporaryDir tmp_;

    static inline std::unique_ptr<QTemporaryDir> suite_;
    static inline std::unique_ptr<testsupport::NginxServer> server_;
    static inline std::string setupError_;
    static inline QString key_;
    static inline QString otherKey_;
};

// One attribute's value in a list's text replaced.
void setAttribute(QByteArray& list, const char* name, const QByteArray& value) {
    const QRegularExpression re(QStringLiteral("%1=\"[^\"]*\"").arg(QLatin1String(name)));
    QString text = QString::fromUtf8(list);
    const auto match = re.match(text);
    ASSERT_TRUE(match.hasMatch()) << name;
    text.replace(match.capturedStart(), match.capturedLength(),
                 QStringLiteral("%1=\"%2\"").arg(QLatin1String(name), QString::fromUtf8(value)));
    list = text.toUtf8();
}

// The first attribute `name` taken out of a list's text.
void removeAttribute(QByteArray& list, const char* name) {
    const qsizetype at = list.indexOf(QByteArray(" ") + name + "=\"");
    ASSERT_GE(at, 0) << name;
    const qsizetype end = list.indexOf('"', list.indexOf('"', at) + 1);
    list.remove(at, end + 1 - at);
}

// The element of `path` in a list's text.
QByteArray entryOf(const QByteArray& list, const QByteArray& path) {
    const qsizetype at = list.indexOf("path=\"" + path + '"');
    const qsizetype start = list.lastIndexOf('<', at);
    return list.mid(start, list.indexOf('>', at) - start + 1);
}

} // namespace

TEST_F(SignedUpdateE2E, SignedListUpdatesAFreshFolderWithTheKeyAndWithoutOne) {
    const QByteArray list = readBytes(path(QStringLiteral("root/signed/files.xml")));
    ASSERT_TRUE(list.contains("expires=\"")) << list.toStdString();
    ASSERT_TRUE(list.contains("sha256=\""));
    for (const QString& name : {QStringLiteral("keyed"), QStringLiteral("keyless")}) {
        SCOPED_TRACE(name.toStdString());
        const QString dir = tmp_.filePath(name);
        const UpdateRun r =
            update(dir, base(), name == QLatin1String("keyed") ? withKey(key_) : QStringList());
        ASSERT_EQ(r.exitCode, kUpToDate) << describe(r);
        EXPECT_TRUE(beforeSummary(r.out).endsWith(QStringLiteral("\nYou may start the game\n")))
            << describe(r);
        QStringList installed = filesBelow(dir);
        installed.removeAll(kStampFile);
        EXPECT_EQ(installed, filesBelow(path(QStringLiteral("game"))));
        for (const QString& file : installed)
            EXPECT_TRUE(readBytes(dir + '/' + file) ==
                        readBytes(path(QStringLiteral("game/") + file)))
                << file.toStdString();
        EXPECT_TRUE(readBytes(dir + '/' + kStampFile) == stampBytes(kStamp));
    }
}

TEST_F(SignedUpdateE2E, TamperedOrStaleListsAndFilesAreRefusedWithNothingKept) {
    const QString signedDir = path(QStringLiteral("root/signed"));
    const auto site = [&](const QString& name) {
        const QString dir = path(QStringLiteral("root/") + name);
        QDir(dir).removeRecursively();
        return copyTree(signedDir, dir);
    };
    const struct {
        const char* name;
        std::function<bool(const QString&)> prepare; // on the copy's name
        quint64 storedStamp;                         // data.dat before the run (0: none)
        const char* boxText;                         // in the updater's standard error
        QStringList kept; // game files that may remain (fetched and right)
    } cases[] = {
        {"one changed byte in files.xml",
         [&](const QString& s) {
             const QString file = path("root/" + s + "/files.xml");
             QByteArray list = readBytes(file);
             const qsizetype at = list.indexOf("readme.txt");
             if (at < 0)
                 return false;
             list[at] = 'R';
             return writeBytes(file, list);
         },
         0,
         "signature is wrong or missing",
         {}},
        {"missing signature",
         [&](const QString& s) { return QFile::remove(path("root/" + s + "/files.xml.sig")); },
         0,
         "signature is wrong or missing",
         {}},
        {"signed by another key",
         [&](const QString& s) {
             return resign(
                 s, [](QByteArray&) {}, path(QStringLiteral("other.key")));
         },
         0,
         "signature is wrong or missing",
         {}},
        {"expired list",
         [&](const QString& s) {
             return resign(s, [](QByteArray& l) {
                 setAttribute(l, "expires",
                              QByteArray::number(QDateTime::currentSecsSinceEpoch() - 60));
             });
         },
         0,
         "expired",
         {}},
        {"no expiry in a signed list",
         [&](const QString& s) {
             return resign(s, [](QByteArray& l) { removeAttribute(l, "expires"); });
         },
         0,
         "no valid expiry",
         {}},
        {"lower stamp than installed",
         [&](const QString&) { return true; },
         kStamp + 1,
         "older than the installed files",
         {}},
        {"entry without SHA-256",
         [&](const QString& s) {
             return resign(s, [](QByteArray& l) {
                 const QByteArray entry = entryOf(l, "readme.txt");
                 QByteArray bare = entry;
                 removeAttribute(bare, "sha256");
                 l.replace(entry, bare);
             });
         },
         0,
         "SHA-256 of \"readme.txt\"",
         {}},
        // The list is genuine; the server hands out another file's bytes.
        {".bz2 swapped for another file",
         [&](const QString& s) {
             const QString dir = path("root/" + s);
             return QFile::remove(dir + "/readme.txt.bz2") &&
                    QFile::copy(dir + "/data/other.dat.bz2", dir + "/readme.txt.bz2");
         },
         0,
         "Hashes mismatch!",
         {"bin/game.sh", "data/levels.dat", "data/other.dat"}},
        // MD5 agrees, SHA-256 does not: only the stronger digest catches it.
        {"SHA-256 differs from the file",
         [&](const QString& s) {
             return resign(s, [](QByteArray& l) {
                 QByteArray entry = entryOf(l, "readme.txt");
                 const QByteArray original = entry;
                 setAttribute(entry, "sha256", QByteArray(64, 'a'));
                 l.replace(original, entry);
             });
         },
         0,
         "Hashes mismatch!",
         {"bin/game.sh", "data/levels.dat", "data/other.dat"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("case%1").arg(++n);
        ASSERT_TRUE(site(name));
        ASSERT_TRUE(c.prepare(name));
        const QString dir = tmp_.filePath(name);
        ASSERT_TRUE(QDir().mkpath(dir));
        if (c.storedStamp != 0) {
            ASSERT_TRUE(write(dir, kStampFile, stampBytes(c.storedStamp)));
        }

        // The server serves its web root's top level only: one server per case.
        testsupport::NginxServer server(path(QStringLiteral("root/") + name), 120);
        ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
        const UpdateRun r = update(dir, server.baseUrl(), withKey(key_));
        EXPECT_EQ(r.exitCode, kUpdateFailed) << describe(r);
        EXPECT_TRUE(r.err.contains(QLatin1String(c.boxText))) << describe(r);
        QStringList left = filesBelow(dir);
        left.removeAll(kStampFile);
        EXPECT_EQ(left, c.kept) << describe(r);
        // data.dat is as it was: absent, or the higher stamp untouched.
        const QString stampPath = dir + '/' + kStampFile;
        EXPECT_TRUE(c.storedStamp == 0 ? !QFileInfo::exists(stampPath)
                                       : readBytes(stampPath) == stampBytes(c.storedStamp));
    }
}

TEST_F(SignedUpdateE2E, BadKeyOnTheCommandLineIsAUsageError) {
    const UpdateRun r = update(tmp_.filePath(QStringLiteral("unused")), base(),
                               withKey(QStringLiteral("not base64 of 32 bytes")));
    EXPECT_EQ(r.exitCode, 2) << describe(r);
    EXPECT_FALSE(QFileInfo::exists(tmp_.filePath(QStringLiteral("unused"))));
}
