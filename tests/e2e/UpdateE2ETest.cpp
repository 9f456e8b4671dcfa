// End to end: qm-publish writes a web root, nginx + php-fpm with our download.php serve it on
// 127.0.0.1, and qm-update, run as its own process the way an operator runs it, brings a game
// folder up to date from it.
#include "JsonReader.h"
#include "NginxSite.h"
#include "StallServer.h"
#include "UpdateRun.h"
#include "server/ServerTestUtil.h"
#include "support/NginxServer.h"
#include "support/PublishTool.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace servertest;
using namespace e2e;
using testutil::contains;

namespace {

namespace fs = std::filesystem;

constexpr int kUpToDate = 0;
constexpr int kUpdateFailed = 1;
constexpr int kUsageError = 2;

// The engine's single-request limit: a compressed file above it is fetched by its own GET.
constexpr int64_t kSingleRequestLimit = 9437184;

const std::string kGamePath = "bin\\game.sh";
const std::string kStampFile = "bin/data.dat";
const std::string kNewLauncherLine =
    "The server offers a new launcher (Quellmarch); the headless updater does not replace "
    "itself.";

// `limitWrites`: the child's files cannot grow past 64 KiB (writes fail as on a full disk).
UpdateRun runUpdate(const std::vector<std::string>& arguments, bool limitWrites = false) {
    if (!limitWrites)
        return runUpdateTool(arguments);
    return runUpdateTool(arguments, [] {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 65536;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_IGN);
    });
}

UpdateRun update(const std::string& folder, const std::string& baseUrl,
                 const std::vector<std::string>& more = {}, bool limitWrites = false) {
    std::vector<std::string> arguments = {"--folder", folder,        "--base-url",
                                          baseUrl,    "--game-path", kGamePath};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return runUpdate(arguments, limitWrites);
}

std::string randomBytes(size_t size) {
    static std::mt19937_64 generator{std::random_device{}()};
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// The decimal number the whole text spells (white space around it aside), else 0.
int64_t toLongLong(const std::string& text) {
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r'))
        ++end;
    return !text.empty() && end && *end == '\0' ? value : 0;
}

int64_t fileSize(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(fs::path(path), ec);
    return ec ? 0 : static_cast<int64_t>(size);
}

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

bool isDir(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(fs::path(path), ec);
}

bool removeFile(const std::string& path) {
    std::error_code ec;
    return fs::remove(fs::path(path), ec);
}

// What a real client folder holds: nested folders, spaces, non-ASCII names, an empty file, a
// file too large for a batch, many small files.
bool writeMixedGame(const std::string& dir) {
    bool ok = write(dir, "bin/game.sh", "#!/bin/sh\necho started\n") &&
              write(dir, "bin/engine.so", randomBytes(20000)) &&
              write(dir, "data/levels/forest/deep/cave.lvl", repeated("cave ", 3000)) &&
              write(dir, "sounds/ambient loop.raw", randomBytes(40000)) &&
              write(dir, "My Saves/slot 1.sav", "slot one\n") &&
              write(dir, "maps/\u00d6dland.map", "heath\n") &&
              write(dir, "\u0442\u0435\u043a\u0441\u0442/\u043f\u0440\u0438\u0432\u0435\u0442.txt",
                    "privet\n") &&
              write(dir, "\u65e5\u672c/\u30c7\u30fc\u30bf.bin", randomBytes(3000)) &&
              write(dir, "config/empty.cfg", std::string()) &&
              // Random bytes do not compress: the .bz2 stays above the single-request limit.
              write(dir, "paks/big data.pak", randomBytes(9600000)) &&
              // A second one: its answer is decoded while the first batch arrives.
              write(dir, "paks/more data.pak", randomBytes(9500000));
    for (int i = 0; ok && i < 300; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "many/file %03d.txt", i);
        ok = write(dir, name, "small file " + std::to_string(i) + "\n");
    }
    return ok;
}

// The files of `folder` apart from data.dat and the launcher, byte for byte those of `game`.
void expectSameFiles(const std::string& game, const std::string& folder) {
    std::vector<std::string> installed = filesBelow(folder);
    std::erase(installed, kStampFile);
    std::erase(installed, "Quellmarch");
    ASSERT_EQ(installed, filesBelow(game));
    for (const std::string& path : installed) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(readBytes(folder + "/" + path) == readBytes(game + "/" + path));
    }
}

// 2001-02-03 04:05:06 UTC.
const time_t kLongAgo = [] {
    tm when{};
    when.tm_year = 2001 - 1900;
    when.tm_mon = 1;
    when.tm_mday = 3;
    when.tm_hour = 4;
    when.tm_min = 5;
    when.tm_sec = 6;
    return ::timegm(&when);
}();

bool modifiedLongAgo(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && info.st_mtim.tv_sec == kLongAgo &&
           info.st_mtim.tv_nsec / 1000000 == 0;
}

// Dates every file long ago, so that any rewrite shows.
void ageFiles(const std::string& folder) {
    for (const std::string& path : filesBelow(folder)) {
        const timespec times[2] = {{0, UTIME_OMIT}, {kLongAgo, 0}};
        const std::string full = folder + "/" + path;
        ASSERT_TRUE(::access(full.c_str(), R_OK | W_OK) == 0 &&
                    ::utimensat(AT_FDCWD, full.c_str(), times, 0) == 0)
            << path;
    }
}

std::vector<std::string> rewrittenFiles(const std::string& folder) {
    std::vector<std::string> out;
    for (const std::string& path : filesBelow(folder)) {
        if (!modifiedLongAgo(folder + "/" + path))
            out.push_back(path);
    }
    return out;
}

// What qm-update prints for a file that arrived, by its manifest path.
std::string fetchedLine(const std::string& path, int64_t bytes) {
    return "Fetched " + path + " (" + std::to_string(bytes) + (bytes == 1 ? " byte)" : " bytes)");
}

// The run's lines for the files that arrived, in order.
std::vector<std::string> fetchedLines(const UpdateRun& r) {
    std::vector<std::string> lines;
    for (const std::string& line : testutil::split(r.out, '\n'))
        if (line.starts_with("Fetched "))
            lines.push_back(line);
    return lines;
}

std::vector<std::string> sorted(std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return list;
}

// The lines qm-update prints for these files of `game` (manifest paths), sorted.
std::vector<std::string> expectedLines(const std::string& game,
                                       const std::vector<std::string>& paths) {
    std::vector<std::string> lines;
    for (const std::string& path : paths) {
        std::string local = path;
        std::replace(local.begin(), local.end(), '\\', '/');
        lines.push_back(fetchedLine(path, fileSize(game + "/" + local)));
    }
    return sorted(lines);
}

int64_t bytesBelow(const std::string& dir) {
    int64_t bytes = 0;
    for (const std::string& path : filesBelow(dir))
        bytes += fileSize(dir + "/" + path);
    return bytes;
}

