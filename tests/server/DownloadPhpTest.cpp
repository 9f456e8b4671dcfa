// download.php and the static files behind nginx + php-fpm, asked the way the launcher asks.
#include "ServerTestUtil.h"
#include "support/ChildProcess.h"
#include "support/NginxServer.h"
#include "support/PublishTool.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace servertest;
namespace fs = std::filesystem;

namespace {

// Publishes a fixture game into a temporary web root, serves it through nginx and PHP, and
// compares the replies with the files on disk. The DownloadPhp tests share one server and one
// tree, built once before the first of them, so they must leave both unchanged. Decoys beside and
// inside the root show whether a path check or a link rule lets something through. The last two
// tests use folders of their own: one reads the script's error log through php-cli, the other runs
// PHP without its bz2 extension.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool link(const std::string& target, const std::string& name) {
    std::error_code ec;
    fs::create_symlink(target, name, ec);
    return !ec;
}

// create_directories returns false for a folder that already exists, so the result comes from
// asking whether the folder is there. Repeated calls for the same path therefore succeed.
bool makePath(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    return fs::is_directory(dir, ec);
}

// The state is static because the suite's setup fills it once for all tests. The web root is a
// subfolder of the temporary folder, which leaves room beside it for files that must stay
// unreachable.
class DownloadPhp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tmp_ = std::make_unique<testutil::TempDir>();
        root_ = tmp_->filePath("root");
        const auto r =
            testsupport::runPublish({testutil::sourceDir() + "/tests/fixtures/game", root_});
        ASSERT_EQ(r.exitCode, 0) << r.errors;
        // A valid .bz2 right next to the web root: only the path checks keep it out.
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        // The time makes the text differ from run to run, so finding it in a reply means that this
        // run's file was read.
        canaryText_ = "CANARY-" + std::to_string(now.count()) + "-never-served";
        canaryBz2_ = bzip2(canaryText_);
        ASSERT_TRUE(writeBytes(tmp_->filePath("canary.bz2"), canaryBz2_));
        ASSERT_TRUE(writeBytes(tmp_->filePath("canary"), canaryText_));
        ASSERT_TRUE(link(tmp_->filePath("canary.bz2"), root_ + "/link.bz2"));
        // This link leads from the root back to its parent, so "up/canary.bz2" names the canary
        // without any ".." in the path.
        ASSERT_TRUE(link(tmp_->path(), root_ + "/up"));
        // The name passes a check of the suffix alone, but there is no file to read: the batch
        // test expects 404 for it.
        ASSERT_TRUE(makePath(root_ + "/folder.bz2"));
        // Links nginx must not follow: to the script's source, and to a file inside the root.
        ASSERT_TRUE(link(root_ + "/download.php", root_ + "/source.bz2"));
        ASSERT_TRUE(link(root_ + "/readme.txt.bz2", root_ + "/inside.bz2"));
        // Files at and above the single-request limit, each with its own first bytes (the rest
        // is a hole: the files cost no disk).
        for (const auto& [name, size] : bigFiles_) {
            ASSERT_TRUE(makePath(root_ + "/big"));
            const std::string path = root_ + "/big/" + name;
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            // Each file starts with its own name, as in "BIG:a.bz2", so a reply that joins the
            // files in the wrong order differs from the expected bytes even where sizes match.
            const std::string head = std::string("BIG:") + name;
            ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
            // Growing the file leaves everything after the head reading as zeros.
            ASSERT_EQ(::ftruncate(fd, size), 0);
            ::close(fd);
        }
        server_ = std::make_unique<testsupport::NginxServer>(root_, 300);
        ASSERT_TRUE(server_->isRunning()) << server_->errorText();
        // The manifest is read from disk and not through the server, so the expected paths do not
        // depend on what is being tested.
        manifest_ = parseManifest(readBytes(root_ + "/files.xml"));
        ASSERT_TRUE(manifest_.ok);
    }
    static void TearDownTestSuite() {
        // The server goes first, while the folder it serves from still exists.
        server_.reset();
        tmp_.reset();
    }

    // Returns the published stream for a manifest path. The manifest separates folders with
    // backslashes, so "data\empty.bin" is read from "data/empty.bin.bz2" under the root.
    static std::string bz2Of(const std::string& manifestPath) {
        std::string rel = manifestPath;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        return readBytes(root_ + '/' + rel + ".bz2");
    }
    static std::string base() { return server_->baseUrl(); }
    // Looks for the canary both compressed and as plain text, since a leak could carry either
    // form.
    static void expectNoCanary(const std::string& body) {
        EXPECT_FALSE(contains(body, canaryBz2_)) << "the file outside the web root was served";
        EXPECT_FALSE(contains(body, canaryText_));
    }

    static inline std::unique_ptr<testutil::TempDir> tmp_;
    static inline std::unique_ptr<testsupport::NginxServer> server_;
    static inline std::string root_;
    static inline std::string canaryText_;
    static inline std::string canaryBz2_;
    static inline ParsedManifest manifest_;

    static constexpr int64_t singleLimit = 9437184;
    // The two limits add up to 18 MiB + 9 MiB = 27 MiB, or 28311552 bytes, the most one answer may
    // hold.
    static constexpr int64_t answerLimit = 18874368 + singleLimit;
    // The limit test picks these by index, so their order matters. Three files of 9 MiB fill an
    // answer exactly, d.bz2 leaves 4096 bytes free, and over.bz2 is one byte too large to be sent
    // at all.
    static constexpr std::pair<const char*, int64_t> bigFiles_[] = {
        {"a.bz2", singleLimit},        {"b.bz2", singleLimit},        {"c.bz2", singleLimit},
        {"d.bz2", singleLimit - 4096}, {"over.bz2", singleLimit + 1},
    };
};

