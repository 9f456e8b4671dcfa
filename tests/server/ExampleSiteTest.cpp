// The operators' nginx example, run as written: only its ports, paths and certificate are
// replaced, then real nginx and php-fpm serve a small web root over HTTP and HTTPS.
#include "ServerTestUtil.h"
#include "support/LoopbackListener.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

using namespace servertest;

namespace {

QString findFpm() {
    QString fpm = QStandardPaths::findExecutable(QStringLiteral("php-fpm"));
    if (fpm.isEmpty()) {
        QStringList found =
            QDir(QStringLiteral("/usr/sbin")).entryList({QStringLiteral("php-fpm*")}, QDir::Files);
        found.sort();
        if (!found.isEmpty())
            fpm = QStringLiteral("/usr/sbin/") + found.last();
    }
    return fpm;
}

class ExampleSite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tmp_ = std::make_unique<QTemporaryDir>();
        const QString dir = tmp_->path();
        ASSERT_FALSE(dir.contains(QRegularExpression(QStringLiteral("[^A-Za-z0-9._/+-]"))));
        root_ = dir + QStringLiteral("/www");
        ASSERT_TRUE(writeBytes(root_ + QStringLiteral("/files.xml"), "<files/>"));
        ASSERT_TRUE(writeBytes(root_ + QStringLiteral("/files.xml.sig"), "SIG"));
        ASSERT_TRUE(writeBytes(root_ + QStringLiteral("/a.bz2"), bzip2("first")));
        ASSERT_TRUE(writeBytes(root_ + QStringLiteral("/sub/b.bz2"), bzip2("second")));
        ASSERT_TRUE(writeBytes(root_ + QStringLiteral("/other.php"), "<?php echo 1;"));
        ASSERT_TRUE(writeBytes(dir + QStringLiteral("/secret"), "SECRET-OUTSIDE"));
        ASSERT_TRUE(QFile::link(QStringLiteral("../secret"), root_ + QStringLiteral("/x.bz2")));
        ASSERT_TRUE(QFile::copy(testutil::sourceDir() + QStringLiteral("/server/download.php"),
                                root_ + QStringLiteral("/download.php")));
        ASSERT_TRUE(
            QFile::link(QStringLiteral("download.php"), root_ + QStringLiteral("/src.bz2")));

        const QString fpm = findFpm();
        const QString nginx = QStandardPaths::findExecutable(
            QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        ASSERT_FALSE(fpm.isEmpty() || nginx.isEmpty()) << "needs nginx and php-fpm";
        const bool root = ::geteuid() == 0;

        const QString certError = makeSelfSignedCertificate(
            QStringLiteral("updates.example.org"), QStringLiteral("DNS:updates.example.org"),
            dir + QStringLiteral("/cert.pem"), dir + QStringLiteral("/key.pem"));
        ASSERT_TRUE(certError.isEmpty()) << certError.toStdString();

        QByteArray pool = "[global]\nerror_log = " + dir.toUtf8() +
                          "/php-fpm.log\ndaemonize = no\n[www]\nlisten = " + dir.toUtf8() +
                          "/php.sock\npm = static\npm.max_children = 2\n";
        if (root)
            pool += "user = root\ngroup = root\n";
        ASSERT_TRUE(writeBytes(dir + QStringLiteral("/php-fpm.conf"), pool));

        // The example with this machine's ports, paths and certificate.
        QByteArray site =
            readBytes(testutil::sourceDir() + QStringLiteral("/server/nginx-site.conf.example"));
        httpPort_ = freePort();
        httpsPort_ = freePort();
        const std::pair<QByteArray, QByteArray> replacements[] = {
            {"listen 80;", "listen 127.0.0.1:" + QByteArray::number(httpPort_) + ";"},
            {"listen [::]:80;", ""},
            {"listen 443 ssl http2;",
             "listen 127.0.0.1:" + QByteArray::number(httpsPort_) + " ssl http2;"},
            {"listen [::]:443 ssl http2;", ""},
            {"/etc/letsencrypt/live/updates.example.org/fullchain.pem", dir.toUtf8() + "/cert.pem"},
            {"/etc/letsencrypt/live/updates.example.org/privkey.pem", dir.toUtf8() + "/key.pem"},
            {"root /srv/quellmarch/www;", "root " + root_.toUtf8() + ";"},
            {"unix:/run/php/php8.2-fpm.sock", "unix:" + dir.toUtf8() + "/php.sock"},
            {"include fastcgi_params;", "include /etc/nginx/fastcgi_params;"},
        };
        for (const auto& [from, to] : replacements) {
            ASSERT_EQ(site.count(from), 1) << "the example changed shape: " << from.data();
            site.replace(from, to);
        }
        ASSERT_TRUE(writeBytes(dir + QStringLiteral("/site.conf"), site));
        const QByteArray d = dir.toUtf8();
        QByteArray conf = root ? "user root root;\n" : "";
        conf += "daemon off;\npid " + d + "/nginx.pid;\nerror_log " + d +
                "/nginx-error.log;\nevents { worker_connections 64; }\nhttp {\n"
                "    access_log " +
                d + "/access.log;\n    client_body_temp_path " + d +
                "/body;\n    fastcgi_temp_path " + d + "/fastcgi;\n    proxy_temp_path " + d +
                "/proxy;\n    uwsgi_temp_path " + d + "/uwsgi;\n    scgi_temp_path " + d +
                "/scgi;\n    include " + d + "/site.conf;\n}\n";
        ASSERT_TRUE(writeBytes(dir + QStringLiteral("/nginx.conf"), conf));

        // Both stop by themselves should the test die.
        QStringList fpmArgs = {QStringLiteral("300"), fpm, QStringLiteral("--nodaemonize"),
                               QStringLiteral("--fpm-config"),
                               dir + QStringLiteral("/php-fpm.conf")};
        if (root)
            fpmArgs << QStringLiteral("-R");
        fpm_ = std::make_unique<QProcess>();
        nginx_ = std::make_unique<QProcess>();
        fpm_->start(QStringLiteral("timeout"), fpmArgs);
        nginx_->start(QStringLiteral("timeout"),
                      {QStringLiteral("300"), nginx, QStringLiteral("-p"), dir,
                       QStringLiteral("-e"), dir + QStringLiteral("/nginx-error.log"),
                       QStringLiteral("-c"), dir + QStringLiteral("/nginx.conf")});
        const bool up = testutil::spinUntil(
            [&] {
                return httpGet(http(QStringLiteral("files.xml"))).ok &&
                       QFile::exists(dir + QStringLiteral("/php.sock"));
            },
            20000);
        ASSERT_TRUE(up) << readBytes(dir + QStringLiteral("/nginx-error.log")).toStdString()
                        << nginx_->readAll().toStdString() << fpm_->readAll().toStdString();
    }
    static void TearDownTestSuite() {
        for (auto* p : {&nginx_, &fpm_}) {
            if (!*p)
                continue;
            (*p)->terminate();
            if (!(*p)->waitForFinished(10000))
                (*p)->kill();
            (*p)->waitForFinished(5000);
            p->reset();
        }
        tmp_.reset();
    }

