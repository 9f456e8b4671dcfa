// download.php and the static files behind nginx + php-fpm, asked the way the launcher asks.
#include "ServerTestUtil.h"
#include "support/NginxServer.h"
#include "support/PublishTool.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace servertest;

namespace {

class DownloadPhp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tmp_ = std::make_unique<QTemporaryDir>();
        root_ = tmp_->filePath(QStringLiteral("root"));
        const auto r = testsupport::runPublish(
            {testutil::sourceDir() + QStringLiteral("/tests/fixtures/game"), root_});
        ASSERT_EQ(r.exitCode, 0) << r.errors.toStdString();
        // A valid .bz2 right next to the web root: only the path checks keep it out.
        canaryText_ =
            "CANARY-" + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + "-never-served";
        canaryBz2_ = bzip2(canaryText_);
        ASSERT_TRUE(writeBytes(tmp_->filePath(QStringLiteral("canary.bz2")), canaryBz2_));
        ASSERT_TRUE(writeBytes(tmp_->filePath(QStringLiteral("canary")), canaryText_));
        ASSERT_TRUE(QFile::link(tmp_->filePath(QStringLiteral("canary.bz2")),
                                root_ + QStringLiteral("/link.bz2")));
        ASSERT_TRUE(QFile::link(tmp_->path(), root_ + QStringLiteral("/up")));
        ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/folder.bz2")));
        server_ = std::make_unique<testsupport::NginxServer>(root_, 300);
        ASSERT_TRUE(server_->isRunning()) << server_->errorText().toStdString();
        manifest_ = parseManifest(readBytes(root_ + QStringLiteral("/files.xml")));
        ASSERT_TRUE(manifest_.ok);
    }
    static void TearDownTestSuite() {
        server_.reset();
        tmp_.reset();
    }

    static QByteArray bz2Of(const std::string& manifestPath) {
        QString rel = QString::fromStdString(manifestPath);
        rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return readBytes(root_ + QLatin1Char('/') + rel + QStringLiteral(".bz2"));
    }
    static QString base() { return server_->baseUrl(); }
    static void expectNoCanary(const QByteArray& body) {
        EXPECT_FALSE(body.contains(canaryBz2_)) << "the file outside the web root was served";
        EXPECT_FALSE(body.contains(canaryText_));
    }

    static inline std::unique_ptr<QTemporaryDir> tmp_;
    static inline std::unique_ptr<testsupport::NginxServer> server_;
    static inline QString root_;
    static inline QByteArray canaryText_;
    static inline QByteArray canaryBz2_;
    static inline ParsedManifest manifest_;
};

TEST_F(DownloadPhp, BatchAnswersTheListedStreamsBackToBack) {
    ASSERT_GE(manifest_.elements.size(), 5u);
    QByteArray all;
    QByteArray allExpected;
    for (const Element& e : manifest_.elements) {
        all += QByteArray::fromStdString(e.path) + ".bz2*";
        allExpected += bz2Of(e.path);
    }
    // The first file once more at the end: lists are followed as given.
    all += QByteArray::fromStdString(manifest_.elements.front().path) + ".bz2";
    allExpected += bz2Of(manifest_.elements.front().path);
    const Element& last = manifest_.elements.back();

    const struct {
        const char* label;
        QByteArray list;
        QByteArray expected;
    } cases[] = {
        {"every file", all, allExpected},
        {"one file, no separator", QByteArray::fromStdString(last.path) + ".bz2", bz2Of(last.path)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const HttpReply r = postBatch(base(), c.list);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.contentType, "application/octet-stream");
        EXPECT_EQ(r.body, c.expected);
    }
}

TEST_F(DownloadPhp, SingleGetsFindEncodedPaths) {
    bool sawNonAscii = false;
    for (const Element& e : manifest_.elements) {
        SCOPED_TRACE(e.path);
        const QByteArray path = QByteArray::fromStdString(e.path);
        sawNonAscii |= std::any_of(path.begin(), path.end(), [](char c) { return c & 0x80; });
        for (const QString& url : {getUrl(base(), path), selfGetUrl(base(), path)}) {
            const HttpReply r = httpGet(url);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.status, 200) << url.toStdString();
            EXPECT_EQ(r.body, bz2Of(e.path));
        }
    }
    EXPECT_TRUE(sawNonAscii) << "the fixture lost its non-ASCII name";
    const HttpReply manifest = httpGet(base() + QStringLiteral("files.xml"));
    EXPECT_EQ(manifest.status, 200);
    EXPECT_EQ(manifest.body, readBytes(root_ + QStringLiteral("/files.xml")));
}

