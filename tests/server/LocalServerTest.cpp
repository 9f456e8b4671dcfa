// The local nginx + php-fpm that the suites share: it must never outlive its test.
#include "ServerTestUtil.h"
#include "support/NginxServer.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace servertest;

TEST(LocalServer, StopsWhenToldAndByItselfAfterItsLifetime) {
    testutil::TempDir root;
    ASSERT_TRUE(writeBytes(root.filePath("files.xml"), "<files/>"));

    std::string url;
    {
        testsupport::NginxServer server(root.path());
        ASSERT_TRUE(server.isRunning()) << server.errorText();
        url = server.baseUrl() + "files.xml";
        EXPECT_EQ(server.baseUrl().rfind("http://127.0.0.1:", 0), 0u) << server.baseUrl();
        EXPECT_EQ(httpGet(url).body, "<files/>");
    }
    EXPECT_FALSE(httpGet(url).ok) << "still answering after the fixture was destroyed";

    // The lifetime counts from before nginx starts; on a loaded machine startup alone can take
    // seconds, so the lifetime leaves room for the first answer.
    testsupport::NginxServer shortLived(root.path(), 8);
    ASSERT_TRUE(shortLived.isRunning()) << shortLived.errorText();
    url = shortLived.baseUrl() + "files.xml";
    EXPECT_TRUE(httpGet(url).ok);
    EXPECT_TRUE(testutil::spinUntil([&] { return !shortLived.isRunning(); }, 60000));
    EXPECT_FALSE(httpGet(url).ok) << "still answering after its lifetime";
}

// Hundreds of connections from this one address that never finish their request header: the
// server keeps answering everyone else, then drops them once their header time is up.
TEST(LocalServer, KeepsServingWhileSlowHeaderSendersHoldConnections) {
    testutil::TempDir root;
    ASSERT_TRUE(writeBytes(root.filePath("files.xml"), "<files/>"));
    ASSERT_TRUE(writeBytes(root.filePath("a.bz2"), bzip2("first")));
    ASSERT_TRUE(writeBytes(root.filePath("sub/b.bz2"), bzip2("second")));
    std::error_code ec;
    std::filesystem::copy_file(testutil::sourceDir() + "/server/download.php",
                               root.filePath("download.php"), ec);
    ASSERT_FALSE(ec) << ec.message();
    testsupport::NginxServer server(root.path(), 120);
    ASSERT_TRUE(server.isRunning()) << server.errorText();

    EXPECT_EQ(slowHeaderSiege(server.baseUrl(), 600, 10), "");
}
