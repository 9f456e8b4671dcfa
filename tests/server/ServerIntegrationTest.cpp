// A published fixture game served by nginx + php-fpm, read with the engine's manifest reader
// and fetched the way the launcher fetches: every entry's stream decodes to its digest.
#include "ServerTestUtil.h"
#include "engine/Manifest.h"
#include "support/NginxServer.h"
#include "support/PublishTool.h"
#include "support/TestUtil.h"
#include "transfer/File.h"
#include "transfer/TextConvert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace servertest;

namespace {

std::string digestText(const Digest& d) {
    return DigestToText(d);
}

} // namespace

TEST(ServerIntegration, EngineReadsThePublishedManifestAndEveryStreamMatchesIt) {
    testutil::TempDir tmp;
    const std::string game = tmp.filePath("game");
    const std::string root = tmp.filePath("root");
    ASSERT_TRUE(copyTree(testutil::sourceDir() + "/tests/fixtures/game", game));
    std::string build;
    // The 15-byte phrase repeated 500 times makes 7500 bytes of body text, far more than the
    // compressed entry should need.
    for (int i = 0; i < 500; ++i)
        build += "launcher build ";
    const std::string launcher = testsupport::configuredLauncher(build);
    const std::string launcherFile = tmp.filePath("Quellmarch");
    ASSERT_TRUE(writeBytes(launcherFile, launcher));
    // The two patterns given here are what the critical and once checks further down work out
    // again from each path.
    const auto published =
        testsupport::runPublish({"--stamp", "0000abcdef012345", "--critical", "bin/*", "--once",
                                 "*.cfg", "--self", launcherFile, game, root});
    ASSERT_EQ(published.exitCode, 0) << published.errors;

    testsupport::NginxServer server(root);
    ASSERT_TRUE(server.isRunning()) << server.errorText();
    const HttpReply xml = httpGet(server.baseUrl() + "files.xml");
    ASSERT_TRUE(xml.ok);
    ASSERT_EQ(xml.status, 200);

    pugi::xml_document doc;
    ASSERT_TRUE(ParseManifest(doc, xml.body));
    pugi::xml_node node = doc.document_element().first_child();
    // The stamp compares as a number, so the leading zeros of 0000abcdef012345 do not matter.
    EXPECT_EQ(ReadStamp(node.attribute("timestamp").value()), 0xabcdef012345);

    // One cursor walks the siblings in order: the stamp element, then "self", then the game files.
    // Moving a step changes what every later read sees.
    node = node.next_sibling();
    ASSERT_STREQ(node.name(), "self");
    const File self = ReadEntry(node);
    EXPECT_EQ(self.path, "Quellmarch");
    EXPECT_EQ(digestText(self.hash), md5Hex(launcher));
    const HttpReply selfGet = httpGet(selfGetUrl(server.baseUrl(), TextToUtf8(self.path)));
    // The size in an entry is that of the compressed stream as served, not of the decoded file.
    EXPECT_EQ(static_cast<int64_t>(selfGet.body.size()), self.size);
    std::string decoded;
    int64_t used = 0;
    ASSERT_TRUE(bunzipOne(selfGet.body, decoded, used));
    EXPECT_EQ(decoded, launcher);

    std::vector<File> entries;
    for (node = node.next_sibling(); node; node = node.next_sibling()) {
        entries.push_back(ReadEntry(node));
        EXPECT_EQ(EntryProblem(entries.back(), node), std::string())
            << node.attribute("path").value();
    }
    // Equal counts catch a file that was left out or added; the loop below then checks the content
    // behind each entry.
    ASSERT_EQ(entries.size(), filesBelow(game).size());

    // Each entry on its own (GET), and all of them in one batch (POST), as the launcher sends.
    std::string list;
    for (const File& e : entries) {
        SCOPED_TRACE(e.path);
        const std::string original = readBytes(game + '/' + LocalPath(e.path));
        EXPECT_EQ(digestText(e.hash), md5Hex(original));
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Entry paths use backslashes although the pattern was given with a slash.
        EXPECT_EQ(e.critical, e.path.rfind("bin\\", 0) == 0);
        // The length test comes first because size() - 4 would wrap around for a shorter path.
        EXPECT_EQ(e.once, e.path.size() >= 4 && e.path.compare(e.path.size() - 4, 4, ".cfg") == 0);
        const HttpReply single = httpGet(getUrl(server.baseUrl(), TextToUtf8(e.path)));
        EXPECT_EQ(single.status, 200);
        EXPECT_EQ(static_cast<int64_t>(single.body.size()), e.size);
        ASSERT_TRUE(bunzipOne(single.body, decoded, used));
        EXPECT_EQ(md5Hex(decoded), digestText(e.hash));
        list += TextToUtf8(e.path) + ".bz2*";
    }
    // Drops the separator after the last name, so two files give "a.bz2*b.bz2". This needs at
    // least one entry.
    list.pop_back();
    const HttpReply batch = postBatch(server.baseUrl(), list);
    ASSERT_EQ(batch.status, 200);
    // The answer is the streams back to back in list order. Each turn decodes the first one and
    // cuts off the bytes it used, so the next stream moves to the front.
    std::string rest = batch.body;
    for (const File& e : entries) {
        SCOPED_TRACE(e.path);
        ASSERT_TRUE(bunzipOne(rest, decoded, used));
        EXPECT_EQ(used, e.size);
        EXPECT_EQ(md5Hex(decoded), digestText(e.hash));
        rest.erase(0, static_cast<size_t>(used));
    }
    EXPECT_TRUE(rest.empty()) << "bytes after the last stream";
}