std::string hex(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

// One published game and its server for the whole suite; the big file makes them worth
// sharing. Tests work on copies of one installed folder.
class UpdateE2E : public ::testing::Test {
protected:
    static constexpr uint64_t kStamp = 0x67a1f3c0;

    static void SetUpTestSuite() {
        suite_ = std::make_unique<testutil::TempDir>();
        const std::string launcher = suite_->filePath("Quellmarch");
        if (!writeMixedGame(game()) ||
            !writeBytes(launcher,
                        testsupport::configuredLauncher(repeated("launcher build 7\n", 400)))) {
            setupError_ = "cannot write the game";
            return;
        }
        const auto published = testsupport::runPublish(
            {"--stamp", hex(kStamp), "--critical", "bin/*", "--self", launcher, game(), web()});
        if (published.exitCode != 0) {
            setupError_ = "qm-publish failed: " + published.errors;
            return;
        }
        server_ = std::make_unique<testsupport::NginxServer>(web(), 300);
        if (!server_->isRunning())
            setupError_ = "nginx + php-fpm did not start: " + server_->errorText();
    }
    static void TearDownTestSuite() {
        server_.reset();
        suite_.reset();
    }
    void SetUp() override {
        ASSERT_EQ(setupError_, std::string());
        ASSERT_TRUE(tmp_.isValid());
    }

    static std::string game() { return suite_->filePath("game"); }
    static std::string web() { return suite_->filePath("web"); }
    static std::string base() { return server_->baseUrl(); }
    std::string folder(const std::string& name) const { return tmp_.filePath(name); }

    // A copy of a folder installed from the suite's server (installed once, on first use).
    std::string installedCopy(const std::string& name) {
        const std::string reference = suite_->filePath("installed");
        if (!exists(reference)) {
            const UpdateRun r = update(reference, base());
            if (r.exitCode != kUpToDate) {
                ADD_FAILURE() << describe(r);
                std::error_code ec;
                fs::remove_all(fs::path(reference), ec);
                return {};
            }
        }
        const std::string copy = folder(name);
        return copyTree(reference, copy) ? copy : std::string();
    }

    testutil::TempDir tmp_;

    static inline std::unique_ptr<testutil::TempDir> suite_;
    static inline std::unique_ptr<testsupport::NginxServer> server_;
    static inline std::string setupError_;
};

TEST_F(UpdateE2E, FirstInstallThenSecondStartIsUpToDateWithoutRewritingAnything) {
    // The manifest holds what the test is about: a file that needs its own GET.
    const ParsedManifest manifest = parseManifest(readBytes(web() + "/files.xml"));
    ASSERT_TRUE(manifest.ok);
    int64_t largest = 0;
    for (const Element& e : manifest.elements)
        largest = std::max(largest, toLongLong(e.size));
    EXPECT_GT(largest, kSingleRequestLimit);

    const std::string dir = folder("fresh game"); // created by the updater
    const UpdateRun first = update(dir, base());
    ASSERT_EQ(first.exitCode, kUpToDate) << describe(first);
    EXPECT_TRUE(first.out.starts_with("Downloading updates list\n")) << describe(first);
    EXPECT_TRUE(contains(first.out, "\nChecking files\n"));
    EXPECT_TRUE(beforeSummary(first.out).ends_with("\nYou may start the game\n"))
        << describe(first);
    // A line for every file, in the order they were fetched: the list's, with the critical
    // entries swapped to the front (the check's order), then the files above the single-request
    // limit (their own GETs come first).
    std::vector<Element> files;
    for (const Element& e : manifest.elements)
        if (e.name != "self")
            files.push_back(e);
    const auto toFront = [&files](const auto& takes) {
        size_t front = 0;
        for (size_t j = 0; j < files.size(); ++j)
            if (takes(files[j]))
                std::swap(files[front++], files[j]);
    };
    toFront([](const Element& e) { return e.name == "critical"; });
    toFront([](const Element& e) { return toLongLong(e.size) > kSingleRequestLimit; });
    std::vector<std::string> expected;
    for (const Element& e : files)
        expected.push_back(expectedLines(game(), {e.path}).front());
    EXPECT_EQ(fetchedLines(first), expected);
    EXPECT_TRUE(contains(first.out, "\nSummary: " + std::to_string(files.size()) +
                                        " files fetched, " + std::to_string(bytesBelow(game())) +
                                        " bytes in "))
        << describe(first);
    EXPECT_TRUE(contains(first.out, kNewLauncherLine + "\n"));
    // Output into a pipe is plain lines: no live progress line, no escape sequences.
    EXPECT_FALSE(contains(first.out, "\r") || contains(first.out, "\x1b"));
    EXPECT_EQ(first.err, std::string());
    expectSameFiles(game(), dir);
    EXPECT_TRUE(readBytes(dir + "/" + kStampFile) == stampBytes(kStamp));
    EXPECT_FALSE(exists(dir + "/Quellmarch"));

    // Second start. The folder now holds the launcher the server offers: nothing to say.
    std::error_code ec;
    ASSERT_TRUE(fs::copy_file(suite_->filePath("Quellmarch"), dir + "/Quellmarch", ec))
        << ec.message();
    ageFiles(dir);
    const UpdateRun second = update(dir, base());
    ASSERT_EQ(second.exitCode, kUpToDate) << describe(second);
    EXPECT_EQ(beforeSummary(second.out), "Downloading updates list\nChecking files\n"
                                         "All files are up to date\n");
    EXPECT_TRUE(contains(second.out, "\nSummary: 0 files fetched, 0 bytes in "));
    EXPECT_EQ(second.err, std::string());
    EXPECT_EQ(rewrittenFiles(dir), std::vector<std::string>());
}

// Every line of a --json run as an object; the test fails on a line that is not one.
std::vector<JsonValue> jsonLines(const UpdateRun& r) {
    std::vector<JsonValue> objects;
    for (const std::string& line : testutil::split(r.out, '\n', true)) {
        const std::optional<JsonValue> doc = parseJson(line);
        EXPECT_TRUE(doc && doc->isObject()) << line;
        objects.push_back(doc && doc->isObject() ? *doc : JsonValue{});
    }
    return objects;
}

std::vector<std::string> typesOf(const std::vector<JsonValue>& objects) {
    std::vector<std::string> types;
    for (const JsonValue& o : objects)
        types.push_back(o.text("type"));
    return types;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Where `item` first stands in `list`, -1 when it does not.
// The first `item` at or after `from`; -1 when there is none.
int64_t indexOf(const std::vector<std::string>& list, const std::string& item, int64_t from = 0) {
    const auto it =
        std::find(list.begin() + std::min<int64_t>(from, std::ssize(list)), list.end(), item);
    return it == list.end() ? -1 : static_cast<int64_t>(it - list.begin());
}

TEST_F(UpdateE2E, JsonAndQuietRunsSayOnlyWhatTheyPromise) {
    const std::string dir = folder("json");
    const UpdateRun first = update(dir, base(), {"--json"});
    ASSERT_EQ(first.exitCode, kUpToDate) << describe(first);
    EXPECT_EQ(first.err, std::string());
    std::vector<JsonValue> objects = jsonLines(first);
    ASSERT_FALSE(objects.empty()) << describe(first);
    const std::vector<std::string> types = typesOf(objects);
    EXPECT_TRUE(has(types, "status"));
    EXPECT_TRUE(has(types, "progress"));
    EXPECT_EQ(std::count(types.begin(), types.end(), "summary"), 1);
    EXPECT_EQ(objects.back().text("type"), "summary");
    EXPECT_EQ(objects.back().text("result"), "updated");
    EXPECT_EQ(objects.back().integer("exit", -1), kUpToDate);
    // One object per file; the summary counts them.
    std::vector<std::string> paths;
    int64_t bytes = 0;
    for (const JsonValue& o : objects) {
        if (o.text("type") != "file")
            continue;
        std::string path = o.text("path");
        std::replace(path.begin(), path.end(), '\\', '/');
        paths.push_back(path);
        bytes += o.integer("bytes", -1);
    }
    EXPECT_EQ(sorted(paths), filesBelow(game()));
    EXPECT_EQ(bytes, bytesBelow(game()));
    EXPECT_EQ(objects.back().integer("files", -1), static_cast<int64_t>(paths.size()));
    EXPECT_EQ(objects.back().integer("bytes", -1), bytes);
    EXPECT_GT(objects.back().number("bytesPerSecond"), 0.0);
    expectSameFiles(game(), dir);

    ageFiles(dir);
    const UpdateRun second = update(dir, base(), {"--json"});
    ASSERT_EQ(second.exitCode, kUpToDate) << describe(second);
    objects = jsonLines(second);
    ASSERT_FALSE(objects.empty()) << describe(second);
    EXPECT_EQ(objects.back().text("result"), "up-to-date");
    EXPECT_EQ(objects.back().integer("files", -1), 0);
    EXPECT_FALSE(has(typesOf(objects), "file"));

    const std::string quietDir = folder("quiet");
    const UpdateRun quiet = update(quietDir, base(), {"--quiet"});
    ASSERT_EQ(quiet.exitCode, kUpToDate) << describe(quiet);
    EXPECT_EQ(quiet.out, std::string());
    EXPECT_EQ(quiet.err, std::string());
    expectSameFiles(game(), quietDir);
}

TEST(UpdateE2EQuietJson, AFailureKeepsItsBoxAndCauseInBothForms) {
    testutil::TempDir tmp;
    const uint16_t port = e2e::ClosedPort();
    ASSERT_NE(port, 0);
    const std::string baseUrl = "http://127.0.0.1:" + std::to_string(port) + "/";

    const UpdateRun quiet = update(tmp.filePath("q"), baseUrl, {"--quiet"});
    EXPECT_EQ(quiet.exitCode, kUpdateFailed) << describe(quiet);
    EXPECT_EQ(quiet.out, std::string());
    EXPECT_TRUE(std::regex_search(
        quiet.err,
        std::regex("^\\[error\\] Unable to download\\.\\.\\.\n  cause: http://127\\.0\\.0\\.1:"
                   "[0-9]+/files\\.xml: [^\n]+\nqm-update: the update failed\n$")))
        << describe(quiet);

    const UpdateRun json = update(tmp.filePath("j"), baseUrl, {"--json"});
    EXPECT_EQ(json.exitCode, kUpdateFailed) << describe(json);
    EXPECT_EQ(json.err, std::string());
    const std::vector<JsonValue> objects = jsonLines(json);
    const std::vector<std::string> types = typesOf(objects);
    const int64_t box = indexOf(types, "box");
    ASSERT_GE(box, 0) << describe(json);
    EXPECT_EQ(objects[static_cast<size_t>(box)].text("caption"), "Unable to download...");
    // The cause comes right after its box, before the failed status.
    const int64_t cause = indexOf(types, "cause");
    ASSERT_EQ(cause, box + 1) << describe(json);
    EXPECT_LT(cause, indexOf(types, "status", box)) << describe(json);
    // Every line says when it was written.
    for (const JsonValue& object : objects)
        EXPECT_TRUE(
            std::regex_match(object.text("time"), std::regex("[0-9-]{10}T[0-9:]{8}\\.[0-9]{3}Z")))
            << describe(json);
    EXPECT_TRUE(contains(objects[static_cast<size_t>(cause)].text("text"), "/files.xml: "))
        << describe(json);
    EXPECT_EQ(types.back(), "summary");
    EXPECT_EQ(objects.back().integer("exit", -1), kUpdateFailed);
    EXPECT_EQ(objects.back().text("result"), "failed");

    // A folder that cannot be made fails before the run and still ends the JSON with a summary.
    ASSERT_TRUE(write(tmp.path(), "file", "x"));
    const UpdateRun early = update(tmp.filePath("file/game"), baseUrl, {"--json"});
    EXPECT_EQ(early.exitCode, kUpdateFailed) << describe(early);
    const std::vector<JsonValue> earlyObjects = jsonLines(early);
    ASSERT_EQ(earlyObjects.size(), 1u) << describe(early);
    EXPECT_EQ(earlyObjects[0].text("type"), "summary");
    EXPECT_EQ(earlyObjects[0].integer("exit", -1), kUpdateFailed);
    EXPECT_FALSE(earlyObjects[0].text("time").empty()) << describe(early);
}

TEST_F(UpdateE2E, QuickCheckRepairsCriticalAndMissingFilesFullCheckRepairsTheRest) {
    const std::string dir = installedCopy("damaged");
    ASSERT_FALSE(dir.empty());
    const auto at = [&](const std::string& path) { return dir + "/" + path; };
    const auto damage = [&](const std::string& path) {
        // Same size, other bytes: only hashing can tell.
        std::string bytes = readBytes(at(path));
        for (size_t i = 0; i < bytes.size(); i += 97)
            bytes[i] = static_cast<char>(~bytes[i]);
        ASSERT_TRUE(writeBytes(at(path), bytes));
    };
    damage("bin/engine.so");           // critical
    damage("sounds/ambient loop.raw"); // ordinary
    damage("paks/big data.pak");       // ordinary, fetched by GET
    ASSERT_TRUE(writeBytes(at("config/empty.cfg"), "not empty"));
    ASSERT_TRUE(removeFile(at("\u65e5\u672c/\u30c7\u30fc\u30bf.bin")));
    ASSERT_TRUE(write(dir, "backup/old save.sav", "old"));
    ageFiles(dir);

    const UpdateRun quick = update(dir, base());
    ASSERT_EQ(quick.exitCode, kUpToDate) << describe(quick);
    EXPECT_TRUE(beforeSummary(quick.out).ends_with("\nYou may start the game\n"))
        << describe(quick);
    EXPECT_EQ(sorted(fetchedLines(quick)),
              expectedLines(game(), {"bin\\engine.so", "\u65e5\u672c\\\u30c7\u30fc\u30bf.bin"}));
    // The critical file was hashed and fetched again, the missing one fetched; the rest only
    // had to exist.
    EXPECT_EQ(readBytes(at("bin/engine.so")), readBytes(game() + "/bin/engine.so"));
    EXPECT_EQ(readBytes(at("\u65e5\u672c/\u30c7\u30fc\u30bf.bin")),
              readBytes(game() + "/\u65e5\u672c/\u30c7\u30fc\u30bf.bin"));
    EXPECT_EQ(sorted(rewrittenFiles(dir)),
              (std::vector<std::string>{"bin/engine.so", "\u65e5\u672c/\u30c7\u30fc\u30bf.bin"}));
    EXPECT_TRUE(exists(at("backup/old save.sav")));

    const UpdateRun full = update(dir, base(), {"--full-check", "--backup"});
    ASSERT_EQ(full.exitCode, kUpToDate) << describe(full);
    EXPECT_TRUE(beforeSummary(full.out).ends_with("\nYou may start the game\n")) << describe(full);
    EXPECT_EQ(sorted(fetchedLines(full)),
              expectedLines(
                  game(), {"sounds\\ambient loop.raw", "paks\\big data.pak", "config\\empty.cfg"}));
    expectSameFiles(game(), dir);
    // A full check with the same manifest leaves data.dat alone and empties the backup folder.
    EXPECT_TRUE(modifiedLongAgo(at(kStampFile)));
    EXPECT_TRUE(readBytes(at(kStampFile)) == stampBytes(kStamp));
    EXPECT_TRUE(isDir(at("backup")));
    std::vector<std::string> left;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(at("backup")), ec))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>());
}

