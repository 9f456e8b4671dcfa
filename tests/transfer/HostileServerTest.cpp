// Requests against servers that misbehave on purpose: a flood after a large entry's answer, a
// trickle, and a game with more files than one batch list may name.
#include "TransferFixture.h"
#include "support/FaultServer.h"
#include "support/LoopbackListener.h"
#include "support/TestUtil.h"
#include "transfer/Pipeline.h"
#include "transfer/Requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::Bz2Compress;
using testsupport::Md5Hex;

// Answers every GET of "<name>" with `body` (no length, ended by closing); the answer for
// `floodAfter` is followed by up to `floodBytes` of junk; with `trickle`, every answer comes
// two bytes a second.
struct HostileServer {
    std::map<std::string, std::string> bodies;
    std::string floodAfter;
    int64_t floodBytes = 0;
    bool trickle = false;
    testsupport::LoopbackServer loopback{60000, [this](int c) { serve(c); }};

    void serve(int connection) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const std::ptrdiff_t n = testsupport::receiveSome(connection, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
        }
        std::smatch m;
        std::regex_search(request, m, std::regex("^GET /([^ ]*) "));
        const std::string name = m.size() > 1 ? m[1].str() : "";
        std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
        const std::string& body = bodies[name];
        bool ok = testsupport::sendAll(connection, head.data(), head.size());
        if (trickle) {
            for (size_t at = 0; ok && at < body.size() && !loopback.stopping(); at += 2) {
                ok = testsupport::sendAll(connection, body.data() + at,
                                          std::min<size_t>(2, body.size() - at));
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        } else {
            ok = ok && testsupport::sendAll(connection, body.data(), body.size());
        }
        if (name == floodAfter) {
            const std::string junk(1 << 20, 'J');
            for (int64_t sent = 0; ok && sent < floodBytes && !loopback.stopping();
                 sent += static_cast<int64_t>(junk.size()))
                ok = testsupport::sendAll(connection, junk.data(), junk.size());
        }
        testsupport::closeSocket(connection);
    }
};

class HostileServerTest : public enginetest::TransferFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(enterDir(dir.path()));
    }
    void TearDown() override {
        if (thr)
            thr->pipeline().CloseOutput(true);
        TransferFixture::TearDown();
    }
    // A transfer object for `baseUrl`; refreshes apply on this thread.
    TTransferThread& thread(const std::string& baseUrl, int stallSeconds = 0) {
        TransferSettings s = windowSettings(baseUrl);
        s.appDir = dir.path();
        s.stallTimeoutSeconds = stallSeconds;
        thr = makeDirectThread(s);
        return *thr;
    }
    static File entry(const std::string& path, const std::string& content,
                      const std::string& stream) {
        return File(false, false, path, Md5Hex(content), static_cast<int64_t>(stream.size()));
    }

    testutil::TempDir dir;
    std::unique_ptr<TTransferThread> thr;
};

// Incompressible bytes: a stream larger than the single-request limit that takes a worker a
// while to decode.
std::string noise(size_t size) {
    std::mt19937 random(5);
    std::string out(size, '\0');
    for (char& ch : out)
        ch = static_cast<char>(random());
    return out;
}

} // namespace