TEST_F(DownloadPhp, BatchAnswersTheListedStreamsBackToBack) {
    ASSERT_GE(manifest_.elements.size(), 5u);
    std::string all;
    std::string allExpected;
    for (const Element& e : manifest_.elements) {
        all += e.path + ".bz2*";
        allExpected += bz2Of(e.path);
    }
    // Drops the last separator, which would otherwise add an empty entry to the list, and empty
    // entries are refused.
    all.pop_back();
    const Element& last = manifest_.elements.back();

    const struct {
        const char* label;
        std::string list;
        std::string expected;
    } cases[] = {
        {"every file", all, allExpected},
        {"one file, no separator", last.path + ".bz2", bz2Of(last.path)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const HttpReply r = postBatch(base(), c.list);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.contentType, "application/octet-stream");
        // The length must be that of all streams together, so a client can tell a complete answer
        // from one that broke off.
        EXPECT_EQ(r.header("Content-Length"), std::to_string(c.expected.size()));
        EXPECT_EQ(r.body, c.expected);
    }
}

TEST_F(DownloadPhp, SingleGetsFindEncodedPaths) {
    bool sawNonAscii = false;
    for (const Element& e : manifest_.elements) {
        SCOPED_TRACE(e.path);
        const std::string& path = e.path;
        // Bytes with the top bit set occur only in non-ASCII characters. The flag makes sure that
        // the encoding of such a name was really exercised.
        sawNonAscii |= std::any_of(path.begin(), path.end(), [](char c) { return c & 0x80; });
        // The same file is asked for through two ways of building its URL, and both must give the
        // same bytes.
        for (const std::string& url : {getUrl(base(), path), selfGetUrl(base(), path)}) {
            const HttpReply r = httpGet(url);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.status, 200) << url;
            EXPECT_EQ(r.body, bz2Of(e.path));
        }
    }
    EXPECT_TRUE(sawNonAscii) << "the fixture lost its non-ASCII name";
    const HttpReply manifest = httpGet(base() + "files.xml");
    EXPECT_EQ(manifest.status, 200);
    EXPECT_EQ(manifest.body, readBytes(root_ + "/files.xml"));
}

