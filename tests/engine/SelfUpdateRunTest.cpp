// The self check and the self-update's refusals and failures inside whole update runs: the real
// engine on its own thread, the fault server as the update server, a temporary game folder as
// the working directory. None of these runs may reach the script (the launcher here would be
// this test executable); the successful self-update runs with a probe executable in
// SelfUpdateEndToEndTest.
#include "EngineFixture.h"
#include "engine/UpdateScript.h"
#include "platform/Process.h"
#include "support/FaultServer.h"
#include "transfer/Signature.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using platform::MsgIcon;
using testsupport::FaultServer;
using testsupport::GameFile;
using testsupport::Md5Hex;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

const QByteArray kCopy = "the launcher's new copy\n";

class SelfUpdateRun : public enginetest::EngineFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(game_.isValid() && web_.isValid());
        ASSERT_TRUE(enterDir(game_.path()));
        server = std::make_unique<FaultServer>(web_.path());
        ASSERT_NE(server->port(), 0);
        ASSERT_FALSE(QFileInfo::exists(script())) << "left over: " << script().toStdString();
    }
    void TearDown() override {
        server.reset();
        EngineFixture::TearDown();
    }

    QString game(const QString& name) const { return game_.filePath(name); }
    QString web(const QString& name) const { return web_.filePath(name); }
    static QString script() { return platform::executableDir() + QLatin1String(kUpdateShName); }

    // files.xml with a "self" element in second place and one game file after it; `served`
    // is what the server holds for the self path.
    void publish(const QString& selfPath, const QByteArray& hash, const QByteArray& served) {
        QByteArray xml = testsupport::Publish(web_.path(), "67a1f3c0", {{"a.txt", "game\n"}});
        const QByteArray packed = testsupport::Bz2Compress(served);
        WriteFile(web(QString(selfPath).replace('\\', '/') + ".bz2"), packed);
        const QByteArray self = "  <self path=\"" + selfPath.toHtmlEscaped().toUtf8() +
                                "\" hash=\"" + hash + "\" size=\"" +
                                QByteArray::number(packed.size()) + "\"/>\n";
        xml.insert(xml.indexOf("  <file"), self);
        WriteFile(web("files.xml"), xml);
    }

    std::unique_ptr<TDownloaderThread> runUpdate(const QString& publicKey = QString()) {
        DownloadSettings s = windowSettings(server->baseUrl());
        s.publicKey = publicKey;
        s.gamePath = QStringLiteral("game.bin");
        s.appDir = game_.path() + QLatin1Char('/');
        auto thr = makeThread(s);
        EXPECT_TRUE(runToEnd(*thr));
        return thr;
    }

    std::vector<QByteArray> targets() const {
        std::vector<QByteArray> out;
        for (const auto& request : server->requests())
            out.push_back(request.method + ' ' + request.target);
        return out;
    }
    // Every request named the launcher and its version.
    void expectUserAgents() const {
        const QRegularExpression agent(QStringLiteral("^Quellmarch/[0-9]+\\.[0-9]+\\.[0-9]+$"));
        for (const auto& request : server->requests())
            EXPECT_TRUE(agent.match(QString::fromLatin1(request.userAgent)).hasMatch())
                << request.target.toStdString() << ": " << request.userAgent.toStdString();
    }
    std::vector<std::pair<QString, QString>> boxes() const {
        std::vector<std::pair<QString, QString>> out;
        for (const auto& box : sink.records())
            out.emplace_back(box.caption, box.text);
        return out;
    }

    // The run finished with the failed status, no game file fetched, no script.
    void expectFailedRun() const {
        EXPECT_EQ(view.status.tag(), 3);
        EXPECT_EQ(view.status.caption(), "Could not update files");
        EXPECT_TRUE(view.start.enabled());
        EXPECT_TRUE(view.fullCheck.enabled());
        EXPECT_EQ(view.totalBar.max(), 1);
        EXPECT_FALSE(QFileInfo::exists(game("a.txt")));
        EXPECT_FALSE(QFileInfo::exists(game("data.dat")));
        EXPECT_FALSE(QFileInfo::exists(script()));
        EXPECT_EQ(stamp, 0);
    }

    QTemporaryDir game_;
    QTemporaryDir web_;
    std::unique_ptr<FaultServer> server;
};

QByteArray ownDigestText() {
    QFile self(platform::executablePath());
    if (!self.open(QIODevice::ReadOnly))
        return QByteArray();
    return Md5Hex(self.readAll());
}

} // namespace

TEST_F(SelfUpdateRun, CurrentLauncherInAnyLetterCaseGoesOnWithTheGameFiles) {
    const QByteArray own = ownDigestText();
    ASSERT_EQ(own.size(), 32);
    ASSERT_NE(own.toUpper(), own); // the comparison really meets upper-case digits
    publish(platform::executableName(), own.toUpper(), kCopy);

    runUpdate();
    EXPECT_EQ(targets(), (std::vector<QByteArray>{"GET files.xml", "POST download.php"}));
    EXPECT_EQ(ReadFile(game("a.txt")), "game\n");
    EXPECT_EQ(view.status.caption(), "You may start the game");
    EXPECT_FALSE(QFileInfo::exists(game(platform::executableName() + ".new")));
    EXPECT_TRUE(sink.records().empty());
}