TEST_F(DownloadPhp, HostileListEntriesReadNothingOutsideTheWebRoot) {
    const QByteArray canaryPath = QFile::encodeName(tmp_->filePath(QStringLiteral("canary.bz2")));
    const struct {
        const char* label;
        QByteArray entry;
        long status; // when the entry comes first
    } cases[] = {
        {"parent folders", "..\\..\\etc\\passwd.bz2", 400},
        {"parent folder to the canary", "..\\canary.bz2", 400},
        {"parent folder, slashes", "../canary.bz2", 400},
        {"climbing from a subfolder", "data\\..\\..\\canary.bz2", 400},
        {"absolute path", "/etc/passwd", 400},
        {"absolute path to the canary", canaryPath, 400},
        {"backslash-rooted", "\\canary.bz2", 400},
        {"drive letter", "C:\\x.bz2", 400},
        {"drive-relative", "c:canary.bz2", 400},
        {"dot component", "data\\.\\empty.bin.bz2", 400},
        {"empty component", "data\\\\empty.bin.bz2", 400},
        {"NUL byte", QByteArray("readme.txt.bz2\0../canary.bz2", 29), 400},
        {"control character", "readme.txt\x01.bz2", 400},
        {"link to a file outside", "link.bz2", 400},
        {"linked folder outside", "up\\canary.bz2", 400},
        {"not a .bz2: the script", "download.php", 400},
        {"not a .bz2: the manifest", "files.xml", 400},
        {"empty entry", "", 400},
        {"missing file", "missing.bz2", 404},
        {"folder named .bz2", "folder.bz2", 404},
    };
    const QByteArray good = "readme.txt.bz2";
    const QByteArray goodBytes = bz2Of("readme.txt");
    ASSERT_FALSE(goodBytes.isEmpty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const HttpReply first = postBatch(base(), c.entry);
        ASSERT_TRUE(first.ok);
        EXPECT_EQ(first.status, c.status);
        EXPECT_TRUE(first.body.isEmpty());
        expectNoCanary(first.body);

        // After a good entry: the good stream, then the answer stops; nothing after it.
        const HttpReply later = postBatch(base(), good + "*" + c.entry + "*" + good);
        ASSERT_TRUE(later.ok);
        EXPECT_EQ(later.status, 200);
        EXPECT_EQ(later.body, goodBytes);
        expectNoCanary(later.body);
    }
}

TEST_F(DownloadPhp, MalformedRequestsGetEmptyErrors) {
    const QString php = base() + QStringLiteral("download.php");
    QByteArray longList(17 * 1024 * 1024, 'a');
    QByteArray manyEntries;
    for (int i = 0; i <= 100000; ++i)
        manyEntries += "a.bz2*";
    manyEntries.chop(1);

    const struct {
        const char* label;
        bool post;
        QString url;
        QByteArray fields;
        long status;
    } cases[] = {
        {"GET of the script", false, php, {}, 403},
        {"no list", true, php, "other=1", 400},
        {"list not bzip2", true, php, "files=plain%20text", 400},
        {"list as an array", true, php, "files[]=x", 400},
        {"empty list", true, php, "files=" + QByteArray(bzip2("").toPercentEncoding()), 400},
        {"list longer than 16 MB", true, php, "files=" + bzip2(longList).toPercentEncoding(), 413},
        {"more than 100000 entries", true, php, "files=" + bzip2(manyEntries).toPercentEncoding(),
         413},
        {"web root itself", false, base(), {}, 404},
        {"a folder", false, base() + QStringLiteral("data/"), {}, 404},
        {"a file that is not served", true, base() + QStringLiteral("other.php"), "x=1", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const HttpReply r = c.post ? httpPost(c.url, c.fields) : httpGet(c.url);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(r.body.contains("<?php")) << "the script's source was served";
        EXPECT_FALSE(r.body.contains("readme.txt")) << "a folder was listed";
        if (c.post && c.url == php) {
            EXPECT_TRUE(r.body.isEmpty());
        }
    }
}

} // namespace