// A game published at stamp 100, served by nginx + php-fpm, and a player's folder installed
// from it; `error` says what did not work.
struct FirstRelease {
    explicit FirstRelease(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& [path, content] : files)
            if (!write(game, path, content))
                error = "cannot write " + path;
        const auto published = testsupport::runPublish({"--stamp", "100", game, web});
        if (error.empty() && published.exitCode != 0)
            error = "qm-publish failed: " + published.errors;
        if (error.empty())
            server.emplace(web, 120);
        if (error.empty() && !server->isRunning())
            error = "nginx + php-fpm did not start: " + server->errorText();
        if (error.empty())
            install = update(dir, server->baseUrl());
    }

    testutil::TempDir tmp;
    const std::string game = tmp.filePath("game");
    const std::string web = tmp.filePath("web");
    const std::string dir = tmp.filePath("player");
    std::optional<testsupport::NginxServer> server;
    UpdateRun install;
    std::string error;
};

TEST(UpdateE2ERepublish, ChangedAddedAndRemovedFilesReachAnInstalledFolder) {
    FirstRelease release({{"bin/game.sh", "#!/bin/sh\n"},
                          {"data/levels.txt", "level one\n"},
                          {"data/items.txt", "sword\n"},
                          {"old intro.txt", "to be dropped\n"}});
    ASSERT_EQ(release.error, "");
    const std::string &game = release.game, &web = release.web, &dir = release.dir;
    testsupport::NginxServer& server = *release.server;
    ASSERT_EQ(release.install.exitCode, kUpToDate) << describe(release.install);
    ASSERT_TRUE(readBytes(dir + "/" + kStampFile) == stampBytes(0x100));
    ageFiles(dir);

    // The operator's next version: one file changed, two added (one in a new folder), one gone.
    ASSERT_TRUE(write(game, "data/levels.txt", "level one\nlevel two\n") &&
                write(game, "data/new zone/zone.txt", "zone\n") &&
                write(game, "patch notes.txt", "notes\n") && removeFile(game + "/old intro.txt"));
    const auto published = testsupport::runPublish({"--stamp", "200", game, web});
    ASSERT_EQ(published.exitCode, 0) << published.errors;

    const UpdateRun next = update(dir, server.baseUrl());
    ASSERT_EQ(next.exitCode, kUpToDate) << describe(next);
    EXPECT_TRUE(beforeSummary(next.out).ends_with("\nYou may start the game\n")) << describe(next);
    EXPECT_EQ(
        sorted(fetchedLines(next)),
        expectedLines(game, {"data\\levels.txt", "data\\new zone\\zone.txt", "patch notes.txt"}));
    for (const char* path : {"data/levels.txt", "data/new zone/zone.txt", "patch notes.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(readBytes(dir + "/" + path), readBytes(game + "/" + path));
    }
    EXPECT_TRUE(readBytes(dir + "/" + kStampFile) == stampBytes(0x200));
    // The full check that the newer stamp asked for replaced only what differed; a file the
    // server no longer lists is the player's and stays.
    EXPECT_EQ(sorted(rewrittenFiles(dir)),
              (std::vector<std::string>{kStampFile, "data/levels.txt", "data/new zone/zone.txt",
                                        "patch notes.txt"}));
    EXPECT_TRUE(readBytes(dir + "/old intro.txt") == "to be dropped\n");
}

// Windows refuses to replace a file another program holds open, as a running game holds its
// own: the run shows the file-in-use box with the system's reason, loses nothing, and the next
// run once the file is free completes. Linux replaces an open file by rename, so only the
// Windows build (QM_UPDATE_EXE, with the holder QM_HOLD_OPEN_EXE) can show it.
TEST(UpdateE2EFileInUse, AFileAnotherProgramHoldsOpenIsReplacedOnceItIsFree) {
    const char* holder = std::getenv("QM_HOLD_OPEN_EXE");
    if (windowsUpdater().empty() || !holder)
        GTEST_SKIP() << "replacing a file held open fails only on Windows";
    FirstRelease release({{"bin/game.sh", "#!/bin/sh\n"}, {"data/levels.txt", "level one\n"}});
    ASSERT_EQ(release.error, "");
    const std::string &game = release.game, &web = release.web, &dir = release.dir;
    ASSERT_EQ(release.install.exitCode, kUpToDate) << describe(release.install);
    ASSERT_TRUE(write(game, "data/levels.txt", "level one\nlevel two\n"));
    const auto published = testsupport::runPublish({"--stamp", "200", game, web});
    ASSERT_EQ(published.exitCode, 0) << published.errors;

    testsupport::ChildProcess hold;
    ASSERT_TRUE(hold.start("wine", {holder, dir + "/data/levels.txt"}));
    ASSERT_EQ(hold.readLine(30000).value_or(""), "held");
    const UpdateRun held = update(dir, release.server->baseUrl());
    EXPECT_EQ(held.exitCode, kUpdateFailed) << describe(held);
    EXPECT_TRUE(std::regex_search(
        held.err, std::regex("\\[error\\] 32: FILE IN USE!\\\\n[^\n]*\n  cause: "
                             "data\\\\levels\\.txt: File in use by another program\n")))
        << describe(held);
    EXPECT_TRUE(readBytes(dir + "/data/levels.txt") == "level one\n");
    EXPECT_TRUE(readBytes(dir + "/" + kStampFile) == stampBytes(0x100));

    hold.closeInput();
    ASSERT_TRUE(hold.waitForFinished(30000));
    const UpdateRun freed = update(dir, release.server->baseUrl());
    EXPECT_EQ(freed.exitCode, kUpToDate) << describe(freed);
    EXPECT_TRUE(readBytes(dir + "/data/levels.txt") == "level one\nlevel two\n");
    EXPECT_TRUE(readBytes(dir + "/" + kStampFile) == stampBytes(0x200));
}

// HTTPS as a studio serves it: a TLS front for nginx + php-fpm, with a certificate for localhost
// that the system's certificate store trusts. The Windows build asks that store (the certificate
// goes into the Wine prefix's); Wine's checks are laxer than Windows' in places (it has accepted
// certificates Windows refuses), so this proves the request path and the store, not how strict
// the check is. The Linux build's HTTP library keeps its own list and is not asked here.
TEST(UpdateE2EHttps, ACertificateTheSystemTrustsCarriesTheWholeUpdate) {
    const char* trust = std::getenv("QM_TRUST_CERTIFICATE_EXE");
    if (windowsUpdater().empty() || !trust)
        GTEST_SKIP() << "the system's certificate store is the Windows build's";
    testutil::TempDir tmp;
    const std::string game = tmp.filePath("game");
    const std::string web = tmp.filePath("web");
    const std::string dir = tmp.filePath("player");
    ASSERT_TRUE(write(game, "bin/game.sh", "#!/bin/sh\n") &&
                write(game, "maps/\u00d6dland.map", "heath\n") &&
                write(game, "paks/big data.pak", randomBytes(9600000)));
    const auto published = testsupport::runPublish({game, web});
    ASSERT_EQ(published.exitCode, 0) << published.errors;
    testsupport::NginxServer server(web, 120);
    ASSERT_TRUE(server.isRunning()) << server.errorText();

    const std::string certificate = tmp.filePath("cert.pem");
    const std::string key = tmp.filePath("key.pem");
    const std::string certError =
        servertest::makeSelfSignedCertificate("localhost", "DNS:localhost", certificate, key);
    ASSERT_TRUE(certError.empty()) << certError;
    e2e::NginxSite front("location / { proxy_pass " + server.baseUrl() + "; }",
                         e2e::NginxSite::Tls{certificate, key});
    ASSERT_TRUE(front.isRunning()) << front.errorText();
    const std::string baseUrl =
        std::regex_replace(front.baseUrl(), std::regex("127\\.0\\.0\\.1"), "localhost");

    // Not trusted yet: refused before anything is written.
    const UpdateRun refused = update(dir, baseUrl);
    EXPECT_EQ(refused.exitCode, kUpdateFailed) << describe(refused);
    EXPECT_FALSE(exists(dir + "/" + kStampFile));

    testsupport::ChildProcess trusting;
    ASSERT_TRUE(trusting.start("wine", {trust, certificate}));
    ASSERT_TRUE(trusting.waitForFinished(60000));
    ASSERT_EQ(trusting.exitCode(), 0) << trusting.standardError();
    const UpdateRun r = update(dir, baseUrl);
    ASSERT_EQ(r.exitCode, kUpToDate) << describe(r);
    for (const char* path : {"bin/game.sh", "maps/\u00d6dland.map", "paks/big data.pak"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(readBytes(dir + "/" + path) == readBytes(game + "/" + path));
    }
}

// A release that drops files, published with --remove-deleted: the next update deletes them
// and nothing else, whatever names the list gives, and then never again.
TEST(UpdateE2ERemoved, DroppedFilesAreDeletedInsideTheGameFolderOnly) {
    FirstRelease release({{"bin/game.sh", "#!/bin/sh\n"},
                          {"data/keep.txt", "k\n"},
                          {"data/old.dll", "old library\n"},
                          {"old intro.txt", "to be dropped\n"}});
    ASSERT_EQ(release.error, "");
    const std::string &game = release.game, &web = release.web, &dir = release.dir;
    testsupport::NginxServer& server = *release.server;
    ASSERT_EQ(release.install.exitCode, kUpToDate) << describe(release.install);

    ASSERT_TRUE(removeFile(game + "/data/old.dll") && removeFile(game + "/old intro.txt"));
    const auto published =
        testsupport::runPublish({"--stamp", "200", "--remove-deleted", game, web});
    ASSERT_EQ(published.exitCode, 0) << published.errors;

    // What the folder and its surroundings hold besides the game: the player's own file, the
    // launcher running from the folder, its log, a link leading out, and a file outside.
    const std::string outside = release.tmp.filePath("outside.txt");
    const std::string launcher = dir + "/qm-update";
    std::error_code ec;
    fs::copy_file(QM_UPDATE_TOOL, launcher, ec);
    fs::create_directory_symlink(release.tmp.path(), dir + "/link", ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(write(dir, "data/mine.txt", "mine\n") && write(dir, "quellmarch.log", "log\n") &&
                writeBytes(outside, "outside\n"));

    // Hostile or mistaken names a list may give: each stays, and the run names why.
    const struct {
        std::string path;  // as the list gives it
        std::string stays; // what must still be there afterwards
        std::string why;
    } hostile[] = {
        {"..\\outside.txt", outside, "it must stay inside the game folder"},
        {"data\\..\\..\\outside.txt", outside, "it must stay inside the game folder"},
        {outside, outside, "it must stay inside the game folder"},
        {"C:\\outside.txt", outside, "it must stay inside the game folder"},
        {"", outside, "it must stay inside the game folder"},
        {"link\\outside.txt", outside, "\"link\" is a link"},
        {"data", dir + "/data/keep.txt", "it is a folder"},
        {"bin\\data.dat", dir + "/" + kStampFile, "the launcher's own files are never deleted"},
        {"quellmarch.log", dir + "/quellmarch.log", "the launcher's own files are never deleted"},
        {"qm-update", launcher, "the launcher's own files are never deleted"},
        {"data\\keep.txt", dir + "/data/keep.txt", ""}, // the list's own file: passed over
    };
    std::string xml = readBytes(web + "/files.xml");
    const size_t close = xml.find("</version>");
    ASSERT_NE(close, std::string::npos) << xml;
    std::string removals = "<removed path='never there.txt' timestamp='200'/>";
    for (const auto& c : hostile)
        removals += "<removed path='" + c.path + "' timestamp='200'/>";
    xml.insert(close, removals);
    ASSERT_TRUE(writeBytes(web + "/files.xml", xml));

    const UpdateRun next =
        runUpdateTool({"--folder", dir, "--base-url", server.baseUrl(), "--game-path", kGamePath},
                      {}, 90000, launcher);
    ASSERT_EQ(next.exitCode, kUpToDate) << describe(next);
    // Nothing to fetch: deleting is no download.
    EXPECT_TRUE(beforeSummary(next.out).ends_with("\nAll files are up to date\n"))
        << describe(next);
    EXPECT_FALSE(exists(dir + "/data/old.dll"));
    EXPECT_FALSE(exists(dir + "/old intro.txt"));
    EXPECT_TRUE(readBytes(dir + "/data/mine.txt") == "mine\n");
    EXPECT_TRUE(readBytes(dir + "/" + kStampFile) == stampBytes(0x200));
    for (const auto& c : hostile) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(exists(c.stays));
        const std::string line = "  cause: Old file \"" + c.path + "\" not deleted: " + c.why;
        EXPECT_EQ(contains(next.err, line), !c.why.empty()) << describe(next);
    }
    EXPECT_FALSE(contains(next.err, "never there.txt")) << describe(next);

    // The folder is past that release now: a file under a dropped name is the player's.
    ASSERT_TRUE(write(dir, "old intro.txt", "the player's own\n"));
    const UpdateRun again = update(dir, server.baseUrl());
    ASSERT_EQ(again.exitCode, kUpToDate) << describe(again);
    EXPECT_TRUE(readBytes(dir + "/old intro.txt") == "the player's own\n");
}

// Runs that cannot bring the folder up to date: exit status 1, the launcher's box as a line
// followed by its cause, the failure status, no data.dat, and in quellmarch.log the box's line
// with the same cause (in the state folder when the game folder cannot take it).
enum class Fault {
    ConnectionRefused,
    UnknownHost,
    UntrustedCertificate,
    ListNotFound,
    ListForbidden,
    ListServerError,
    ListMoved,
    SignedListNotFound,
    PhpWithoutBz2,
    MissingOnServer,
    CorruptLargeFile,
    StallBeforeManifest,
    StallInDownload,
    Trickle,
    DiskFull,
    FolderReadOnly
};
struct FailureCase {
    const char* name;
    Fault fault;
    const char* boxLine;
    const char* cause; // pattern for the line after the box, and after the box's line in the log
};

// The Parts' way with an error page in place of the list: it is read as the list, and the
// run-time error of its missing stamp leaves the status as it was.
bool readsAnErrorPageAsTheList(Fault fault) {
    return fault == Fault::ListNotFound || fault == Fault::ListForbidden ||
           fault == Fault::ListServerError || fault == Fault::ListMoved;
}

std::string regexQuoted(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// Runs the child as a user other than the folder's owner (root's checks pass everything).
void asAnotherUser() {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(3);
}

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateE2EFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(UpdateE2EFailure, ExitsNonZeroWithTheUnableToDownloadLine) {
    const FailureCase& c = GetParam();
    testutil::TempDir tmp;
    const std::string game = tmp.filePath("game");
    const std::string web = tmp.filePath("web");
    const std::string dir = tmp.filePath("player");
    std::unique_ptr<testsupport::NginxServer> nginx;
    std::unique_ptr<e2e::StallServer> stall;
    std::unique_ptr<e2e::NginxSite> site;
    std::string baseUrl;
    std::vector<std::string> options;
    std::function<void()> childSetup;
    switch (c.fault) {
    case Fault::ConnectionRefused: {
        const uint16_t port = e2e::ClosedPort();
        ASSERT_NE(port, 0);
        baseUrl = "http://127.0.0.1:" + std::to_string(port) + "/";
        break;
    }
    case Fault::UnknownHost:
        baseUrl = "http://quellmarch-test.invalid/";
        break;
    case Fault::UntrustedCertificate: {
        // A certificate for the right address that only vouches for itself, made here.
        const std::string certificate = tmp.filePath("cert.pem");
        const std::string key = tmp.filePath("key.pem");
        const std::string certError =
            servertest::makeSelfSignedCertificate("127.0.0.1", "IP:127.0.0.1", certificate, key);
        ASSERT_TRUE(certError.empty()) << certError;
        // The handshake fails before any answer.
        site = std::make_unique<e2e::NginxSite>("location / { return 404; }",
                                                e2e::NginxSite::Tls{certificate, key});
        ASSERT_TRUE(site->isRunning()) << site->errorText();
        baseUrl = site->baseUrl();
        break;
    }
    case Fault::ListForbidden:
        site = std::make_unique<e2e::NginxSite>("location / { return 403; }");
        ASSERT_TRUE(site->isRunning()) << site->errorText();
        baseUrl = site->baseUrl();
        break;
    case Fault::ListServerError:
        // A server that says in plain text why, as a maintenance page does.
        site = std::make_unique<e2e::NginxSite>(
            "location / { default_type text/plain; return 503 \"down for maintenance\n"
            "\\x1b[2J back at 18:00\n\"; }");
        ASSERT_TRUE(site->isRunning()) << site->errorText();
        baseUrl = site->baseUrl();
        break;
    case Fault::ListMoved:
        // The plain-HTTP site sends everything to HTTPS, as many sites are set up.
        site = std::make_unique<e2e::NginxSite>(
            "location / { return 301 https://$host$request_uri; }");
        ASSERT_TRUE(site->isRunning()) << site->errorText();
        baseUrl = site->baseUrl();
        break;
    case Fault::PhpWithoutBz2: {
        ASSERT_TRUE(write(game, "a.txt", "a\n") && write(game, "b.txt", "b\n"));
        const auto published = testsupport::runPublish({game, web});
        ASSERT_EQ(published.exitCode, 0) << published.errors;
        // php-fpm without any ini file: only the extensions built into PHP, bz2 not among them.
        const std::string fpm = tmp.filePath("php-fpm-without-ini");
        ASSERT_TRUE(write(tmp.path(), "php-fpm-without-ini",
                          "#!/bin/sh\nfor fpm in $(command -v php-fpm) /usr/sbin/php-fpm*; do\n"
                          "    [ -x \"$fpm\" ] && exec \"$fpm\" -n \"$@\"\ndone\nexit 1\n"));
        ASSERT_EQ(::chmod(fpm.c_str(), S_IRUSR | S_IXUSR), 0);
        nginx = std::make_unique<testsupport::NginxServer>(web, 120, fpm);
        ASSERT_TRUE(nginx->isRunning()) << nginx->errorText();
        baseUrl = nginx->baseUrl();
        break;
    }
    case Fault::SignedListNotFound: {
        // A launcher with a key says what the server answered, not that a signature is wrong.
        const auto key = testsupport::runPublish({"--generate-key", tmp.filePath("update.key")});
        ASSERT_EQ(key.exitCode, 0) << key.errors;
        const std::vector<std::string> lines = testutil::split(key.output, '\n', true);
        ASSERT_FALSE(lines.empty());
        options = {"--public-key", lines.back()};
    }
        [[fallthrough]];
    case Fault::ListNotFound: {
        // A web root without files.xml: an error page is read as the list.
        std::error_code ec;
        fs::create_directories(fs::path(web), ec);
        ASSERT_TRUE(isDir(web));
        nginx = std::make_unique<testsupport::NginxServer>(web, 120);
        ASSERT_TRUE(nginx->isRunning()) << nginx->errorText();
        baseUrl = nginx->baseUrl();
        break;
    }
    case Fault::DiskFull: {
        // Above the write limit the child gets below: the second 64 KiB block fails.
        std::string big;
        for (int i = 0; i < 40000; ++i)
            big += std::to_string(i * 7919 % 100003) + ' ';
        ASSERT_TRUE(write(game, "big.txt", big));
        const auto published = testsupport::runPublish({game, web});
        ASSERT_EQ(published.exitCode, 0) << published.errors;
        nginx = std::make_unique<testsupport::NginxServer>(web, 120);
        ASSERT_TRUE(nginx->isRunning()) << nginx->errorText();
        baseUrl = nginx->baseUrl();
        break;
    }
    case Fault::FolderReadOnly: {
        // The player's folder cannot be written: neither a game file nor the log goes there.
        // The other user must reach the tool: a build below a folder only its owner may enter
        // (a clone made by mktemp -d) cannot run this row.
        for (fs::path up = fs::absolute(QM_UPDATE_TOOL).parent_path(); up != up.root_path();
             up = up.parent_path())
            if ((fs::status(up).permissions() & fs::perms::others_exec) == fs::perms::none)
                GTEST_SKIP() << "another user cannot enter " << up;
        ASSERT_TRUE(write(game, "a.txt", "a\n"));
        const auto published = testsupport::runPublish({game, web});
        ASSERT_EQ(published.exitCode, 0) << published.errors;
        nginx = std::make_unique<testsupport::NginxServer>(web, 120);
        ASSERT_TRUE(nginx->isRunning()) << nginx->errorText();
        baseUrl = nginx->baseUrl();
        fs::create_directories(fs::path(dir + "/bin"));
        fs::create_directories(fs::path(tmp.filePath("state")));
        // The other user reaches the tool's folders, the player's folder and the state folder.
        for (const auto& [path, mode] : {std::pair{tmp.path(), 0755},
                                         {dir, 0555},
                                         {dir + "/bin", 0555},
                                         {tmp.filePath("state"), 0777}})
            ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0) << path;
        childSetup = asAnotherUser;
        break;
    }
    case Fault::MissingOnServer: {
        ASSERT_TRUE(write(game, "a.txt", "a\n") && write(game, "missing.txt", "m\n") &&
                    write(game, "z.txt", "z\n"));
        const auto published = testsupport::runPublish({game, web});
        ASSERT_EQ(published.exitCode, 0) << published.errors;
        ASSERT_TRUE(removeFile(web + "/missing.txt.bz2"));
        nginx = std::make_unique<testsupport::NginxServer>(web, 120);
        ASSERT_TRUE(nginx->isRunning()) << nginx->errorText();
        baseUrl = nginx->baseUrl();
        break;
    }
    case Fault::CorruptLargeFile: {
        // Two files with their own requests: the second one's answer is decoded while the
        // batch after it arrives, and only then found corrupt (same size on the server).
        ASSERT_TRUE(write(game, "paks/a.pak", randomBytes(9500000)) &&
                    write(game, "paks/b.pak", randomBytes(9500000)) && write(game, "z.txt", "z\n"));
        const auto published = testsupport::runPublish({game, web});
        ASSERT_EQ(published.exitCode, 0) << published.errors;
        const std::string streamPath = web + "/paks/b.pak.bz2";
        std::fstream stream(streamPath, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(stream.is_open());
        const int64_t size = fileSize(streamPath);
        ASSERT_GT(size, kSingleRequestLimit);
        char byte = 0;
        ASSERT_TRUE(stream.seekg(size * 9 / 10) && stream.get(byte));
        const char flipped = static_cast<char>(byte ^ 0x55);
        ASSERT_TRUE(stream.seekp(size * 9 / 10) && stream.write(&flipped, 1));
        stream.close();
        nginx = std::make_unique<testsupport::NginxServer>(web, 120);
        ASSERT_TRUE(nginx->isRunning()) << nginx->errorText();
        baseUrl = nginx->baseUrl();
        break;
    }
    case Fault::Trickle: {
        // nginx itself sends a few bytes a second: a list of many entries never arrives.
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE(write(game, "data/file" + std::to_string(i) + ".txt", "x\n"));
        const auto published = testsupport::runPublish({game, web});
        ASSERT_EQ(published.exitCode, 0) << published.errors;
        site = std::make_unique<e2e::NginxSite>("root " + web + "; location / { limit_rate 64; }");
        ASSERT_TRUE(site->isRunning()) << site->errorText();
        baseUrl = site->baseUrl();
        options = {"--stall-timeout", "2"};
        break;
    }
    case Fault::StallBeforeManifest:
    case Fault::StallInDownload: {
        const std::string manifest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n"
                                     "<stamp timestamp=\"10\"/>\n"
                                     "<file path=\"a.txt\" hash=\"" +
                                     md5Hex("a\n") + "\" size=\"40\"/>\n</files>\n";
        stall = std::make_unique<e2e::StallServer>(c.fault == Fault::StallBeforeManifest
                                                       ? e2e::StallServer::Mode::AtOnce
                                                       : e2e::StallServer::Mode::AfterManifest,
                                                   manifest);
        ASSERT_NE(stall->port(), 0);
        baseUrl = stall->baseUrl();
        options = {"--stall-timeout", "1"};
        break;
    }
    }

    if (!windowsUpdater().empty() &&
        (c.fault == Fault::DiskFull || c.fault == Fault::FolderReadOnly))
        GTEST_SKIP() << "a file-size limit and another user do not carry into Wine";
    std::vector<std::string> arguments = {"--folder", dir,           "--base-url",
                                          baseUrl,    "--game-path", kGamePath};
    arguments.insert(arguments.end(), options.begin(), options.end());
    if (c.fault == Fault::DiskFull)
        childSetup = [] {
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = 65536;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, SIG_IGN);
        };
    const std::string state = tmp.filePath("state");
    const UpdateRun r =
        runUpdateTool(arguments, childSetup, 90000, QM_UPDATE_TOOL, {{"XDG_STATE_HOME", state}});
    EXPECT_EQ(r.exitCode, kUpdateFailed) << describe(r);
    EXPECT_TRUE(contains(r.err, std::string(c.boxLine) + "\n")) << describe(r);
    // The cause follows the box of the failure it explains.
    const std::string cause = c.cause;
    EXPECT_TRUE(
        std::regex_search(r.err, std::regex("\\[error\\] [^\n]*\n  cause: " + cause + "\n")))
        << describe(r);
    EXPECT_TRUE(r.err.ends_with("qm-update: the update failed\n"));
    if (!readsAnErrorPageAsTheList(c.fault)) {
        EXPECT_TRUE(beforeSummary(r.out).ends_with("\nCould not update files\n")) << describe(r);
    }
    EXPECT_FALSE(exists(dir + "/" + kStampFile));

    // The log holds the player's box and a box's line with the same cause.
    const bool folderWritable = c.fault != Fault::FolderReadOnly;
    const std::string logPath =
        folderWritable ? dir + "/quellmarch.log" : state + "/quellmarch/quellmarch.log";
    EXPECT_EQ(exists(dir + "/quellmarch.log"), folderWritable);
    const std::string log = readBytes(logPath);
    EXPECT_TRUE(std::regex_search(
        log, std::regex("Z " + regexQuoted(c.boxLine) + " -- cause: " + cause + "\n")))
        << log;
    // A server's words never reach the terminal or the log raw.
    EXPECT_FALSE(contains(r.err, "\x1b") || contains(log, "\x1b")) << describe(r) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UpdateE2EFailure,
    ::testing::Values(
        FailureCase{"ConnectionRefused", Fault::ConnectionRefused, "[error] Unable to download...",
                    "http://127\\.0\\.0\\.1:[0-9]+/files\\.xml: .*(refused|connect).*"},
        FailureCase{"UnknownHost", Fault::UnknownHost, "[error] Unable to download...",
                    "http://quellmarch-test\\.invalid/files\\.xml: .*resolve.*"},
        FailureCase{"UntrustedCertificate", Fault::UntrustedCertificate,
                    "[error] Unable to download...",
                    // Windows' client says less about a refused certificate.
                    "https://127\\.0\\.0\\.1:[0-9]+/files\\.xml: "
                    ".*(self-signed certificate|certificate was not accepted).*"},
        FailureCase{"ListNotFound", Fault::ListNotFound,
                    "[error] qm-update: '0x' is not a valid integer value",
                    "the server answered 404 Not Found for files\\.xml \\(http://.*/files\\.xml: "
                    "HTTP 404 Not Found\\)"},
        FailureCase{"ListForbidden", Fault::ListForbidden,
                    "[error] qm-update: '0x' is not a valid integer value",
                    "the server answered 403 Forbidden for files\\.xml \\(http://.*/files\\.xml: "
                    "HTTP 403 Forbidden\\)"},
        FailureCase{"ListServerError", Fault::ListServerError,
                    "[error] qm-update: '0x' is not a valid integer value",
                    "the server answered 503 Service Unavailable for files\\.xml "
                    "\\(http://.*/files\\.xml: HTTP 503 Service Unavailable: down for "
                    "maintenance \\\\(u001b|x1b)\\[2J back at 18:00\\)"},
        FailureCase{"ListMoved", Fault::ListMoved,
                    "[error] qm-update: '0x' is not a valid integer value",
                    "the server answered 301 Moved Permanently for files\\.xml; launchers do not "
                    "follow redirects \\(http://.*/files\\.xml: HTTP 301 Moved Permanently\\)"},
        FailureCase{"SignedListNotFound", Fault::SignedListNotFound,
                    "[error] Unable to download...: The update list could not be fetched: the "
                    "server answered 404 Not Found.",
                    "the server answered 404 Not Found for files\\.xml \\(http://.*/files\\.xml: "
                    "HTTP 404 Not Found\\)"},
        FailureCase{"PhpWithoutBz2", Fault::PhpWithoutBz2, "[error] Unable to download...: a.txt",
                    "http://.*/download\\.php: HTTP 500 Internal Server Error: download\\.php: "
                    "PHP's bz2 extension is missing \\(install php-bz2\\)"},
        FailureCase{"MissingOnServer", Fault::MissingOnServer,
                    "[error] Unable to download...: missing.txt", "http://.*/download\\.php.*"},
        FailureCase{"CorruptLargeFile", Fault::CorruptLargeFile,
                    "[error] Unable to download...: paks\\b.pak", "http://.*/paks/b\\.pak\\.bz2.*"},
        FailureCase{"StallBeforeManifest", Fault::StallBeforeManifest,
                    "[error] Unable to download...", "http://.*/files\\.xml: .*too slow.*"},
        FailureCase{"StallInDownload", Fault::StallInDownload,
                    "[error] Unable to download...: a.txt", "http://.*: .*too slow.*"},
        FailureCase{"Trickle", Fault::Trickle, "[error] Unable to download...",
                    "http://.*/files\\.xml: .*too slow.*"},
        FailureCase{"DiskFull", Fault::DiskFull, "[error] Unable to download...: big.txt",
                    "big\\.txt: File too large"},
        FailureCase{"FolderReadOnly", Fault::FolderReadOnly,
                    "[error] 13: FILE IN USE!\\n\\nYour game is running or file is being used by a "
                    "different application. Please close the game first and try again!",
                    "a\\.txt: Permission denied"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// nginx serves a large file's genuine stream followed by far more junk than the list says it
// has: the run fails, names that file's request as the cause, keeps the file before it, and
// does not hold the junk.
TEST(UpdateE2EFlood, JunkAfterALargeFileFailsItWithinTheMemoryBound) {
    testutil::TempDir tmp;
    const std::string game = tmp.filePath("game");
    const std::string web = tmp.filePath("web");
    const std::string dir = tmp.filePath("player");
    const std::string first = randomBytes(9500000);
    ASSERT_TRUE(write(game, "bin/game.sh", "#!/bin/sh\n") && write(game, "paks/a.pak", first) &&
                write(game, "paks/b.pak", randomBytes(9500000)));
    const auto published = testsupport::runPublish({game, web});
    ASSERT_EQ(published.exitCode, 0) << published.errors;
    constexpr int64_t kJunk = int64_t{400} << 20;
    {
        std::ofstream stream(web + "/paks/b.pak.bz2", std::ios::binary | std::ios::app);
        const std::string junk(1 << 20, 'J');
        for (int64_t sent = 0; sent < kJunk; sent += static_cast<int64_t>(junk.size()))
            stream.write(junk.data(), static_cast<std::streamsize>(junk.size()));
        ASSERT_TRUE(stream.good());
    }
    testsupport::NginxServer server(web, 300);
    ASSERT_TRUE(server.isRunning()) << server.errorText();

    const UpdateRun r = update(dir, server.baseUrl(), {"--quiet"});
    EXPECT_EQ(r.exitCode, kUpdateFailed) << describe(r);
    EXPECT_TRUE(contains(r.err, "[error] Unable to download...")) << describe(r);
    EXPECT_TRUE(contains(r.err, "  cause: " + server.baseUrl() + "paks/b.pak.bz2: "))
        << describe(r);
    EXPECT_TRUE(readBytes(dir + "/paks/a.pak") == first);
    // The largest child this test waited for; qm-publish's stays far below too.
    rusage children{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 160 * 1024) << "KiB; the junk alone is " << (kJunk >> 10);
}

TEST(UpdateE2EUsage, BadInvocationsExitWithTheUsageCodeAndTouchNothing) {
    testutil::TempDir tmp;
    const std::string dir = tmp.filePath("never made");
    const std::string base = "http://127.0.0.1:1/";
    const std::vector<std::string> rows[] = {
        {},
        {"-u", "no address"},
        {"-u", "http://127.0.0.1:1/game"},
        {"-u", base, "--stall-timeout", "-1"},
        {"-u", base, "--stall-timeout", "soon"},
        {"-u", base, "--progress", "sometimes"},
        {"-u", base, "--no-such-option"},
        {"-u", base, "stray"},
        {"-u", base, "--quiet", "--json"},
    };
    for (const std::vector<std::string>& row : rows) {
        SCOPED_TRACE(testutil::join(row, " "));
        std::vector<std::string> arguments = {"-d", dir};
        arguments.insert(arguments.end(), row.begin(), row.end());
        const UpdateRun r = runUpdate(arguments);
        EXPECT_EQ(r.exitCode, kUsageError) << describe(r);
        EXPECT_TRUE(r.err.starts_with("qm-update: ")) << describe(r);
        EXPECT_EQ(r.out, std::string());
        EXPECT_FALSE(exists(dir));
    }

    const UpdateRun help = runUpdate({"--help"});
    EXPECT_EQ(help.exitCode, kUpToDate);
    for (const char* option :
         {"--folder", "--base-url", "--game-path", "--backup", "--full-check", "--stall-timeout",
          "--progress", "--quiet", "--json", "\"type\":\"summary\"", "Exit status"})
        EXPECT_TRUE(contains(help.out, option)) << option;
    const UpdateRun version = runUpdate({"--version"});
    EXPECT_EQ(version.exitCode, kUpToDate);
    EXPECT_TRUE(
        std::regex_search(version.out, std::regex("^qm-update [0-9]+\\.[0-9]+\\.[0-9]+\n$")))
        << describe(version);
}

} // namespace
