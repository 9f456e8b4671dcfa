// download.php and the static files behind nginx + php-fpm, asked the way the launcher asks.
#include "ServerTestUtil.h"
#include "support/NginxServer.h"
#include "support/PublishTool.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>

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
        // Links nginx must not follow: to the script's source, and to a file inside the root.
        ASSERT_TRUE(QFile::link(root_ + QStringLiteral("/download.php"),
                                root_ + QStringLiteral("/source.bz2")));
        ASSERT_TRUE(QFile::link(root_ + QStringLiteral("/readme.txt.bz2"),
                                root_ + QStringLiteral("/inside.bz2")));
        // Files at and above the single-request limit, each with its own first bytes (the rest
        // is a hole: the files cost no disk).
        for (const auto& [name, size] : bigFiles_) {
            QFile f(root_ + QStringLiteral("/big/") + QLatin1String(name));
            ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/big")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(QByteArray("BIG:") + name), qint64(4 + qstrlen(name)));
            ASSERT_TRUE(f.resize(size));
        }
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

    static constexpr qint64 singleLimit = 9437184;
    static constexpr qint64 answerLimit = 18874368 + singleLimit;
    static constexpr std::pair<const char*, qint64> bigFiles_[] = {
        {"a.bz2", singleLimit},        {"b.bz2", singleLimit},        {"c.bz2", singleLimit},
        {"d.bz2", singleLimit - 4096}, {"over.bz2", singleLimit + 1},
    };
};

TEST_F(DownloadPhp, BatchAnswersTheListedStreamsBackToBack) {
    ASSERT_GE(manifest_.elements.size(), 5u);
    QByteArray all;
    QByteArray allExpected;
    for (const Element& e : manifest_.elements) {
        all += QByteArray::fromStdString(e.path) + ".bz2*";
        allExpected += bz2Of(e.path);
    }
    all.chop(1);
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
        EXPECT_EQ(r.header("Content-Length"), QByteArray::number(c.expected.size()));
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
        {"above the single-request limit", "big\\over.bz2", 400},
        {"missing file", "missing.bz2", 404},
        {"folder named .bz2", "folder.bz2", 404},
    };
    const QByteArray good = "readme.txt.bz2";
    const QByteArray goodBytes = bz2Of("readme.txt");
    const auto other = std::find_if(manifest_.elements.begin(), manifest_.elements.end(),
                                    [](const Element& e) { return e.path != "readme.txt"; });
    ASSERT_NE(other, manifest_.elements.end());
    const QByteArray otherGood = QByteArray::fromStdString(other->path) + ".bz2";
    ASSERT_FALSE(goodBytes.isEmpty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const HttpReply first = postBatch(base(), c.entry);
        ASSERT_TRUE(first.ok);
        EXPECT_EQ(first.status, c.status);
        EXPECT_TRUE(first.body.isEmpty());
        expectNoCanary(first.body);

        // After a good entry: the good stream, then the answer stops; nothing after it.
        const HttpReply later = postBatch(base(), good + "*" + c.entry + "*" + otherGood);
        ASSERT_TRUE(later.ok);
        EXPECT_EQ(later.status, 200);
        EXPECT_EQ(later.body, goodBytes);
        expectNoCanary(later.body);
    }
}

TEST_F(DownloadPhp, ListsNamingAPathTwiceAreRefused) {
    QByteArray amplifier = "readme.txt.bz2";
    for (int i = 1; i < 99999; ++i)
        amplifier += "*readme.txt.bz2";
    const struct {
        const char* label;
        QByteArray list;
    } cases[] = {
        {"side by side", "readme.txt.bz2*readme.txt.bz2"},
        {"apart", "readme.txt.bz2*big\\d.bz2*readme.txt.bz2"},
        {"with the other separator", "big\\d.bz2*readme.txt.bz2*big/d.bz2"},
        {"after a missing entry", "readme.txt.bz2*missing.bz2*readme.txt.bz2"},
        {"one small list, one file 99,999 times", amplifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const HttpReply r = postBatch(base(), c.list);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status, 400);
        EXPECT_TRUE(r.body.isEmpty());
    }
}

