// A published fixture game served by nginx + php-fpm, read with the engine's manifest reader
// and fetched the way the launcher fetches: every entry's stream decodes to its digest.
#include "ServerTestUtil.h"
#include "engine/Manifest.h"
#include "support/NginxServer.h"
#include "support/PublishTool.h"
#include "support/TestUtil.h"
#include "transfer/File.h"
#include "transfer/TextConvert.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace servertest;

namespace {

QByteArray digestText(const Digest& d) {
    return DigestToText(d);
}

} // namespace

TEST(ServerIntegration, EngineReadsThePublishedManifestAndEveryStreamMatchesIt) {
    QTemporaryDir tmp;
    const QString game = tmp.filePath(QStringLiteral("game"));
    const QString root = tmp.filePath(QStringLiteral("root"));
    ASSERT_TRUE(copyTree(testutil::sourceDir() + QStringLiteral("/tests/fixtures/game"), game));
    const QByteArray launcher =
        testsupport::configuredLauncher(QByteArray("launcher build ").repeated(500));
    const QString launcherFile = tmp.filePath(QStringLiteral("Quellmarch"));
    ASSERT_TRUE(writeBytes(launcherFile, launcher));
    const auto published = testsupport::runPublish(
        {QStringLiteral("--stamp"), QStringLiteral("0000abcdef012345"),
         QStringLiteral("--critical"), QStringLiteral("bin/*"), QStringLiteral("--once"),
         QStringLiteral("*.cfg"), QStringLiteral("--self"), launcherFile, game, root});
    ASSERT_EQ(published.exitCode, 0) << published.errors.toStdString();

    testsupport::NginxServer server(root);
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    const HttpReply xml = httpGet(server.baseUrl() + QStringLiteral("files.xml"));
    ASSERT_TRUE(xml.ok);
    ASSERT_EQ(xml.status, 200);

    pugi::xml_document doc;
    ASSERT_TRUE(ParseManifest(doc, xml.body));
    pugi::xml_node node = doc.document_element().first_child();
    EXPECT_EQ(ReadStamp(node.attribute("timestamp").value()), 0xabcdef012345);

    node = node.next_sibling();
    ASSERT_STREQ(node.name(), "self");
    const File self = ReadEntry(node);
    EXPECT_EQ(self.path, QStringLiteral("Quellmarch"));
    EXPECT_EQ(digestText(self.hash), md5Hex(launcher));
    const HttpReply selfGet = httpGet(selfGetUrl(server.baseUrl(), TextToUtf8(self.path)));
    EXPECT_EQ(selfGet.body.size(), self.size);
    QByteArray decoded;
    qsizetype used = 0;
    ASSERT_TRUE(bunzipOne(selfGet.body, decoded, used));
    EXPECT_EQ(decoded, launcher);

    std::vector<File> entries;
    for (node = node.next_sibling(); node; node = node.next_sibling()) {
        entries.push_back(ReadEntry(node));
        EXPECT_EQ(EntryProblem(entries.back(), node), QString()) << node.attribute("path").value();
    }
    ASSERT_EQ(static_cast<qsizetype>(entries.size()), filesBelow(game).size());

    // Each entry on its own (GET), and all of them in one batch (POST), as the launcher sends.
    QByteArray list;
    for (const File& e : entries) {
        SCOPED_TRACE(e.path.toStdString());
        const QByteArray original = readBytes(game + QLatin1Char('/') + LocalPath(e.path));
        EXPECT_EQ(digestText(e.hash), md5Hex(original));
        EXPECT_EQ(e.critical, e.path.startsWith(QStringLiteral("bin\\")));
        EXPECT_EQ(e.once, e.path.endsWith(QStringLiteral(".cfg")));
        const HttpReply single = httpGet(getUrl(server.baseUrl(), TextToUtf8(e.path)));
        EXPECT_EQ(single.status, 200);
        EXPECT_EQ(single.body.size(), e.size);
        ASSERT_TRUE(bunzipOne(single.body, decoded, used));
        EXPECT_EQ(md5Hex(decoded), digestText(e.hash));
        list += TextToUtf8(e.path) + ".bz2*";
    }
    list.chop(1);
    const HttpReply batch = postBatch(server.baseUrl(), list);
    ASSERT_EQ(batch.status, 200);
    QByteArray rest = batch.body;
    for (const File& e : entries) {
        SCOPED_TRACE(e.path.toStdString());
        ASSERT_TRUE(bunzipOne(rest, decoded, used));
        EXPECT_EQ(used, e.size);
        EXPECT_EQ(md5Hex(decoded), digestText(e.hash));
        rest.remove(0, used);
    }
    EXPECT_TRUE(rest.isEmpty()) << "bytes after the last stream";
}