TEST_F(DownloadPhp, HostileListEntriesReadNothingOutsideTheWebRoot) {
    const std::string canaryPath = tmp_->filePath("canary.bz2");
    const struct {
        const char* label;
        std::string entry;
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
        {"NUL byte", std::string("readme.txt.bz2\0../canary.bz2", 29), 400},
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
    const std::string good = "readme.txt.bz2";
    const std::string goodBytes = bz2Of("readme.txt");
    // The entry after the bad one must be a different file: naming readme.txt twice would get the
    // whole list refused with 400 and hide what the bad entry does.
    const auto other = std::find_if(manifest_.elements.begin(), manifest_.elements.end(),
                                    [](const Element& e) { return e.path != "readme.txt"; });
    ASSERT_NE(other, manifest_.elements.end());
    const std::string otherGood = other->path + ".bz2";
    ASSERT_FALSE(goodBytes.empty());
    // Each entry is sent twice. Alone it decides the status, 400 or 404, with an empty body.
    // Between two good entries the answer is 200 and holds the first stream only, so the second
    // good file shows that the script stops instead of skipping the bad entry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const HttpReply first = postBatch(base(), c.entry);
        ASSERT_TRUE(first.ok);
        EXPECT_EQ(first.status, c.status);
        EXPECT_TRUE(first.body.empty());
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
    // The loop adds 99,998 names to the first, giving 99,999 entries. That stays below the cap of
    // 100,000, so the refusal must come from the repeated name (400) and not from the count (413).
    std::string amplifier = "readme.txt.bz2";
    for (int i = 1; i < 99999; ++i)
        amplifier += "*readme.txt.bz2";
    const struct {
        const char* label;
        std::string list;
    } cases[] = {
        {"side by side", "readme.txt.bz2*readme.txt.bz2"},
        {"apart", "readme.txt.bz2*big\\d.bz2*readme.txt.bz2"},
        {"with the other separator", "big\\d.bz2*readme.txt.bz2*big/d.bz2"},
        {"after a missing entry", "readme.txt.bz2*missing.bz2*readme.txt.bz2"},
        {"one small list, one file 99,999 times", amplifier},
    };
    // Unlike a bad entry in the middle of a list, a repeated name leaves no partial answer, even
    // if a missing file stands before the repeat. The check must therefore cover the whole list
    // before anything is sent. Both separators count as the same path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const HttpReply r = postBatch(base(), c.list);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status, 400);
        EXPECT_TRUE(r.body.empty());
    }
}

TEST_F(DownloadPhp, AnswerStopsBeforeItWouldPassBothLimitsTogether) {
    // The indexes follow bigFiles_: 0 to 2 are the full-size files a to c, 3 is d and 4 is over.
    std::string big[5];
    for (int i = 0; i < 5; ++i)
        big[i] = readBytes(root_ + "/big/" + bigFiles_[i].first);
    const std::string small = bz2Of("readme.txt");
    // Files a, b and d together leave exactly 4096 bytes of the 27 MiB. The second case works only
    // if the small stream fits into that gap.
    ASSERT_LT(small.size(), 4096u);
    const struct {
        const char* label;
        std::string list;
        std::string expected;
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
    // With the small file first, a and b still fit, but c would bring the total to 27 MiB plus the
    // small file, so the answer ends before c. Files are sent whole or not at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const HttpReply r = postBatch(base(), c.list);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status, 200);
        EXPECT_LE(static_cast<int64_t>(r.body.size()), answerLimit);
        EXPECT_EQ(r.header("Content-Length"), std::to_string(c.expected.size()));
        EXPECT_EQ(r.body.size(), c.expected.size());
        // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of both strings.
        EXPECT_TRUE(r.body == c.expected);
    }
}

TEST_F(DownloadPhp, ListBombIsRefusedAtTheCap) {
    // 786 bytes that decode to 1 GiB: PHP would run out of memory decoding it at once.
    const std::string bomb =
        readBytes(testutil::sourceDir() + "/tests/server/data/list-bomb-1gib.bz2");
    ASSERT_LT(bomb.size(), 1000u);
    std::string prefix;
    int64_t consumed = 0;
    // Decoding is bounded at one byte more than 16 MiB. It must stop unfinished with more than 16
    // MiB produced, which proves that the fixture passes the script's cap without unpacking the
    // full 1 GiB here.
    EXPECT_FALSE(bunzipOne(bomb, prefix, consumed, 16 * 1024 * 1024 + 1));
    ASSERT_GT(prefix.size(), 16u * 1024 * 1024) << "the fixture is no bomb";

    const HttpReply r = httpPost(base() + "download.php", "files=" + percentEncoded(bomb));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 413);
    EXPECT_TRUE(r.body.empty());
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
        const HttpReply r = httpGet(base() + c.path);
        ASSERT_TRUE(r.ok);
        // Either status will do, as long as nothing behind the link is sent.
        EXPECT_TRUE(r.status == 403 || r.status == 404) << r.status;
        EXPECT_FALSE(contains(r.body, "<?php"));
        expectNoCanary(r.body);
    }
    // An ordinary file of the same kind is served, so the refusals above come from the links and
    // not from the .bz2 name.
    const HttpReply real = httpGet(base() + "readme.txt.bz2");
    EXPECT_EQ(real.status, 200);
}

