// The self check and the self-update's refusals and failures inside whole update runs: the real
// engine on its own thread, the fault server as the update server, a temporary game folder as
// the working directory. None of these runs may reach the script (the launcher here would be
// this test executable); the successful self-update runs with a probe executable in
// SelfUpdateEndToEndTest.
#include "EngineFixture.h"
#include "engine/UpdateScript.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "support/FaultServer.h"
#include "transfer/Signing.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using platform::MsgIcon;
using testsupport::FaultServer;
using testsupport::GameFile;
using testsupport::Md5Hex;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace fs = std::filesystem;

namespace {

// Each test publishes a files.xml whose "self" entry names a new launcher copy, lets one whole
// update run end, and then judges the run from outside. The evidence is the server's request log,
// the recorded message boxes, the window's state and the files in the game folder. A test first
// calls publish(), which fills the web folder, then runUpdate() or its own run against the current
// server, and only then reads targets(), boxes() or expectFailedRun(). Tests with several cases
// share one fixture, so they clear the message sink per case, and those that check the exact list
// of requests also start a new server.
const std::string kCopy = "the launcher's new copy\n";

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text. A replacement may therefore contain what it
    // replaces: path="a.txt" becoming path="a.txt" sha256="..." would otherwise be found again
    // without end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Changes ASCII letters only, which is enough for hexadecimal digests: "9af0" becomes "9AF0".
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

class SelfUpdateRun : public enginetest::EngineFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(game_.isValid() && web_.isValid());
        ASSERT_TRUE(enterDir(game_.path()));
        server = std::make_unique<FaultServer>(web_.path());
        ASSERT_NE(server->port(), 0);
        // The script's place is beside the test executable, not in the temporary game folder, so a
        // file from an earlier process could still be there. Without this check expectFailedRun()
        // would blame the run under test for it.
        ASSERT_FALSE(exists(script())) << "left over: " << script();
    }
    void TearDown() override {
        // The server goes first, while the web folder it serves still exists; the folders are
        // removed only with the fixture object itself.
        server.reset();
        EngineFixture::TearDown();
    }

    std::string game(const std::string& name) const { return game_.filePath(name); }
    std::string web(const std::string& name) const { return web_.filePath(name); }
    static std::string script() { return platform::executableDir() + kUpdateShName; }

    // files.xml with a "self" element in second place and one game file after it; `served`
    // is what the server holds for the self path.
    void publish(const std::string& selfPath, const std::string& hash, const std::string& served) {
        std::string xml = testsupport::Publish(web_.path(), "67a1f3c0", {{"a.txt", "game\n"}});
        const std::string packed = testsupport::Bz2Compress(served);
        // The list may use backslashes, but the file has to lie where the request will look:
        // "bin\launcher" is stored as "bin/launcher.bz2".
        WriteFile(web(replaced(selfPath, "\\", "/") + ".bz2"), packed);
        // The size is that of the packed stream, while callers pass the hash of the unpacked
        // content. The hash is written as given, so a test can put a wrong or malformed one in the
        // list while the size stays right.
        const std::string self = "  <self path=\"" + testsupport::htmlEscaped(selfPath) +
                                 "\" hash=\"" + hash + "\" size=\"" +
                                 std::to_string(packed.size()) + "\"/>\n";
        // Inserting before the first indented file element puts "self" ahead of the game file. If
        // Publish() changed its indentation, find() would return npos and insert() would throw
        // std::out_of_range.
        xml.insert(xml.find("  <file"), self);
        WriteFile(web("files.xml"), xml);
    }

    // Runs the engine to its end and hands back the thread, so that the caller can still read its
    // Outcome(). An empty key is the default; the signed test passes a real one. The check inside
    // is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    std::unique_ptr<enginetest::EngineRun> runUpdate(const std::string& publicKey = std::string()) {
        DownloadSettings s = windowSettings(server->baseUrl());
        s.publicKey = publicKey;
        s.gamePath = "game.bin";
        s.appDir = game_.path() + '/';
        auto thr = makeThread(s);
        EXPECT_TRUE(runToEnd(*thr));
        return thr;
    }

    // Each request becomes method, space and target, in the server's order, for example "GET
    // files.xml". Comparing the whole list shows both what was fetched and what was not.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& request : server->requests())
            out.push_back(request.method + ' ' + request.target);
        return out;
    }
    // Every request named the launcher and its version.
    void expectUserAgents() const {
        // regex_match has to cover the whole header, so "Quellmarch/1.2.3" passes and
        // "Quellmarch/1.2" or added text fails.
        const std::regex agent("^Quellmarch/[0-9]+\\.[0-9]+\\.[0-9]+$");
        for (const auto& request : server->requests())
            EXPECT_TRUE(std::regex_match(request.userAgent, agent))
                << request.target << ": " << request.userAgent;
    }
    std::vector<std::pair<std::string, std::string>> boxes() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& box : sink.records())
            out.emplace_back(box.caption, box.text);
        return out;
    }

    // The run finished with the failed status, no game file fetched, no script.
    void expectFailedRun() const {
        // These expectations hold for a refused list as well as for a failed copy. They look at
        // the current state only, so a test that loops must not let a successful case run before
        // them without cleaning up.
        EXPECT_EQ(view.status.tag(), 3);
        EXPECT_EQ(view.status.caption(), "Could not update files");
        EXPECT_TRUE(view.start.enabled());
        EXPECT_TRUE(view.fullCheck.enabled());
        EXPECT_EQ(view.totalBar.max(), 1);
        EXPECT_FALSE(exists(game("a.txt")));
        // data.dat is written by a run that succeeded, so its absence, together with the stamp of
        // 0 below, shows that this version was not recorded as installed.
        EXPECT_FALSE(exists(game("data.dat")));
        EXPECT_FALSE(exists(script()));
        EXPECT_EQ(stamp, 0);
    }

    testutil::TempDir game_;
    testutil::TempDir web_;
    // Declared after both folders and so destroyed before them, even when SetUp() stops early.
    std::unique_ptr<FaultServer> server;
};

