// The local nginx + php-fpm that the suites share: it must never outlive its test.
#include "ServerTestUtil.h"
#include "support/NginxServer.h"
#include "support/TestUtil.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace servertest;

TEST(LocalServer, StopsWhenToldAndByItselfAfterItsLifetime) {
    QTemporaryDir root;
    ASSERT_TRUE(writeBytes(root.filePath(QStringLiteral("files.xml")), "<files/>"));

    QString url;
    {
        testsupport::NginxServer server(root.path());
        ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
        url = server.baseUrl() + QStringLiteral("files.xml");
        EXPECT_TRUE(server.baseUrl().startsWith(QStringLiteral("http://127.0.0.1:")));
        EXPECT_EQ(httpGet(url).body, "<files/>");
    }
    EXPECT_FALSE(httpGet(url).ok) << "still answering after the fixture was destroyed";

    testsupport::NginxServer shortLived(root.path(), 2);
    ASSERT_TRUE(shortLived.isRunning()) << shortLived.errorText().toStdString();
    url = shortLived.baseUrl() + QStringLiteral("files.xml");
    EXPECT_TRUE(httpGet(url).ok);
    EXPECT_TRUE(testutil::spinUntil([&] { return !shortLived.isRunning(); }, 30000));
    EXPECT_FALSE(httpGet(url).ok) << "still answering after its lifetime";
}