TEST_F(SelfUpdateRun, UnusableSelfEntryIsRefusedBeforeAnythingIsFetched) {
    const struct {
        const char* name;
        QString path;
        QByteArray hash;
        const char* problem;
    } cases[] = {
        {"quote", "it's", Md5Hex(kCopy), "Invalid path \"it's\""},
        {"command", "$(touch x)", Md5Hex(kCopy), "Invalid path \"$(touch x)\""},
        {"leaves the folder", "..\\launcher", Md5Hex(kCopy), "Invalid path \"..\\launcher\""},
        {"hash", "launcher", "not a digest", "Invalid hash \"not a digest\""},
        // Safe names, but not the launcher's: the copy would be another program.
        {"another name", "launcher", Md5Hex(kCopy),
         "Invalid path \"launcher\" of the launcher's new copy: it must be the launcher's own"},
        {"a subfolder", QString::fromUtf16(u"bin\\Läufer 2"), Md5Hex(kCopy),
         "Invalid path \"bin\\L"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        server = std::make_unique<FaultServer>(web_.path());
        publish(c.path, c.hash, kCopy);

        runUpdate();
        EXPECT_EQ(targets(), std::vector<QByteArray>{"GET files.xml"});
        const auto shown = boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].first, "Error in XML file!");
        EXPECT_EQ(sink.records()[0].icon, MsgIcon::Error);
        EXPECT_TRUE(shown[0].second.startsWith(c.problem)) << shown[0].second.toStdString();
        expectFailedRun();
    }
}

TEST_F(SelfUpdateRun, FailedDownloadLeavesNothingBehind) {
    const QString self = platform::executableName();
    const QString path = self + ".new";
    const struct {
        const char* name;
        FaultServer::Fault fault;
        std::vector<std::pair<QString, QString>> boxes;
        const char* cause; // after the copy's address
    } cases[] = {
        {"not found",
         FaultServer::Fault::NotFound,
         {{"Unable to download...", self}},
         ": HTTP 404"},
        {"dropped",
         FaultServer::Fault::DropMidBody,
         {{"Unable to download...", self}},
         ": HTTP 200: transfer closed with"},
        {"empty", FaultServer::Fault::EmptyBody, {{"Unable to download...", self}}, ": HTTP 200"},
        // The copy arrived whole, but the answer went on: it is not used either.
        {"trailing bytes",
         FaultServer::Fault::AppendGarbage,
         {{"BZ_Error: -2", ""}},
         ": HTTP 200: Failure writing output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        server = std::make_unique<FaultServer>(web_.path());
        publish(self, Md5Hex(kCopy), kCopy);
        server->setFault(QFile::encodeName(self) + ".bz2", c.fault);

        const auto thr = runUpdate();
        EXPECT_EQ(targets(), (std::vector<QByteArray>{"GET files.xml",
                                                      "GET " + QFile::encodeName(self) + ".bz2"}));
        expectUserAgents();
        EXPECT_TRUE(
            thr->cause().startsWith(server->baseUrl() + QFile::encodeName(self) + ".bz2" + c.cause))
            << thr->cause().toStdString();
        auto shown = boxes();
        if (c.fault == FaultServer::Fault::AppendGarbage) {
            ASSERT_EQ(shown.size(), 2u);
            shown[0].second.clear(); // the bytes that arrived
            EXPECT_EQ(shown[1], std::make_pair(QString("Unable to download..."), self));
            shown.pop_back();
        }
        EXPECT_EQ(shown, c.boxes);
        EXPECT_FALSE(QFileInfo::exists(game(path)));
        expectFailedRun();
    }
}

TEST_F(SelfUpdateRun, MismatchingCopyIsRemovedWithoutAScript) {
    // The executable's own name gets ".new" (the only name a copy may have).
    const struct {
        QString path;
        QString written;
        QByteArray urlEnd;
    } cases[] = {
        {platform::executableName(), platform::executableName() + ".new",
         QFile::encodeName(platform::executableName()) + ".bz2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        sink.clear();
        publish(c.path, Md5Hex("what the list promised\n"), kCopy);

        const auto thr = runUpdate();
        EXPECT_TRUE(thr->request.url.endsWith('/' + c.urlEnd)) << thr->request.url.toStdString();
        EXPECT_EQ(boxes(),
                  (std::vector<std::pair<QString, QString>>{{c.path, "Hashes mismatch!"}}));
        EXPECT_FALSE(QFileInfo::exists(game(c.written)));
        expectFailedRun();
    }
}

TEST_F(SelfUpdateRun, SignedListRefusesASelfEntryWithoutSha256) {
    const auto key = signature::generateKeyPair();
    ASSERT_TRUE(key);
    publish(platform::executableName(), Md5Hex(kCopy), kCopy);
    // Genuine and unexpired, and its game file carries SHA-256; only "self" lacks it.
    QByteArray list = ReadFile(web("files.xml"));
    list.replace("path=\"a.txt\"",
                 "path=\"a.txt\" sha256=\"" +
                     QCryptographicHash::hash("game\n", QCryptographicHash::Sha256).toHex() + '"');
    list.replace("timestamp=\"67a1f3c0\"",
                 "timestamp=\"67a1f3c0\" expires=\"" +
                     QByteArray::number(QDateTime::currentSecsSinceEpoch() + 3600) + '"');
    WriteFile(web("files.xml"), list);
    const auto signature = signature::sign(key->secretPem, list);
    ASSERT_TRUE(signature);
    WriteFile(web("files.xml.sig"), *signature);

    const auto thr = runUpdate(QString::fromLatin1(signature::encodePublicKey(key->publicKey)));
    EXPECT_EQ(thr->Outcome().failure, RunOutcome::Failure::ManifestRejected);
    EXPECT_EQ(targets(), (std::vector<QByteArray>{"GET files.xml", "GET files.xml.sig"}));
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Error in XML file!");
    EXPECT_TRUE(shown[0].second.startsWith("Invalid or missing SHA-256"))
        << shown[0].second.toStdString();
    EXPECT_FALSE(QFileInfo::exists(game(platform::executableName() + ".new")));
    expectFailedRun();
}