// Junk after a large entry's genuine answer, sent as fast as the connection takes it while a
// worker decodes that entry: what the pipeline holds stays near the entry's size, and the junk
// fails the request.
TEST_F(HostileServerTest, AFloodAfterALargeAnswerIsNotHeld) {
    const std::string content = noise(static_cast<size_t>(kSingleRequestLimit) + 300'000);
    const std::string stream = Bz2Compress(content);
    ASSERT_GT(static_cast<int64_t>(stream.size()), kSingleRequestLimit);
    HostileServer server;
    server.bodies = {{"one.bin.bz2", stream}, {"two.bin.bz2", stream}};
    server.floodAfter = "two.bin.bz2";
    server.floodBytes = int64_t{1} << 30;
    TTransferThread& t = thread(server.loopback.baseUrl());
    std::vector<File> entries{entry("one.bin", content, stream), entry("two.bin", content, stream),
                              File::End()};
    t.pipeline().StartPhase(entries.data(), 2 * static_cast<int64_t>(stream.size()));

    EXPECT_FALSE(DownloadFiles(&t, entries, 2 * static_cast<int64_t>(stream.size())));
    server.loopback.stop();
    // Both answers whole, a piece of junk and the buffers' spare room; not what was sent.
    const int64_t bound = 3 * static_cast<int64_t>(stream.size());
    RecordProperty("peakHeldBytes", std::to_string(t.pipeline().peakHeldBytes()));
    EXPECT_LT(t.pipeline().peakHeldBytes(), bound);
    EXPECT_EQ(testsupport::ReadFile("one.bin"), content);
    ASSERT_FALSE(sink.records().empty());
    EXPECT_EQ(sink.records().back().caption, "Unable to download...") << sink.records().back().text;
    EXPECT_EQ(testsupport::ReadFile("two.bin"), content);
}

// A server that sends two bytes a second is a stalled one: the request fails once the stall
// time-out has passed, not when the answer ends.
TEST_F(HostileServerTest, ATrickleFailsAtTheStallTimeout) {
    const std::string content = "a file the server sends slowly\n";
    const std::string stream = Bz2Compress(content);
    HostileServer server;
    server.bodies = {{"slow.txt.bz2", stream}};
    server.trickle = true;
    TTransferThread& t = thread(server.loopback.baseUrl(), 2);
    std::vector<File> entries{entry("slow.txt", content, stream), File::End()};
    // One GET, as a large entry's.
    entries[0].size = kSingleRequestLimit + 1;
    t.pipeline().StartPhase(entries.data(), entries[0].size);

    // The answer would take a minute at this rate; the stall time-out is two seconds.
    const auto started = std::chrono::steady_clock::now();
    const bool done = DownloadFiles(&t, entries, entries[0].size);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    server.loopback.stop();
    EXPECT_FALSE(done);
    EXPECT_LT(seconds, static_cast<int64_t>(stream.size() / 2));
    EXPECT_NE(t.cause().find("too slow"), std::string::npos) << t.cause();
}

// A game with more files than download.php takes in one list installs: its batches stay
// within the endpoint's count and list length.
TEST_F(HostileServerTest, BatchesStayWithinWhatDownloadPhpTakes) {
    std::ifstream php(testutil::sourceDir() + "/server/download.php");
    std::stringstream text;
    text << php.rdbuf();
    std::smatch m;
    const std::string source = text.str();
    ASSERT_TRUE(std::regex_search(source, m, std::regex(R"(const MAX_ENTRIES = (\d+);)")));
    const size_t maxEntries = std::stoul(m[1].str());
    ASSERT_TRUE(std::regex_search(
        source, m, std::regex(R"(const MAX_LIST_BYTES = (\d+) \* (\d+) \* (\d+);)")));
    const size_t maxListBytes =
        std::stoul(m[1].str()) * std::stoul(m[2].str()) * std::stoul(m[3].str());

    // Names of every length up to the longest a list takes; the batch must end before either
    // of download.php's limits and before the request body passes the server's 8 MB.
    struct Case {
        size_t nameLength;
        size_t files;
    };
    for (const Case& c : {Case{1, maxEntries + 1}, Case{200, 40'000}, Case{4000, 2'000}}) {
        SCOPED_TRACE(c.nameLength);
        const std::string name(c.nameLength, 'n');
        size_t count = 0;
        size_t listBytes = 0;
        while (count < c.files && BatchHasRoom(count, listBytes, name)) {
            ++count;
            listBytes += name.size() + 5;
        }
        EXPECT_GE(count, 1u);
        EXPECT_LT(count, maxEntries);
        // The list as sent: no "*" after the last name.
        EXPECT_LE(listBytes - 1, maxListBytes);
        EXPECT_LE(3 * (listBytes + listBytes / 100 + 601) + 6, size_t{8} * 1024 * 1024);
    }
}

// The whole way: one file more than a batch takes arrives in two batches (a game of 100,001
// files goes the same way, in six).
TEST_F(HostileServerTest, MoreFilesThanABatchTakesInstall) {
    const std::string root = dir.path() + "/web";
    const std::string stream = Bz2Compress("");
    const int kFiles = static_cast<int>(kBatchEntries);
    std::vector<File> entries;
    for (int i = 0; i <= kFiles; ++i) {
        char path[32];
        std::snprintf(path, sizeof path, "d\\%06d.txt", i);
        entries.push_back(
            File(false, false, path, Md5Hex(""), static_cast<int64_t>(stream.size())));
        char file[48];
        std::snprintf(file, sizeof file, "/d/%06d.txt.bz2", i);
        testsupport::WriteFile(root + file, stream);
    }
    entries.push_back(File::End());
    testsupport::FaultServer server(root, 300000);
    TTransferThread& t = thread(server.baseUrl());
    const int64_t total = static_cast<int64_t>(stream.size()) * (kFiles + 1);
    t.pipeline().StartPhase(entries.data(), total);

    EXPECT_TRUE(DownloadFiles(&t, entries, total));
    EXPECT_EQ(t.pipeline().current(), &entries.back());
    size_t batches = 0;
    for (const auto& request : server.requests()) {
        ++batches;
        EXPECT_LE(request.list.size(), kBatchEntries);
    }
    EXPECT_EQ(batches, 2u);
    char last[32];
    std::snprintf(last, sizeof last, "d/%06d.txt", kFiles);
    EXPECT_TRUE(fs::exists(last));
    EXPECT_TRUE(sink.records().empty());
}
