// End to end with a signed list: qm-publish --generate-key and --sign write the web root, nginx
// + php-fpm serve it, and qm-update with --public-key takes the list only when its signature,
// expiry, stamp and every file's SHA-256 hold. Each tampering case gets its own copy of the web
// root and its own server.
#include "UpdateRun.h"
#include "server/ServerTestUtil.h"
#include "support/NginxServer.h"
#include "support/PublishTool.h"
#include "support/TestUtil.h"
#include "transfer/Signing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace servertest;
using namespace e2e;

namespace {

namespace fs = std::filesystem;

constexpr int kUpToDate = 0;
constexpr int kUpdateFailed = 1;
constexpr uint64_t kStamp = 0x67a1f3c0;
const std::string kStampFile = "bin/data.dat";
// The stamp the last signed list brought, kept beside data.dat under the own-name mark (DEL on
// Windows).
const std::string kVouchedFile =
    std::string("bin/data.dat") + (e2e::windowsUpdater().empty() ? "*" : "\x7f") + "signed";

UpdateRun update(const std::string& folder, const std::string& baseUrl,
                 const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments = {"--folder", folder,        "--base-url",
                                          baseUrl,    "--game-path", "bin\\game.sh"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return runUpdateTool(arguments);
}

std::string trimmed(const std::string& text) {
    const char* space = " \t\n\v\f\r";
    const size_t begin = text.find_first_not_of(space);
    if (begin == std::string::npos)
        return std::string();
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

// The public key qm-publish prints for a new secret key at `file`; empty on failure.
std::string generateKey(const std::string& file) {
    const auto r = testsupport::runPublish({"--generate-key", file});
    if (r.exitCode != 0)
        return {};
    const std::vector<std::string> lines = testutil::split(trimmed(r.output), '\n');
    return lines.empty() ? std::string() : trimmed(lines.back());
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

class SignedUpdateE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        suite_ = std::make_unique<testutil::TempDir>();
        const std::string game = path("game");
        if (!write(game, "bin/game.sh", "#!/bin/sh\necho started\n") ||
            !write(game, "data/levels.dat", repeated("level ", 5000)) ||
            !write(game, "data/other.dat", "another file\n") ||
            !write(game, "readme.txt", "read me\n")) {
            setupError_ = "cannot write the game";
            return;
        }
        key_ = generateKey(path("update.key"));
        otherKey_ = generateKey(path("other.key"));
        if (key_.empty() || otherKey_.empty()) {
            setupError_ = "qm-publish --generate-key failed";
            return;
        }
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%llx", static_cast<unsigned long long>(kStamp));
        const auto published = testsupport::runPublish(
            {"--quiet", "--stamp", stamp, "--sign", path("update.key"), game, path("root/signed")});
        if (published.exitCode != 0) {
            setupError_ = "qm-publish --sign failed: " + published.errors;
            return;
        }
        server_ = std::make_unique<testsupport::NginxServer>(path("root/signed"), 300);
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

    static std::string path(const std::string& relative) { return suite_->filePath(relative); }
    static std::string base() { return server_->baseUrl(); }
    static std::vector<std::string> withKey(const std::string& key) {
        return {"--public-key", key};
    }

    // files.xml signed again with `keyFile` after `edit`, in a copy of the signed site.
    static bool resign(const std::string& site, const std::function<void(std::string&)>& edit,
                       const std::string& keyFile = path("update.key")) {
        const std::string dir = path("root/" + site);
        std::string list = readBytes(dir + "/files.xml");
        edit(list);
        const auto signature = signature::sign(readBytes(keyFile), list);
        return signature && writeBytes(dir + "/files.xml", list) &&
               writeBytes(dir + "/files.xml.sig", *signature);
    }

    testutil::TempDir tmp_;

    static inline std::unique_ptr<testutil::TempDir> suite_;
    static inline std::unique_ptr<testsupport::NginxServer> server_;
    static inline std::string setupError_;
    static inline std::string key_;
    static inline std::string otherKey_;
};

// One attribute's value in a list's text replaced.
void setAttribute(std::string& list, const char* name, const std::string& value) {
    const std::regex re(std::string(name) + "=\"[^\"]*\"");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(list, match, re)) << name;
    list.replace(static_cast<size_t>(match.position(0)), static_cast<size_t>(match.length(0)),
                 std::string(name) + "=\"" + value + "\"");
}

// The first attribute `name` taken out of a list's text.
void removeAttribute(std::string& list, const char* name) {
    const size_t at = list.find(std::string(" ") + name + "=\"");
    ASSERT_NE(at, std::string::npos) << name;
    const size_t end = list.find('"', list.find('"', at) + 1);
    list.erase(at, end + 1 - at);
}

// The element of `path` in a list's text.
std::string entryOf(const std::string& list, const std::string& path) {
    const size_t at = list.find("path=\"" + path + '"');
    const size_t start = list.rfind('<', at);
    return list.substr(start, list.find('>', at) - start + 1);
}

// Every `from` in `text` replaced by `to`.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

TEST_F(SignedUpdateE2E, SignedListUpdatesAFreshFolderWithTheKeyAndWithoutOne) {
    const std::string list = readBytes(path("root/signed/files.xml"));
    ASSERT_TRUE(testutil::contains(list, "expires=\"")) << list;
    ASSERT_TRUE(testutil::contains(list, "sha256=\""));
    for (const std::string name : {"keyed", "keyless"}) {
        SCOPED_TRACE(name);
        const std::string dir = tmp_.filePath(name);
        const UpdateRun r =
            update(dir, base(), name == "keyed" ? withKey(key_) : std::vector<std::string>());
        ASSERT_EQ(r.exitCode, kUpToDate) << describe(r);
        EXPECT_TRUE(beforeSummary(r.out).ends_with("\nYou may start the game\n")) << describe(r);
        std::vector<std::string> installed = filesBelow(dir);
        std::erase(installed, kStampFile);
        std::erase(installed, kVouchedFile);
        EXPECT_EQ(installed, filesBelow(path("game")));
        for (const std::string& file : installed)
            EXPECT_TRUE(readBytes(dir + '/' + file) == readBytes(path("game/" + file))) << file;
        EXPECT_TRUE(readBytes(dir + '/' + kStampFile) == stampBytes(kStamp));
    }
}

TEST_F(SignedUpdateE2E, TamperedOrStaleListsAndFilesAreRefusedWithNothingKept) {
    const std::string signedDir = path("root/signed");
    const auto site = [&](const std::string& name) {
        const std::string dir = path("root/" + name);
        std::error_code ec;
        fs::remove_all(fs::path(dir), ec);
        return copyTree(signedDir, dir);
    };
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const struct {
        const char* name;
        std::function<bool(const std::string&)> prepare; // on the copy's name
        uint64_t storedStamp;                            // data.dat before the run (0: none)
        const char* boxText;                             // in the updater's standard error
        std::vector<std::string> kept; // game files that may remain (fetched and right)
    } cases[] = {
        {"one changed byte in files.xml",
         [&](const std::string& s) {
             const std::string file = path("root/" + s + "/files.xml");
             std::string list = readBytes(file);
             const size_t at = list.find("readme.txt");
             if (at == std::string::npos)
                 return false;
             list[at] = 'R';
             return writeBytes(file, list);
         },
         0,
         "signature is wrong or missing",
         {}},
        // The signature covers the names of files to delete like everything else.
        {"a file to delete slipped into files.xml",
         [&](const std::string& s) {
             const std::string file = path("root/" + s + "/files.xml");
             std::string list = readBytes(file);
             const size_t end = list.find("/>", list.find("<version "));
             if (end == std::string::npos)
                 return false;
             list.replace(end, 2,
                          "><removed path=\"readme.txt\" timestamp=\"ffffffff\"/></version>");
             return writeBytes(file, list);
         },
         0,
         "signature is wrong or missing",
         {}},
        {"missing signature",
         [&](const std::string& s) {
             std::error_code ec;
             return fs::remove(fs::path(path("root/" + s + "/files.xml.sig")), ec);
         },
         0,
         "signature is wrong or missing",
         {}},
        {"signed by another key",
         [&](const std::string& s) {
             return resign(
                 s, [](std::string&) {}, path("other.key"));
         },
         0,
         "signature is wrong or missing",
         {}},
        {"expired list",
         [&](const std::string& s) {
             return resign(s, [now](std::string& l) {
                 setAttribute(l, "expires", std::to_string(now - 60));
             });
         },
         0,
         "expired",
         {}},
        {"no expiry in a signed list",
         [&](const std::string& s) {
             return resign(s, [](std::string& l) { removeAttribute(l, "expires"); });
         },
         0,
         "no valid expiry",
         {}},
        {"lower stamp than installed",
         [&](const std::string&) { return true; },
         kStamp + 1,
         "older than the installed files",
         {}},
        {"entry without SHA-256",
         [&](const std::string& s) {
             return resign(s, [](std::string& l) {
                 const std::string entry = entryOf(l, "readme.txt");
                 std::string bare = entry;
                 removeAttribute(bare, "sha256");
                 replaceAll(l, entry, bare);
             });
         },
         0,
         "SHA-256 of \"readme.txt\"",
         {}},
        // The list is genuine; the server hands out another file's bytes.
        {".bz2 swapped for another file",
         [&](const std::string& s) {
             const std::string dir = path("root/" + s);
             std::error_code ec;
             return fs::remove(fs::path(dir + "/readme.txt.bz2"), ec) &&
                    fs::copy_file(fs::path(dir + "/data/other.dat.bz2"),
                                  fs::path(dir + "/readme.txt.bz2"), ec);
         },
         0,
         "Hashes mismatch!",
         {"bin/game.sh", "data/levels.dat", "data/other.dat"}},
        // MD5 agrees, SHA-256 does not: only the stronger digest catches it.
        {"SHA-256 differs from the file",
         [&](const std::string& s) {
             return resign(s, [](std::string& l) {
                 std::string entry = entryOf(l, "readme.txt");
                 const std::string original = entry;
                 setAttribute(entry, "sha256", std::string(64, 'a'));
                 replaceAll(l, original, entry);
             });
         },
         0,
         "Hashes mismatch!",
         {"bin/game.sh", "data/levels.dat", "data/other.dat"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "case" + std::to_string(++n);
        ASSERT_TRUE(site(name));
        ASSERT_TRUE(c.prepare(name));
        const std::string dir = tmp_.filePath(name);
        std::error_code ec;
        fs::create_directories(fs::path(dir), ec);
        ASSERT_TRUE(fs::is_directory(fs::path(dir), ec));
        if (c.storedStamp != 0) {
            // As a signed list left it.
            ASSERT_TRUE(write(dir, kStampFile, stampBytes(c.storedStamp)));
            ASSERT_TRUE(write(dir, kVouchedFile, stampBytes(c.storedStamp)));
        }

        // The server serves its web root's top level only: one server per case.
        testsupport::NginxServer server(path("root/" + name), 120);
        ASSERT_TRUE(server.isRunning()) << server.errorText();
        const UpdateRun r = update(dir, server.baseUrl(), withKey(key_));
        EXPECT_EQ(r.exitCode, kUpdateFailed) << describe(r);
        EXPECT_TRUE(testutil::contains(r.err, c.boxText)) << describe(r);
        // Every refusal reaches the log as its box's line; a list's refusal names the list's
        // address as its cause.
        const std::string log = readBytes(dir + "/quellmarch.log");
        const std::string shown = std::regex_replace(c.boxText, std::regex(R"([.()\\])"), R"(\$&)");
        const bool ofTheList = !testutil::contains(c.boxText, "Hashes mismatch");
        EXPECT_TRUE(std::regex_search(
            log, std::regex("Z \\[error\\] [^\n]*" + shown +
                            (ofTheList ? "[^\n]* -- cause: [^\n]*http://[^\n]+\n" : ""))))
            << log;
        std::vector<std::string> left = filesBelow(dir);
        std::erase(left, kStampFile);
        std::erase(left, kVouchedFile);
        std::erase(left, std::string("quellmarch.log"));
        EXPECT_EQ(left, c.kept) << describe(r);
        // data.dat is as it was: absent, or the higher stamp untouched.
        const std::string stampPath = dir + '/' + kStampFile;
        EXPECT_TRUE(c.storedStamp == 0 ? !exists(stampPath)
                                       : readBytes(stampPath) == stampBytes(c.storedStamp));
    }
}

TEST_F(SignedUpdateE2E, BadKeyOnTheCommandLineIsAUsageError) {
    const UpdateRun r = update(tmp_.filePath("unused"), base(), withKey("not base64 of 32 bytes"));
    EXPECT_EQ(r.exitCode, 2) << describe(r);
    EXPECT_FALSE(exists(tmp_.filePath("unused")));
}

namespace {

// tallowin of this build; its standard output, or "exit N: <errors>" when it failed.
std::string runTallowin(const std::vector<std::string>& arguments) {
    testsupport::ChildProcess p;
    if (!p.start(QM_TALLOWIN_TOOL, arguments) || !p.waitForFinished(30000))
        return "did not run";
    if (!p.exitedNormally() || p.exitCode() != 0)
        return "exit " + std::to_string(p.exitCode()) + ": " + p.standardError();
    return p.standardOutput();
}

} // namespace

// The key change of docs/signing.md, command by command: at every step each launcher in the
// field (one that carries the old key, one that already took the launcher with the new key)
// takes that step's release, until the old key is dropped in the last step.
TEST(SignedUpdateE2ERotation, TheDocumentsKeyChangeNeverRefusesAPlayerOnTheWay) {
    testutil::TempDir tmp;
    const auto at = [&](const std::string& relative) { return tmp.filePath(relative); };
    const std::string game = at("game");
    const std::string web = at("web");
    ASSERT_TRUE(write(game, "bin/game.sh", "#!/bin/sh\n") && write(game, "data/a.txt", "one\n"));
    ASSERT_TRUE(writeBytes(at("quellmarch"), testsupport::configuredLauncher("launcher\n")));
    fs::create_directories(web);
    testsupport::NginxServer server(web, 300);
    ASSERT_TRUE(server.isRunning()) << server.errorText();
    const std::vector<std::string> settings = {"--url", server.baseUrl(), "--game-path",
                                               "bin/game.sh"};
    const auto configure = [&](const std::string& key) {
        std::vector<std::string> arguments = settings;
        arguments.insert(arguments.end(),
                         {"--public-key", key, at("quellmarch"), "-o", at("release/quellmarch")});
        fs::create_directories(at("release"));
        return runTallowin(arguments);
    };
    const auto publish = [&](const std::vector<std::string>& keys) {
        std::vector<std::string> arguments = {"--quiet"};
        for (const std::string& key : keys)
            arguments.insert(arguments.end(), {"--sign", at(key)});
        arguments.insert(arguments.end(), {"--self", at("release/quellmarch"), game, web});
        return testsupport::runPublish(arguments);
    };
    // A player whose launcher carries `key`: the run's exit code, and the file it left.
    const auto play = [&](const std::string& player, const std::string& key) {
        const UpdateRun run = update(at(player), server.baseUrl(), {"--public-key", key});
        return std::make_pair(run.exitCode, readBytes(at(player + "/data/a.txt")));
    };

    // Before: the old key signs, players carry it.
    const std::string oldKey = generateKey(at("game-update.key"));
    ASSERT_FALSE(oldKey.empty());
    ASSERT_NE(configure(oldKey).rfind("exit", 0), 0u);
    ASSERT_EQ(publish({"game-update.key"}).exitCode, 0);
    ASSERT_EQ(play("veteran", oldKey), std::make_pair(kUpToDate, std::string("one\n")));

    // 1-2. The new key, and the launcher that carries it under the players' launcher name.
    const std::string newKey = generateKey(at("new.key"));
    ASSERT_FALSE(newKey.empty());
    ASSERT_NE(configure(newKey).rfind("exit", 0), 0u);
    EXPECT_NE(runTallowin({"--show", at("release/quellmarch")}).find("public key: \"" + newKey),
              std::string::npos);

    // 3. Signed with both, the old key first; a release while players move over.
    ASSERT_TRUE(write(game, "data/a.txt", "two\n"));
    const auto both = publish({"game-update.key", "new.key"});
    ASSERT_EQ(both.exitCode, 0) << both.errors;
    EXPECT_TRUE(exists(web + "/files.xml.sigs"));
    EXPECT_EQ(play("veteran", oldKey), std::make_pair(kUpToDate, std::string("two\n")));
    EXPECT_EQ(play("newcomer", newKey), std::make_pair(kUpToDate, std::string("two\n")));

    // 5. The new key alone: its launchers go on, the old key's are refused as the document says.
    ASSERT_TRUE(write(game, "data/a.txt", "three\n"));
    const auto alone = publish({"new.key"});
    ASSERT_EQ(alone.exitCode, 0) << alone.errors;
    EXPECT_FALSE(exists(web + "/files.xml.sigs"));
    EXPECT_EQ(play("newcomer", newKey), std::make_pair(kUpToDate, std::string("three\n")));
    EXPECT_EQ(play("veteran", oldKey), std::make_pair(kUpdateFailed, std::string("two\n")));
}