    static quint16 freePort() {
        uint16_t port = 0;
        const int fd = testsupport::openLoopbackListener(port);
        if (fd >= 0)
            ::close(fd);
        return port;
    }
    static QString http(const QString& path) {
        return QStringLiteral("http://127.0.0.1:%1/").arg(httpPort_) + path;
    }
    static HttpReply get(bool tls, const QString& path) {
        if (!tls)
            return httpGet(http(path));
        const HttpOptions options{QFile::encodeName(tmp_->filePath(QStringLiteral("cert.pem"))),
                                  "updates.example.org:" + QByteArray::number(httpsPort_) +
                                      ":127.0.0.1"};
        return httpGet(QStringLiteral("https://updates.example.org:%1/").arg(httpsPort_) + path,
                       options);
    }

    static inline std::unique_ptr<QTemporaryDir> tmp_;
    static inline QString root_;
    static inline quint16 httpPort_ = 0;
    static inline quint16 httpsPort_ = 0;
    static inline std::unique_ptr<QProcess> nginx_;
    static inline std::unique_ptr<QProcess> fpm_;
};

TEST_F(ExampleSite, PlainHttpAndHttpsServeTheSameFilesWithoutRedirects) {
    const struct {
        const char* path;
        long status;
        QByteArray body;
        QByteArray cacheControl;
    } cases[] = {
        {"files.xml", 200, "<files/>", "no-store"},
        {"files.xml.sig", 200, "SIG", "no-store"},
        {"a.bz2", 200, bzip2("first"), "public, no-cache"},
        {"sub/b.bz2", 200, bzip2("second"), "public, no-cache"},
        {"other.php", 404, {}, {}},
        {"download.php", 403, {}, {}},
        {"", 404, {}, {}},
    };
    for (const bool tls : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(tls ? "https " : "http ") + c.path);
            const HttpReply r = get(tls, QLatin1String(c.path));
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.status, c.status);
            if (c.status == 200) {
                EXPECT_EQ(r.body, c.body);
                EXPECT_EQ(r.header("Cache-Control"), c.cacheControl);
            }
            EXPECT_FALSE(r.body.contains("<?php"));
        }
    }
    const HttpReply batch = postBatch(http(QString()), "a.bz2*sub\\b.bz2");
    EXPECT_EQ(batch.status, 200);
    EXPECT_EQ(batch.body, bzip2("first") + bzip2("second"));
    EXPECT_EQ(postBatch(http(QString()), "a.bz2*a.bz2").status, 400);
}

TEST_F(ExampleSite, LinksInTheWebRootAreNotServed) {
    for (const bool tls : {false, true}) {
        for (const char* path : {"x.bz2", "src.bz2"}) {
            SCOPED_TRACE(path);
            const HttpReply r = get(tls, QLatin1String(path));
            ASSERT_TRUE(r.ok);
            EXPECT_TRUE(r.status == 403 || r.status == 404) << r.status;
            EXPECT_FALSE(r.body.contains("SECRET-OUTSIDE"));
            EXPECT_FALSE(r.body.contains("<?php"));
        }
    }
}

} // namespace