// The MD5 of the running test executable, which plays the launcher here. An unreadable file gives
// an empty string, which the caller catches by asking for 32 digits.
std::string ownDigestText() {
    const std::optional<std::string> self = platform::readFile(platform::executablePath());
    return self ? Md5Hex(*self) : std::string();
}

} // namespace

TEST_F(SelfUpdateRun, CurrentLauncherInAnyLetterCaseGoesOnWithTheGameFiles) {
    const std::string own = ownDigestText();
    ASSERT_EQ(own.size(), 32u);
    ASSERT_NE(upper(own), own); // the comparison really meets upper-case digits
    // The server offers kCopy, whose digest is not the listed one. If the letter case mattered to
    // the engine, it would ask for the copy and the extra GET would show in targets().
    publish(platform::executableName(), upper(own), kCopy);

    runUpdate();
    // The game file comes through the POST, so these two requests are a complete run without a
    // self-update.
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET files.xml", "POST download.php"}));
    EXPECT_EQ(ReadFile(game("a.txt")), "game\n");
    EXPECT_EQ(view.status.caption(), "You may start the game");
    EXPECT_FALSE(exists(game(platform::executableName() + ".new")));
    EXPECT_TRUE(sink.records().empty());
}

TEST_F(SelfUpdateRun, UnusableSelfEntryIsRefusedBeforeAnythingIsFetched) {
    const struct {
        const char* name;
        std::string path;
        std::string hash;
        const char* problem;
    } cases[] = {
        {"quote", "it's", Md5Hex(kCopy), "Invalid path \"it's\""},
        {"command", "$(touch x)", Md5Hex(kCopy), "Invalid path \"$(touch x)\""},
        {"leaves the folder", "..\\launcher", Md5Hex(kCopy), "Invalid path \"..\\launcher\""},
        {"hash", "launcher", "not a digest", "Invalid hash \"not a digest\""},
        // Safe names, but not the launcher's: the copy would be another program.
        {"another name", "launcher", Md5Hex(kCopy),
         "Invalid path \"launcher\" of the launcher's new copy: it must be the launcher's own"},
        {"a subfolder", "bin\\Läufer 2", Md5Hex(kCopy), "Invalid path \"bin\\L"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        // A new server starts with an empty request log, so the single expected GET belongs to
        // this case alone.
        server = std::make_unique<FaultServer>(web_.path());
        publish(c.path, c.hash, kCopy);

        runUpdate();
        // The copy really is published, yet only the list is asked for: the refusal comes from the
        // entry itself and not from a failed download.
        EXPECT_EQ(targets(), std::vector<std::string>{"GET files.xml"});
        const auto shown = boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].first, "Error in XML file!");
        EXPECT_EQ(sink.records()[0].icon, MsgIcon::Error);
        // Only the beginning is compared, so a case can stop early. The subfolder case ends at
        // "bin\L", just before the first non-ASCII letter.
        EXPECT_TRUE(shown[0].second.starts_with(c.problem)) << shown[0].second;
        expectFailedRun();
    }
}