TEST_F(DownloadPhp, AnswerStopsBeforeItWouldPassBothLimitsTogether) {
    QByteArray big[5];
    for (int i = 0; i < 5; ++i)
        big[i] = readBytes(root_ + QStringLiteral("/big/") + QLatin1String(bigFiles_[i].first));
    const QByteArray small = bz2Of("readme.txt");
    ASSERT_LT(small.size(), 4096);
    const struct {
        const char* label;
        QByteArray list;
        QByteArray expected;
    } cases[] = {
        // The largest batch a launcher sends: two files make the batch limit, a third closes it.
        {"exactly both limits", "big\\a.bz2*big\\b.bz2*big\\c.bz2", big[0] + big[1] + big[2]},
        {"room left for a small file", "big\\a.bz2*big\\b.bz2*big\\d.bz2*readme.txt.bz2",
         big[0] + big[1] + big[3] + small},
        {"the next file would pass them", "big\\a.bz2*big\\b.bz2*big\\c.bz2*readme.txt.bz2",
         big[0] + big[1] + big[2]},
        {"a small file first", "readme.txt.bz2*big\\a.bz2*big\\b.bz2*big\\c.bz2",
         small + big[0] + big[1]},
        {"a file above the single limit ends the answer", "big\\a.bz2*big\\over.bz2*readme.txt.bz2",
         big[0]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const HttpReply r = postBatch(base(), c.list);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status, 200);
        EXPECT_LE(r.body.size(), answerLimit);
        EXPECT_EQ(r.header("Content-Length"), QByteArray::number(c.expected.size()));
        EXPECT_EQ(r.body.size(), c.expected.size());
        EXPECT_TRUE(r.body == c.expected);
    }
}

TEST_F(DownloadPhp, ListBombIsRefusedAtTheCap) {
    // 786 bytes that decode to 1 GiB: PHP would run out of memory decoding it at once.
    const QByteArray bomb =
        readBytes(testutil::sourceDir() + QStringLiteral("/tests/server/data/list-bomb-1gib.bz2"));
    ASSERT_LT(bomb.size(), 1000);
    QByteArray prefix;
    qsizetype consumed = 0;
    EXPECT_FALSE(bunzipOne(bomb, prefix, consumed, 16 * 1024 * 1024 + 1));
    ASSERT_GT(prefix.size(), 16 * 1024 * 1024) << "the fixture is no bomb";

    const HttpReply r =
        httpPost(base() + QStringLiteral("download.php"), "files=" + bomb.toPercentEncoding());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 413);
    EXPECT_TRUE(r.body.isEmpty());
}

TEST_F(DownloadPhp, LinksInTheWebRootAreNotServed) {
    const struct {
        const char* label;
        const char* path;
    } cases[] = {
        {"link to a file outside", "link.bz2"},
        {"through a linked folder", "up/canary.bz2"},
        {"link to the script", "source.bz2"},
        {"link to a file inside", "inside.bz2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const HttpReply r = httpGet(base() + QLatin1String(c.path));
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.status == 403 || r.status == 404) << r.status;
        EXPECT_FALSE(r.body.contains("<?php"));
        expectNoCanary(r.body);
    }
    const HttpReply real = httpGet(base() + QStringLiteral("readme.txt.bz2"));
    EXPECT_EQ(real.status, 200);
}

TEST_F(DownloadPhp, CachesKeepNoListAndRevalidateFiles) {
    const HttpReply list = httpGet(base() + QStringLiteral("files.xml"));
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.header("Cache-Control"), "no-store");
    const HttpReply file = httpGet(base() + QStringLiteral("readme.txt.bz2"));
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.header("Cache-Control"), "public, no-cache");
    EXPECT_FALSE(file.header("ETag").isEmpty());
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

// The script under php-cli, for what it writes to the error log.
struct CliRun {
    QByteArray output;
    QByteArray log;
};