TEST_F(DownloadPhp, CachesKeepNoListAndRevalidateFiles) {
    const HttpReply list = httpGet(base() + "files.xml");
    EXPECT_EQ(list.status, 200);
    // The manifest must not be stored at all. The files may be, but "no-cache" makes a cache ask
    // again before using its copy, and the ETag lets it do so without a new download.
    EXPECT_EQ(list.header("Cache-Control"), "no-store");
    const HttpReply file = httpGet(base() + "readme.txt.bz2");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.header("Cache-Control"), "public, no-cache");
    EXPECT_FALSE(file.header("ETag").empty());
}

TEST_F(DownloadPhp, MalformedRequestsGetEmptyErrors) {
    const std::string php = base() + "download.php";
    // One repeated letter compresses to very little, so this list is small when sent and passes 16
    // MB only once decoded.
    const std::string longList(17 * 1024 * 1024, 'a');
    std::string manyEntries;
    // Counting from 0 through 100000 gives 100,001 entries, one above the cap. They all name the
    // same file, so the expected 413 also shows that the count is checked before repeated names,
    // which would give 400.
    for (int i = 0; i <= 100000; ++i)
        manyEntries += "a.bz2*";
    manyEntries.pop_back();

    const struct {
        const char* label;
        bool post;
        std::string url;
        std::string fields;
        long status;
    } cases[] = {
        {"GET of the script", false, php, {}, 403},
        {"no list", true, php, "other=1", 400},
        {"list not bzip2", true, php, "files=plain%20text", 400},
        {"list as an array", true, php, "files[]=x", 400},
        {"empty list", true, php, "files=" + percentEncoded(bzip2("")), 400},
        {"list longer than 16 MB", true, php, "files=" + percentEncoded(bzip2(longList)), 413},
        {"more than 100000 entries", true, php, "files=" + percentEncoded(bzip2(manyEntries)), 413},
        {"web root itself", false, base(), {}, 404},
        {"a folder", false, base() + "data/", {}, 404},
        {"a file that is not served", true, base() + "other.php", "x=1", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const HttpReply r = c.post ? httpPost(c.url, c.fields) : httpGet(c.url);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(contains(r.body, "<?php")) << "the script's source was served";
        EXPECT_FALSE(contains(r.body, "readme.txt")) << "a folder was listed";
        // Only posts to the script must have an empty body. The other requests are answered by the
        // web server, whose error pages may contain text.
        if (c.post && c.url == php) {
            EXPECT_TRUE(r.body.empty());
        }
    }
}

// The script under php-cli, for what it writes to the error log.
struct CliRun {
    std::string output;
    std::string log;
};

// Runs a copy of the script in a fresh folder with `payload` as the posted list, and returns what
// it printed and logged. The inline PHP code fills in the request variables a web server would
// set, then includes the script. The folder also holds a valid a.bz2, so a list naming it does not
// fail as missing.
CliRun runCli(const std::string& payload, bool withExtensions = true) {
    testutil::TempDir dir;
    const std::string script = dir.filePath("root/download.php");
    EXPECT_TRUE(makePath(dir.filePath("root")));
    std::error_code ec;
    EXPECT_TRUE(fs::copy_file(testutil::sourceDir() + "/server/download.php", script, ec));
    EXPECT_TRUE(writeBytes(dir.filePath("root/a.bz2"), bzip2("a")));
    const std::string log = dir.filePath("error.log");
    // The payload reaches the script on its standard input.
    const std::string input = dir.filePath("input");
    EXPECT_TRUE(writeBytes(input, payload));
    std::vector<std::string> args;
    if (!withExtensions)
        args.push_back("-n");
    args.insert(args.end(), {"-d", "error_log=" + log, "-r",
                             "$_SERVER['REQUEST_METHOD'] = 'POST';"
                             "$_POST = ['files' => file_get_contents('php://stdin')];"
                             "include $argv[1];",
                             "--", script});
    testsupport::ChildProcess php;
    testsupport::ChildProcess::Options options;
    const char* inputPath = input.c_str();
    // The lambda holds only a pointer into `input`, so that string must stay alive and unchanged
    // until the child has started.
    options.childSetup = [inputPath] {
        const int fd = ::open(inputPath, O_RDONLY);
        if (fd >= 0)
            ::dup2(fd, 0);
    };
    EXPECT_TRUE(php.start(findExecutable("php"), args, options)) << php.errorString();
    EXPECT_TRUE(php.waitForFinished(30000));
    // Both strings are read before the temporary folder, and the log in it, goes out of scope.
    return {php.standardOutput(), readBytes(log)};
}

bool endsWith(const std::string& text, const std::string& end) {
    // The size check must come first: for a text shorter than `end` the unsigned subtraction would
    // wrap around.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(DownloadPhpLog, RefusedNamesAreWrittenAsSentWithControlCharactersEscaped) {
    if (findExecutable("php").empty())
        GTEST_SKIP() << "no php-cli";
    // Control bytes appear in the log as a backslash, x and two hex digits, so 0x1b becomes \x1b.
    // Bytes from 0x80 up stay as they are, which keeps UTF-8 names readable, and backslashes are
    // not doubled.
    const struct {
        const char* label;
        std::string list;
        std::string line;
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
        EXPECT_TRUE(run.output.empty());
        // Only the end is compared, because PHP puts a time stamp before each message in its log
        // file.
        EXPECT_TRUE(endsWith(run.log, c.line)) << run.log;
        EXPECT_EQ(std::count(run.log.begin(), run.log.end(), '\n'), 1) << "one line per refusal";
    }
}

TEST(DownloadPhpWithoutBz2, SaysSoInTheAnswerAndTheLog) {
    const std::string text = "download.php: PHP's bz2 extension is missing (install php-bz2)\n";
    // Without php-cli only this half is left out. The half with php-fpm below still runs.
    if (!findExecutable("php").empty()) {
        const CliRun run = runCli(bzip2("a.bz2"), false);
        EXPECT_EQ(run.output, text);
        EXPECT_TRUE(contains(run.log, "download.php: PHP lacks the bz2 extension")) << run.log;
    }

    // php-fpm without its configuration folder loads no bz2 extension.
    testutil::TempDir dir;
    // The wrapper takes php-fpm from the path, or else the highest version in /usr/sbin, and puts
    // -n before the arguments it was given. Through exec, php-fpm replaces the shell and keeps its
    // process id, so signals sent to the started process reach it.
    const std::string wrapper = dir.filePath("php-fpm-without-bz2");
    ASSERT_TRUE(writeBytes(wrapper, "#!/bin/sh\n"
                                    "fpm=$(command -v php-fpm || ls /usr/sbin/php-fpm* | sort -V | "
                                    "tail -n1)\n"
                                    "exec \"$fpm\" -n \"$@\"\n"));
    ASSERT_EQ(::chmod(wrapper.c_str(), S_IRUSR | S_IWUSR | S_IXUSR), 0);
    const std::string root = dir.filePath("root");
    ASSERT_TRUE(makePath(root));
    std::error_code ec;
    ASSERT_TRUE(
        fs::copy_file(testutil::sourceDir() + "/server/download.php", root + "/download.php", ec))
        << ec.message();
    ASSERT_TRUE(writeBytes(root + "/a.bz2", bzip2("a")));

    const char* saved = std::getenv("QM_PHP_FPM");
    // The value is copied before setenv, which may invalidate the pointer from getenv. After that
    // the pointer only tells whether the variable was set.
    const std::string savedValue = saved ? saved : "";
    ::setenv("QM_PHP_FPM", wrapper.c_str(), 1);
    // The variable is changed only while the server is being constructed. It is restored before
    // the first assertion that could leave the test, so a failure does not pass the wrapper on to
    // later tests. A variable that was unset is removed again, not left empty.
    testsupport::NginxServer server(root, 120);
    if (!saved)
        ::unsetenv("QM_PHP_FPM");
    else
        ::setenv("QM_PHP_FPM", savedValue.c_str(), 1);
    ASSERT_TRUE(server.isRunning()) << server.errorText();
    const HttpReply r = postBatch(server.baseUrl(), "a.bz2");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 500);
    // Only the start is compared, so a character set after the type is accepted.
    EXPECT_EQ(r.contentType.rfind("text/plain", 0), 0u) << r.contentType;
    EXPECT_EQ(r.body, text);
}

} // namespace