TEST_F(SelfUpdateRun, FailedDownloadLeavesNothingBehind) {
    const std::string self = platform::executableName();
    const std::string path = self + ".new";
    const struct {
        const char* name;
        FaultServer::Fault fault;
        std::vector<std::pair<std::string, std::string>> boxes;
        const char* cause; // after the copy's address
    } cases[] = {
        {"not found",
         FaultServer::Fault::NotFound,
         {{"Unable to download...", self}},
         ": HTTP 404"},
        {"dropped",
         FaultServer::Fault::DropMidBody,
         {{"Unable to download...", self}},
         ": HTTP 200 OK: transfer closed with"},
        {"empty", FaultServer::Fault::EmptyBody, {{"Unable to download...", self}}, ": HTTP 200"},
        // The copy arrived whole, but the answer went on: it is not used either.
        {"trailing bytes",
         FaultServer::Fault::AppendGarbage,
         {{"BZ_Error: -2", ""}},
         ": HTTP 200 OK: what arrived does not match the list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        server = std::make_unique<FaultServer>(web_.path());
        publish(self, Md5Hex(kCopy), kCopy);
        // The fault is tied to the copy's address, so files.xml still arrives intact and the run
        // gets as far as the download.
        server->setFault(self + ".bz2", c.fault);

        const auto thr = runUpdate();
        // No POST follows: a copy that cannot be fetched ends the run before the game files.
        EXPECT_EQ(targets(), (std::vector<std::string>{"GET files.xml", "GET " + self + ".bz2"}));
        expectUserAgents();
        // The cause begins with the full address, so "not found" expects the base URL, the
        // launcher's name, ".bz2" and ": HTTP 404". The "dropped" text stops before the part of
        // the message that depends on how much arrived.
        EXPECT_TRUE(thr->Outcome().cause.starts_with(server->baseUrl() + self + ".bz2" + c.cause))
            << thr->Outcome().cause;
        auto shown = boxes();
        // Trailing bytes bring two boxes, the decompression error and then the usual download
        // failure. The first one's text is blanked because it holds raw bytes, and the second is
        // checked here and dropped, which leaves one box to compare with the table as in the other
        // cases.
        if (c.fault == FaultServer::Fault::AppendGarbage) {
            ASSERT_EQ(shown.size(), 2u);
            shown[0].second.clear(); // the bytes that arrived
            EXPECT_EQ(shown[1], std::make_pair(std::string("Unable to download..."), self));
            shown.pop_back();
        }
        EXPECT_EQ(shown, c.boxes);
        EXPECT_FALSE(exists(game(path)));
        expectFailedRun();
    }
}

TEST_F(SelfUpdateRun, MismatchingCopyIsRemovedWithoutAScript) {
    // The executable's own name gets ".new" (the only name a copy may have).
    const struct {
        std::string path;
        std::string written;
        std::string urlEnd;
    } cases[] = {
        {platform::executableName(), platform::executableName() + ".new",
         platform::executableName() + ".bz2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        sink.clear();
        // The stream is intact and its size is right; only the hash belongs to another text. The
        // run can therefore fail only at the comparison after unpacking.
        publish(c.path, Md5Hex("what the list promised\n"), kCopy);

        const auto thr = runUpdate();
        // back() on an empty vector is undefined, so an empty log has to end the test here.
        ASSERT_FALSE(targets().empty());
        // The copy being the last request shows that the game files were not asked for after the
        // mismatch.
        EXPECT_EQ(targets().back(), "GET " + c.urlEnd);
        EXPECT_EQ(boxes(),
                  (std::vector<std::pair<std::string, std::string>>{{c.path, "Hashes mismatch!"}}));
        EXPECT_FALSE(exists(game(c.written)));
        expectFailedRun();
    }
}

TEST_F(SelfUpdateRun, SignedListRefusesASelfEntryWithoutSha256) {
    const auto key = signature::generateKeyPair();
    ASSERT_TRUE(key);
    publish(platform::executableName(), Md5Hex(kCopy), kCopy);
    // Genuine and unexpired, and its game file carries SHA-256; only "self" lacks it.
    std::string list = ReadFile(web("files.xml"));
    // replaced() changes nothing, and says nothing, when its pattern is absent. If Publish() wrote
    // the attribute differently, the game file would lack SHA-256 too, and the refusal would no
    // longer point to "self" alone.
    list = replaced(list, "path=\"a.txt\"",
                    "path=\"a.txt\" sha256=\"" + testsupport::Sha256Hex("game\n") + '"');
    // An hour ahead in Unix seconds, so the list cannot expire during the test.
    list = replaced(list, "timestamp=\"67a1f3c0\"",
                    "timestamp=\"67a1f3c0\" expires=\"" +
                        std::to_string(std::time(nullptr) + 3600) + '"');
    WriteFile(web("files.xml"), list);
    // Signing comes after the last edit and covers the same string that was written to files.xml;
    // a later change to either would make the signature fail instead of the missing SHA-256.
    const auto signature = signature::sign(key->secretPem, list);
    ASSERT_TRUE(signature);
    WriteFile(web("files.xml.sig"), *signature);

    const auto thr = runUpdate(signature::encodePublicKey(key->publicKey));
    EXPECT_EQ(thr->Outcome().failure, RunOutcome::Failure::ManifestRejected);
    // The signature is fetched right after the list, and the refusal comes before any request for
    // the copy.
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET files.xml", "GET files.xml.sig"}));
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Error in XML file!");
    EXPECT_TRUE(shown[0].second.starts_with("Invalid or missing SHA-256")) << shown[0].second;
    EXPECT_FALSE(exists(game(platform::executableName() + ".new")));
    expectFailedRun();
}

TEST_F(SelfUpdateRun, ReportModeTellsTheSinkOnlyWhenTheFolderCopyDiffersAndGoesOn) {
    enum class Local { None, Copy, Other, Folder };
    const struct {
        const char* name;
        std::string path;
        Local local; // what stands at the path's place in the game folder
        bool reported;
    } cases[] = {
        {"missing", "launcher", Local::None, true},
        // The list's upper-case digest equals the folder copy's lower-case one.
        {"the same", "launcher", Local::Copy, false},
        {"another", "launcher", Local::Other, true},
        {"the same in a subfolder", "bin\\launcher", Local::Copy, false},
        {"a folder", "launcher", Local::Folder, true},
        // The copy at "launcher" is not looked at for a path that leaves the folder on its way.
        {"unsafe path", "bin\\..\\launcher", Local::Copy, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        view.log.clear();
        // These runs succeed, so each one leaves state behind. The stamp, the log and the files
        // are reset to give every case the same start.
        stamp = 0;
        for (const char* name : {"a.txt", "data.dat", "launcher", "bin"})
            fs::remove_all(game(name));
        // "bin" stands, so that "bin/../launcher" reaches the copy at "launcher".
        fs::create_directories(game("bin"));
        // Only the subfolder case keeps its file in "bin". The unsafe path gets a matching copy at
        // "launcher", which is where it would lead if it were followed, so a report there proves
        // that the copy was not consulted.
        const std::string place = game(c.path == "bin\\launcher" ? "bin/launcher" : "launcher");
        if (c.local == Local::Copy || c.local == Local::Other)
            WriteFile(place, c.local == Local::Copy ? kCopy : "an older launcher\n");
        if (c.local == Local::Folder)
            fs::create_directories(place);
        server = std::make_unique<FaultServer>(web_.path());
        publish(c.path, upper(Md5Hex(kCopy)), kCopy);

        std::vector<std::string> reported;
        DownloadSettings s = windowSettings(server->baseUrl());
        s.gamePath = "game.bin";
        s.appDir = game_.path() + '/';
        s.selfUpdate = SelfUpdateMode::Report;
        // The callback writes to a vector of this loop pass and is set before the thread is made.
        // The thread is declared later than the vector and so is destroyed before it.
        events.onNewLauncher = [&reported](const std::string& path) { reported.push_back(path); };
        const auto thr = makeThread(s);
        ASSERT_TRUE(runToEnd(*thr));

        // The path is reported as the list spells it, backslashes included, and exactly once.
        EXPECT_EQ(reported,
                  c.reported ? std::vector<std::string>{c.path} : std::vector<std::string>{});
        // Nothing of the copy is fetched; the game files are.
        EXPECT_EQ(targets(), (std::vector<std::string>{"GET files.xml", "POST download.php"}));
        EXPECT_EQ(thr->Outcome().kind, RunOutcome::Kind::Updated);
        EXPECT_EQ(ReadFile(game("a.txt")), "game\n");
        EXPECT_EQ(view.status.caption(), "You may start the game");
        EXPECT_TRUE(sink.records().empty());
        EXPECT_FALSE(exists(script()));
        EXPECT_FALSE(exists(place + ".new"));
    }
}