CliRun runCli(const QByteArray& payload, bool withExtensions = true) {
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("root/download.php"));
    EXPECT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("root"))));
    EXPECT_TRUE(
        QFile::copy(testutil::sourceDir() + QStringLiteral("/server/download.php"), script));
    EXPECT_TRUE(writeBytes(dir.filePath(QStringLiteral("root/a.bz2")), bzip2("a")));
    const QString log = dir.filePath(QStringLiteral("error.log"));
    QStringList args;
    if (!withExtensions)
        args << QStringLiteral("-n");
    args << QStringLiteral("-d") << QStringLiteral("error_log=") + log << QStringLiteral("-r")
         << QStringLiteral("$_SERVER['REQUEST_METHOD'] = 'POST';"
                           "$_POST = ['files' => file_get_contents('php://stdin')];"
                           "include $argv[1];")
         << QStringLiteral("--") << script;
    QProcess php;
    php.start(QStandardPaths::findExecutable(QStringLiteral("php")), args);
    EXPECT_TRUE(php.waitForStarted());
    php.write(payload);
    php.closeWriteChannel();
    EXPECT_TRUE(php.waitForFinished(30000));
    return {php.readAllStandardOutput(), readBytes(log)};
}

TEST(DownloadPhpLog, RefusedNamesAreWrittenAsSentWithControlCharactersEscaped) {
    if (QStandardPaths::findExecutable(QStringLiteral("php")).isEmpty())
        GTEST_SKIP() << "no php-cli";
    const struct {
        const char* label;
        QByteArray list;
        QByteArray line;
    } cases[] = {
        {"control characters", "data\\a\x01\x1b[31m\x7f.bz2",
         "download.php: control character: data\\a\\x01\\x1b[31m\\x7f.bz2\n"},
        {"non-ASCII letters and separators",
         "\xc3\x96"
         "dland\\karte \xe3\x83\x9e.bz2",
         "download.php: missing: \xc3\x96"
         "dland\\karte \xe3\x83\x9e.bz2\n"},
        {"listed twice", "a.bz2*a.bz2", "download.php: listed twice: a.bz2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CliRun run = runCli(bzip2(c.list));
        EXPECT_TRUE(run.output.isEmpty());
        EXPECT_TRUE(run.log.endsWith(c.line)) << run.log.toStdString();
        EXPECT_EQ(run.log.count('\n'), 1) << "one line per refusal";
    }
}

TEST(DownloadPhpWithoutBz2, SaysSoInTheAnswerAndTheLog) {
    const QByteArray text = "download.php: PHP's bz2 extension is missing (install php-bz2)\n";
    if (!QStandardPaths::findExecutable(QStringLiteral("php")).isEmpty()) {
        const CliRun run = runCli(bzip2("a.bz2"), false);
        EXPECT_EQ(run.output, text);
        EXPECT_TRUE(run.log.contains("download.php: PHP lacks the bz2 extension"))
            << run.log.data();
    }

    // php-fpm without its configuration folder loads no bz2 extension.
    QTemporaryDir dir;
    const QString wrapper = dir.filePath(QStringLiteral("php-fpm-without-bz2"));
    ASSERT_TRUE(writeBytes(wrapper, "#!/bin/sh\n"
                                    "fpm=$(command -v php-fpm || ls /usr/sbin/php-fpm* | sort -V | "
                                    "tail -n1)\n"
                                    "exec \"$fpm\" -n \"$@\"\n"));
    ASSERT_TRUE(
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString root = dir.filePath(QStringLiteral("root"));
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_TRUE(QFile::copy(testutil::sourceDir() + QStringLiteral("/server/download.php"),
                            root + QStringLiteral("/download.php")));
    ASSERT_TRUE(writeBytes(root + QStringLiteral("/a.bz2"), bzip2("a")));

    const QByteArray saved = qgetenv("QM_PHP_FPM");
    qputenv("QM_PHP_FPM", QFile::encodeName(wrapper));
    testsupport::NginxServer server(root, 120);
    if (saved.isNull())
        qunsetenv("QM_PHP_FPM");
    else
        qputenv("QM_PHP_FPM", saved);
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    const HttpReply r = postBatch(server.baseUrl(), "a.bz2");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.contentType.startsWith("text/plain")) << r.contentType.data();
    EXPECT_EQ(r.body, text);
}

} // namespace
