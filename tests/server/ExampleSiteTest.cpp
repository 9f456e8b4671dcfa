// The operators' nginx example, run as written: only its ports, paths and certificate are
// replaced, then real nginx and php-fpm serve a small web root over HTTP and HTTPS.
#include "ServerTestUtil.h"
#include "support/ChildProcess.h"
#include "support/LoopbackListener.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace servertest;
namespace fs = std::filesystem;

namespace {

std::string findFpm() {
    std::string fpm = findExecutable("php-fpm");
    if (fpm.empty()) {
        std::vector<std::string> found;
        std::error_code ec;
        for (fs::directory_iterator it("/usr/sbin", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.rfind("php-fpm", 0) == 0 && it->is_regular_file(ec))
                found.push_back(name);
        }
        std::sort(found.begin(), found.end());
        if (!found.empty())
            fpm = "/usr/sbin/" + found.back();
    }
    return fpm;
}

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ExampleSite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tmp_ = std::make_unique<testutil::TempDir>();
        const std::string dir = tmp_->path();
        ASSERT_FALSE(std::regex_search(dir, std::regex("[^A-Za-z0-9._/+-]")));
        root_ = dir + "/www";
        ASSERT_TRUE(writeBytes(root_ + "/files.xml", "<files/>"));
        ASSERT_TRUE(writeBytes(root_ + "/files.xml.sig", "SIG"));
        ASSERT_TRUE(writeBytes(root_ + "/a.bz2", bzip2("first")));
        ASSERT_TRUE(writeBytes(root_ + "/sub/b.bz2", bzip2("second")));
        ASSERT_TRUE(writeBytes(root_ + "/other.php", "<?php echo 1;"));
        ASSERT_TRUE(writeBytes(dir + "/secret", "SECRET-OUTSIDE"));
        std::error_code ec;
        fs::create_symlink("../secret", root_ + "/x.bz2", ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_TRUE(fs::copy_file(testutil::sourceDir() + "/server/download.php",
                                  root_ + "/download.php", ec))
            << ec.message();
        fs::create_symlink("download.php", root_ + "/src.bz2", ec);
        ASSERT_FALSE(ec) << ec.message();

        const std::string fpm = findFpm();
        const std::string nginx = findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
        ASSERT_FALSE(fpm.empty() || nginx.empty()) << "needs nginx and php-fpm";
        const bool root = ::geteuid() == 0;

        const std::string certError = makeSelfSignedCertificate(
            "updates.example.org", "DNS:updates.example.org", dir + "/cert.pem", dir + "/key.pem");
        ASSERT_TRUE(certError.empty()) << certError;

        std::string pool = "[global]\nerror_log = " + dir +
                           "/php-fpm.log\ndaemonize = no\n[www]\nlisten = " + dir +
                           "/php.sock\npm = static\npm.max_children = 2\n";
        if (root)
            pool += "user = root\ngroup = root\n";
        ASSERT_TRUE(writeBytes(dir + "/php-fpm.conf", pool));

        // The example with this machine's ports, paths and certificate.
        std::string site = readBytes(testutil::sourceDir() + "/server/nginx-site.conf.example");
        httpPort_ = freePort();
        httpsPort_ = freePort();
        const std::pair<std::string, std::string> replacements[] = {
            {"listen 80;", "listen 127.0.0.1:" + std::to_string(httpPort_) + ";"},
            {"listen [::]:80;", ""},
            {"listen 443 ssl http2;",
             "listen 127.0.0.1:" + std::to_string(httpsPort_) + " ssl http2;"},
            {"listen [::]:443 ssl http2;", ""},
            {"/etc/letsencrypt/live/updates.example.org/fullchain.pem", dir + "/cert.pem"},
            {"/etc/letsencrypt/live/updates.example.org/privkey.pem", dir + "/key.pem"},
            {"root /srv/quellmarch/www;", "root " + root_ + ";"},
            {"unix:/run/php/php8.2-fpm.sock", "unix:" + dir + "/php.sock"},
            {"include fastcgi_params;", "include /etc/nginx/fastcgi_params;"},
        };
        for (const auto& [from, to] : replacements) {
            ASSERT_EQ(occurrences(site, from), 1) << "the example changed shape: " << from;
            site.replace(site.find(from), from.size(), to);
        }
        ASSERT_TRUE(writeBytes(dir + "/site.conf", site));
        const std::string& d = dir;
        // The main context as docs/server.md asks for it, within this machine's file limit.
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        const rlim_t nofile = std::min<rlim_t>(files.rlim_max, 65536);
        std::string conf = root ? "user root root;\n" : "";
        conf += "daemon off;\nworker_processes 2;\nworker_rlimit_nofile " + std::to_string(nofile) +
                ";\npid " + d + "/nginx.pid;\nerror_log " + d +
                "/nginx-error.log;\nevents { worker_connections " +
                std::to_string(std::min<rlim_t>(16384, nofile / 4)) +
                "; }\nhttp {\n"
                "    access_log " +
                d + "/access.log;\n    client_body_temp_path " + d +
                "/body;\n    fastcgi_temp_path " + d + "/fastcgi;\n    proxy_temp_path " + d +
                "/proxy;\n    uwsgi_temp_path " + d + "/uwsgi;\n    scgi_temp_path " + d +
                "/scgi;\n    include " + d + "/site.conf;\n}\n";
        ASSERT_TRUE(writeBytes(dir + "/nginx.conf", conf));

        // Both stop by themselves should the test die.
        std::vector<std::string> fpmArgs = {"300", fpm, "--nodaemonize", "--fpm-config",
                                            dir + "/php-fpm.conf"};
        if (root)
            fpmArgs.push_back("-R");
        fpm_ = std::make_unique<testsupport::ChildProcess>();
        nginx_ = std::make_unique<testsupport::ChildProcess>();
        ASSERT_TRUE(fpm_->start("timeout", fpmArgs)) << fpm_->errorString();
        ASSERT_TRUE(nginx_->start("timeout", {"300", nginx, "-p", dir, "-e",
                                              dir + "/nginx-error.log", "-c", dir + "/nginx.conf"}))
            << nginx_->errorString();
        const bool up = testutil::spinUntil(
            [&] {
                std::error_code exists;
                return httpGet(http("files.xml")).ok && fs::exists(dir + "/php.sock", exists);
            },
            20000);
        ASSERT_TRUE(up) << readBytes(dir + "/nginx-error.log") << nginx_->standardOutput()
                        << nginx_->standardError() << fpm_->standardOutput()
                        << fpm_->standardError();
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

    static uint16_t freePort() {
        uint16_t port = 0;
        const int fd = testsupport::openLoopbackListener(port);
        if (fd >= 0)
            testsupport::closeSocket(fd);
        return port;
    }
    static std::string http(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(httpPort_) + "/" + path;
    }
    static HttpReply get(bool tls, const std::string& path) {
        if (!tls)
            return httpGet(http(path));
        const HttpOptions options{tmp_->filePath("cert.pem"),
                                  "updates.example.org:" + std::to_string(httpsPort_) +
                                      ":127.0.0.1"};
        return httpGet("https://updates.example.org:" + std::to_string(httpsPort_) + "/" + path,
                       options);
    }

    static inline std::unique_ptr<testutil::TempDir> tmp_;
    static inline std::string root_;
    static inline uint16_t httpPort_ = 0;
    static inline uint16_t httpsPort_ = 0;
    static inline std::unique_ptr<testsupport::ChildProcess> nginx_;
    static inline std::unique_ptr<testsupport::ChildProcess> fpm_;
};

TEST_F(ExampleSite, PlainHttpAndHttpsServeTheSameFilesWithoutRedirects) {
    const struct {
        const char* path;
        long status;
        std::string body;
        std::string cacheControl;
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
            const HttpReply r = get(tls, c.path);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.status, c.status);
            if (c.status == 200) {
                EXPECT_EQ(r.body, c.body);
                EXPECT_EQ(r.header("Cache-Control"), c.cacheControl);
            }
            EXPECT_FALSE(contains(r.body, "<?php"));
        }
    }
    const HttpReply batch = postBatch(http(std::string()), "a.bz2*sub\\b.bz2");
    EXPECT_EQ(batch.status, 200);
    EXPECT_EQ(batch.body, bzip2("first") + bzip2("second"));
    EXPECT_EQ(postBatch(http(std::string()), "a.bz2*a.bz2").status, 400);
}

TEST_F(ExampleSite, LinksInTheWebRootAreNotServed) {
    for (const bool tls : {false, true}) {
        for (const char* path : {"x.bz2", "src.bz2"}) {
            SCOPED_TRACE(path);
            const HttpReply r = get(tls, path);
            ASSERT_TRUE(r.ok);
            EXPECT_TRUE(r.status == 403 || r.status == 404) << r.status;
            EXPECT_FALSE(contains(r.body, "SECRET-OUTSIDE"));
            EXPECT_FALSE(contains(r.body, "<?php"));
        }
    }
}

// Hundreds of connections from one address that never finish their request header.
TEST_F(ExampleSite, KeepsServingWhileSlowHeaderSendersHoldConnections) {
    EXPECT_EQ(slowHeaderSiege(http(std::string()), 600, 10), "");
}

} // namespace
