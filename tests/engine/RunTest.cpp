// Whole update runs through the real engine: an Updater on its own thread, this test's
// thread acting as the window's thread, the fault server as the update server, a temporary
// game folder as the working directory.
#include "EngineFixture.h"
#include "engine/Manifest.h"
#include "platform/Process.h"
#include "support/FaultServer.h"
#include "transfer/Signing.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using platform::MsgIcon;
using testsupport::FaultServer;
using testsupport::GameFile;
using testsupport::Md5Hex;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace fs = std::filesystem;

namespace {

// The tests hand this stamp to Publish as the hex text "67a1f3c0", so the constant and those
// literals have to be changed together. Comparing against the constant also checks that the list's
// stamp is read as hexadecimal.
constexpr int64_t kStamp = 0x67a1f3c0;

// Shared with death-test children (they inherit the environment), so both use one folder.
std::string runId() {
    // The lambda runs once per process, so later calls return the same id even if the environment
    // changes. An empty variable counts as unset.
    static const std::string id = [] {
        const char* value = std::getenv("QM_ENGINE_RUN_ID");
        if (value && *value)
            return std::string(value);
        // The process id keeps test programs that run at the same time out of each other's
        // folders, because the id becomes part of the folder name in SetUp.
        const std::string own = std::to_string(::getpid());
        ::setenv("QM_ENGINE_RUN_ID", own.c_str(), 1);
        return own;
    }();
    return id;
}

// Builds the eight bytes expected in data.dat, least significant first: 0x67a1f3c0 gives C0 F3 A1
// 67 00 00 00 00. The cast to unsigned makes the shift well defined for negative stamps too, so -5
// gives FB followed by seven FF.
std::string stampBytes(int64_t stamp) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>(static_cast<uint64_t>(stamp) >> (8 * i));
    return bytes;
}

// Takes the low byte of one generator draw per output byte. The seed differs from process to
// process, so a test must compare with the string it kept and not with fixed content.
std::string randomBytes(size_t size) {
    static std::mt19937_64 generator{std::random_device{}()};
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

// The number and the varying count of 'x' make neighbouring files differ in content and length.
// For example, text("file ", 3) is "file 3", then 33 times 'x' and a newline, 40 characters in
// all.
std::string text(const char* prefix, int i) {
    return prefix + std::to_string(i) + std::string(30 + i % 7, 'x') + "\n";
}

// Gives large content that still compresses well, unlike randomBytes, so that its packed form
// stays small enough for a batch. Zero times gives an empty string.
std::string repeated(const std::string& part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

// Every `from` in `text` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text. That matters where `to` begins with `from`, as
    // when attributes are added after path="a.txt": searching from the same place would find the
    // insertion again without end. `from` must not be empty, since an empty string is found at
    // every position.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Uses the overload with an error code, so a path that cannot be examined counts as absent instead
// of throwing out of the test. A link whose target is gone also gives false, because links are
// followed.
bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

// Looks for a whole entry, not a part of one: a log line must be given with its value, as in
// "taskbar.state=none".
bool contains(const std::vector<std::string>& list, const std::string& entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

// Puts one entry on each line, for the message of a failed log comparison.
std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& entry : list)
        out += entry + '\n';
    return out;
}

// The names in `dir`, hidden ones too, sorted.
std::vector<std::string> entryNames(const std::string& dir) {
    // A folder that cannot be opened gives an empty list, because the iterator then equals its
    // end. Sorting is needed since the order of a directory listing is not defined and callers
    // compare with a fixed vector.
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(dir), ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test a fresh base folder with two siblings: "game", where the run installs, and
// "web", which the fault server publishes. Keeping them side by side lets a test see a file that
// lands one level above the game folder. The window, message sink, stamp and event members used by
// the tests come from EngineFixture.
class EngineRun : public enginetest::EngineFixture {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + '-' + info->name();
        // Names of parameterized tests contain slashes, as in "EngineRun/FatalDownload", which
        // would turn the folder name into nested folders.
        std::replace(name.begin(), name.end(), '/', '_');
        base = fs::temp_directory_path().string() + "/qm-engine-" + runId() + '-' + name;
        std::error_code ec;
        // Leftovers have to go first: create_directories returns false for a folder that already
        // exists, and the assertion below would then fail.
        fs::remove_all(base, ec);
        ASSERT_TRUE(fs::create_directories(game()) && fs::create_directories(web()));
        ASSERT_TRUE(enterDir(game()));
        // Created after its folder exists, and before a test can call settings(), which asks it
        // for the base URL. Port 0 means that it is not listening.
        server = std::make_unique<FaultServer>(web());
        ASSERT_NE(server->port(), 0);
    }
    void TearDown() override {
        // The server stops before the folder it publishes from is removed, and the folder goes
        // last, after the base fixture has cleaned up.
        server.reset();
        EngineFixture::TearDown();
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    std::string game() const { return base + "/game"; }
    std::string web() const { return base + "/web"; }
    std::string dataDat() const { return game() + "/system/data.dat"; }
    // Turns a list path into the place where the run must have put the file: "data\\maps\\level
    // 1.map" becomes data/maps/level 1.map below the game folder.
    std::string local(std::string manifestPath) const {
        std::replace(manifestPath.begin(), manifestPath.end(), '\\', '/');
        return game() + '/' + manifestPath;
    }

    // Starts from the fixture's window settings and points them at this test's server and game
    // folder. `forceFullCheck` stands for the Full check button and `backup` for the backup
    // switch; the tests combine them freely.
    DownloadSettings settings(bool forceFullCheck, bool backup) {
        DownloadSettings s = windowSettings(server->baseUrl());
        s.gamePath = "system\\game.exe";
        s.backup = backup;
        s.forceFullCheck = forceFullCheck;
        s.appDir = game() + '/';
        return s;
    }

    // One run; this thread serves the window's calls until the engine thread has finished.
    RunOutcome runUpdate(bool forceFullCheck = false, bool backup = false) {
        const auto thr = makeThread(settings(forceFullCheck, backup));
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be
        // used in a function that returns one. The outcome is read after the engine thread has
        // ended.
        EXPECT_TRUE(runToEnd(*thr));
        return thr->Outcome();
    }

    // Lists requests as "METHOD target", such as "GET files.xml", starting at index `from`. A test
    // that makes several runs notes the number of requests before a run and passes it here to see
    // that run's requests alone.
    std::vector<std::string> targets(size_t from = 0) const {
        std::vector<std::string> out;
        const auto requests = server->requests();
        for (size_t i = from; i < requests.size(); ++i)
            out.push_back(requests[i].method + ' ' + requests[i].target);
        return out;
    }
    // Merges the file lists of the batch requests since the server started. A set hides how the
    // engine split the files into batches, and also whether a name was asked for twice.
    std::set<std::string> batchNames() const {
        std::set<std::string> names;
        for (const auto& request : server->requests())
            names.insert(request.list.begin(), request.list.end());
        return names;
    }
    // Searches from the end, so it gives the latest value of a logged property, such as
    // "start.enabled=0". The result is empty if the property was never logged.
    std::string lastLog(const std::string& prefix) const {
        const std::vector<std::string> log = view.log.entries();
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            if (it->starts_with(prefix))
                return *it;
        }
        return std::string();
    }
    // The run has finished: bars full, size and speed hidden, no taskbar progress, buttons on.
    void expectFinished() const {
        std::string missing;
        EXPECT_TRUE(testsupport::containsInOrder(
            view.log.entries(),
            {"size.visible=0", "speed.visible=0", "file.position=1", "file.max=1",
             "total.position=1", "total.max=1", "size.caption=", "speed.caption=",
             "taskbar.state=none", "start.enabled=1", "fullcheck.enabled=1"},
            &missing))
            << missing;
        // The ordered search above accepts further entries after its last match, so this line is
        // what proves that the start button was not disabled again afterwards.
        EXPECT_EQ(lastLog("start.enabled"), "start.enabled=1");
    }

    // Publishes `files` as a list signed by `key` with `stamp`, SHA-256, lengths and an expiry
    // an hour ahead; `edit` changes the list's text before it is signed.
    std::string publishSigned(const signature::KeyPair& key, const std::string& stamp,
                              const std::vector<GameFile>& files,
                              const std::function<std::string(std::string)>& edit = {}) {
        // Publish writes the packed files and a plain list. The stronger attributes are then added
        // by replacing text, which relies on its spelling of path="..." and timestamp="..."; an
        // attribute written differently would be left unchanged.
        std::string list = testsupport::Publish(web(), stamp, files);
        // Both values describe the unpacked content, not the .bz2 file that is transferred.
        for (const GameFile& f : files)
            list =
                replaced(list, "path=\"" + f.path + '"',
                         "path=\"" + f.path + "\" sha256=\"" + testsupport::Sha256Hex(f.content) +
                             "\" length=\"" + std::to_string(f.content.size()) + '"');
        // The expiry is written in decimal seconds since the epoch, while the stamp next to it is
        // hexadecimal.
        list = replaced(list, "timestamp=\"" + stamp + '"',
                        "timestamp=\"" + stamp + "\" expires=\"" +
                            std::to_string(std::time(nullptr) + 3600) + '"');
        // Because the edit comes before signing, the signature still fits the changed list. A
        // refusal then comes from the list's content and not from its signature.
        if (edit)
            list = edit(list);
        WriteFile(web() + "/files.xml", list);
        // Signs the same string that was just written to files.xml. The signature covers the exact
        // bytes, so any change to the file after this point would make it invalid.
        const std::optional<std::string> signature = signature::sign(key.secretPem, list);
        EXPECT_TRUE(signature);
        WriteFile(web() + "/files.xml.sig", signature.value_or(std::string()));
        return list;
    }
    // One run with the launcher holding `key` (none: an unsigned run).
    RunOutcome runKeyed(const signature::KeyPair* key) {
        // Full check and backup are both off, so the stamps alone decide how thoroughly this run
        // checks.
        DownloadSettings s = settings(false, false);
        if (key)
            s.publicKey = signature::encodePublicKey(key->publicKey);
        const auto thr = makeThread(s);
        EXPECT_TRUE(runToEnd(*thr));
        return thr->Outcome();
    }

    // Unique to the test and the test process. It is set in SetUp, and game(), web(), dataDat()
    // and local() all build on it.
    std::string base;
    // A pointer because the server can start only once the web folder exists, and because TearDown
    // must end it before that folder goes.
    std::unique_ptr<FaultServer> server;
};

// Names the files f0.txt, f1.txt and so on. Content and length differ between neighbours, so a
// file stored under the wrong name shows up in a comparison.
std::vector<GameFile> smallFiles(int count) {
    std::vector<GameFile> files;
    for (int i = 0; i < count; ++i)
        files.push_back({"f" + std::to_string(i) + ".txt", text("file ", i)});
    return files;
}

} // namespace

// Covers the two ordinary starts. With an empty folder the files are fetched and the stamp is
// recorded; with the same list again the quick check finds nothing to do and the list is the only
// request.
TEST_F(EngineRun, FirstInstallOfAMixedGameThenASecondStartFetchesOnlyTheList) {
    // The third value of an entry marks a file that is hashed even in a quick check, the fourth a
    // file that is left alone once it exists. Both kinds are missing here, so both must still be
    // fetched.
    std::vector<GameFile> files = {
        {"readme.txt", "Read me first.\n"},
        {"data\\maps\\level 1.map", repeated(text("map ", 1), 300)},
        {"data\\Ünïcödé 名前.txt", "unicode name\n"},
        {"empty.dat", ""},
        {"big\\large.bin", randomBytes(9'450'000)}, // incompressible: above the single limit
        {"bin\\core.dll", repeated(text("core ", 2), 50), true},
        {"config.ini", "[options]\n", false, true},
    };
    for (int i = 0; i < 40; ++i)
        files.push_back({"small\\f" + std::to_string(i) + ".txt", text("small ", i)});
    testsupport::Publish(web(), "67a1f3c0", files);
    // Guards the assumption of the request checks below. The limit is 9 * 1024 * 1024 = 9,437,184
    // bytes; 9,450,000 random bytes exceed it by 12,816 and do not shrink when packed. Below the
    // limit the file would travel in a batch.
    ASSERT_GT(fs::file_size(web() + "/big/large.bin.bz2"), 9'437'184u);

    EXPECT_EQ(runUpdate().kind, RunOutcome::Kind::Updated);
    for (const GameFile& file : files)
        EXPECT_EQ(ReadFile(local(file.path)), file.content) << file.path;
    EXPECT_TRUE(sink.records().empty());
    EXPECT_EQ(ReadFile(dataDat()), stampBytes(kStamp));
    // The stamp is held in memory as well as in data.dat, and a run that records it must update
    // both. The second run below depends on the value in memory.
    EXPECT_EQ(stamp, kStamp);
    EXPECT_EQ(view.status.caption(), "You may start the game");
    EXPECT_EQ(view.status.tag(), 6);
    expectFinished();

    // The list first, the large file alone, everything else in batches.
    const auto sent = targets();
    // The list, the large file and at least one batch. Stops here if there are fewer, since the
    // next lines read the first two entries by index.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0], "GET files.xml");
    EXPECT_EQ(sent[1], "GET big/large.bin.bz2");
    for (size_t i = 2; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], "POST download.php");
    // The other 46 files, by the packed names that the batches ask for. The number of batches is
    // left open; only their combined content counts.
    std::set<std::string> expected;
    for (const GameFile& file : files) {
        if (file.path != "big\\large.bin")
            expected.insert(file.path + ".bz2");
    }
    EXPECT_EQ(batchNames(), expected);

    // Second start with the same list: a quick check, no download, data.dat not rewritten.
    fs::remove(dataDat());
    // data.dat was removed just before, so finding it absent at the end proves that the run did
    // not write it. Clearing the log keeps the first run's entries from satisfying expectFinished
    // for the second.
    view.log.clear();
    const size_t before = server->requests().size();
    EXPECT_EQ(runUpdate().kind, RunOutcome::Kind::UpToDate);
    EXPECT_EQ(targets(before), std::vector<std::string>{"GET files.xml"});
    EXPECT_EQ(view.status.caption(), "All files are up to date");
    EXPECT_EQ(view.status.tag(), 7);
    EXPECT_FALSE(exists(dataDat()));
    EXPECT_TRUE(sink.records().empty());
    expectFinished();
}

// Shows what each kind of check notices. A quick check replaces the missing file and the critical
// one but accepts the ordinary file because it exists. A full check also hashes the ordinary file.
// The file marked as fetched once keeps its altered content in both.
TEST_F(EngineRun, QuickAndFullCheckOfCorruptedFiles) {
    const std::vector<GameFile> files = {
        {"o.txt", "ordinary\n"},
        {"c.txt", "critical\n", true},
        {"once.txt", "once\n", false, true},
        {"m.txt", "missing\n"},
    };
    testsupport::Publish(web(), "67a1f3c0", files);
    const struct {
        bool full;
        std::set<std::string> fetched;
    } cases[] = {
        {false, {"c.txt.bz2", "m.txt.bz2"}},
        {true, {"o.txt.bz2", "c.txt.bz2", "m.txt.bz2"}},
    };
    // The files are damaged anew in each round, since the round before repaired some of them, and
    // m.txt is removed because both rounds fetch it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.full ? "full check" : "quick check");
        stamp = kStamp; // this list was completed before: only the Full check forces hashing
        for (const char* name : {"o.txt", "c.txt", "once.txt"})
            WriteFile(local(name), "CORRUPT!!\n");
        fs::remove(local("m.txt"));
        const size_t before = server->requests().size();
        runUpdate(c.full);

        // Collects the batch lists of this round alone; batchNames() would mix in the names of the
        // round before.
        std::set<std::string> fetched;
        const auto requests = server->requests();
        for (size_t i = before; i < requests.size(); ++i)
            fetched.insert(requests[i].list.begin(), requests[i].list.end());
        EXPECT_EQ(fetched, c.fetched);
        for (const GameFile& file : files) {
            const bool wasFetched = c.fetched.count(file.path + ".bz2") > 0;
            EXPECT_EQ(ReadFile(local(file.path)),
                      wasFetched ? file.content : std::string("CORRUPT!!\n"))
                << file.path;
        }
        // The list's stamp equals the stored one. Although files were fetched, there is nothing
        // newer to record, so data.dat is not created.
        EXPECT_FALSE(exists(dataDat()));
        EXPECT_TRUE(sink.records().empty());
    }
}

// Stamps are signed 64-bit numbers written in hexadecimal, and a run records the list's stamp only
// if it is greater than the stored one. The last two cases would turn out the other way if
// compared as unsigned, where -5 and -1 are huge values.
TEST_F(EngineRun, StampDecidesTheCheckAndIsRecordedOnlyWhenNewer) {
    const struct {
        int64_t stored;
        std::string manifest;
        int64_t recorded; // data.dat afterwards
    } cases[] = {
        {0x7000, "6000", 0x7000}, // lower: data.dat keeps the higher value
        {0x7000, "7001", 0x7001},
        {-5, "0", 0},               // signed comparison
        {0, "ffffffffffffffff", 0}, // -1 is not newer than 0
    };
    // Each round sets the stored stamp on disk and in memory to the same value, as if the launcher
    // had just read it, and removes a.txt so that there is something to fetch whichever stamp is
    // greater.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        testsupport::Publish(web(), c.manifest, {{"a.txt", "a\n"}});
        fs::create_directories(game() + "/system");
        WriteInstallStamp(dataDat(), c.stored);
        stamp = c.stored;
        fs::remove(local("a.txt"));
        runUpdate();
        EXPECT_EQ(ReadFile(local("a.txt")), "a\n");
        EXPECT_EQ(ReadFile(dataDat()), stampBytes(c.recorded));
        EXPECT_EQ(stamp, c.recorded);
    }

    // A list with nothing but the stamp: nothing to fetch, the stamp is recorded.
    WriteFile(web() + "/files.xml", "<files><version timestamp=\"8000\"/></files>");
    // data.dat still holds 0 from the last case, so finding 0x8000 there shows that this run wrote
    // it even though no file was fetched.
    stamp = 0x7001;
    const size_t before = server->requests().size();
    EXPECT_EQ(runUpdate().kind, RunOutcome::Kind::UpToDate);
    EXPECT_EQ(targets(before), std::vector<std::string>{"GET files.xml"});
    EXPECT_EQ(view.status.caption(), "All files are up to date");
    EXPECT_EQ(ReadFile(dataDat()), stampBytes(0x8000));
    EXPECT_TRUE(sink.records().empty());
}

// Emptying takes two things at once: the backup switch and a list newer than the stored stamp.
// Each of the last three cases lacks at least one of them. The backup folder itself stays in place
// in every case.
TEST_F(EngineRun, BackupFolderIsEmptiedBeforeAFullCheckOfANewerList) {
    testsupport::Publish(web(), "67a1f3c0", smallFiles(2));
    const struct {
        int64_t stored;
        bool forceFullCheck;
        bool backup;
        bool emptied;
    } cases[] = {
        {0, false, true, true},       // first run, backup switch on
        {kStamp, true, false, false}, // the Full check button passes backup off
        {kStamp, false, true, false}, // quick check
        {0, false, false, false},     // switch off
    };
    // The old save is written again each time because the first case deletes it. The stored stamp
    // decides between the checks: 0 is older than the list, kStamp equals it.
    for (const auto& c : cases) {
        WriteFile(game() + "/backup/old/save.dat", "old");
        stamp = c.stored;
        runUpdate(c.forceFullCheck, c.backup);
        EXPECT_TRUE(fs::is_directory(game() + "/backup"));
        EXPECT_EQ(exists(game() + "/backup/old/save.dat"), !c.emptied)
            << c.stored << c.forceFullCheck << c.backup;
        if (c.emptied) {
            // The subfolder "old" must be gone too, not just the file in it.
            EXPECT_TRUE(fs::is_empty(game() + "/backup"));
        }
    }
}

// A batch that breaks off is continued and not repeated. The files that arrived whole are kept,
// and the second request starts at the first entry that is still missing.
TEST_F(EngineRun, BatchBrokenOnceIsRequestedAgainFromThatEntry) {
    const auto files = smallFiles(5);
    testsupport::Publish(web(), "67a1f3c0", files);
    // Two entries pass and then the answer ends, once. The first batch names f0 to f4, f0 and f1
    // arrive, and so the next batch has to begin with f2.
    server->breakBatchAfter(2, 1);
    runUpdate();
    for (const GameFile& file : files)
        EXPECT_EQ(ReadFile(local(file.path)), file.content);
    EXPECT_TRUE(sink.records().empty());
    const auto requests = server->requests();
    // The list and two batches; the broken batch costs exactly one more request.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].list, std::vector<std::string>({"f0.txt.bz2", "f1.txt.bz2", "f2.txt.bz2",
                                                          "f3.txt.bz2", "f4.txt.bz2"}));
    EXPECT_EQ(requests[2].list,
              std::vector<std::string>({"f2.txt.bz2", "f3.txt.bz2", "f4.txt.bz2"}));
    EXPECT_EQ(view.status.caption(), "You may start the game");
    EXPECT_EQ(ReadFile(dataDat()), stampBytes(kStamp));
}

// Pins the order of the calls to the window through a whole run: preparation, list transfer,
// check, download and finish. Other entries may stand between the expected ones.
TEST_F(EngineRun, StatusBarsAndLabelsChangeInTheOrderOfTheRun) {
    const std::vector<GameFile> files = {{"a.txt", "first\n"}, {"b.txt", "second\n"}};
    const std::string manifest = testsupport::Publish(web(), "67a1f3c0", files);
    // The progress of the download is counted in packed bytes, so the expected maxima come from
    // the .bz2 files on the web side and not from the content.
    const std::string sizeA = std::to_string(fs::file_size(web() + "/a.txt.bz2"));
    const std::string total =
        std::to_string(fs::file_size(web() + "/a.txt.bz2") + fs::file_size(web() + "/b.txt.bz2"));
    // During the list's transfer both bars run up to the size of files.xml, which Publish returned
    // as text.
    const std::string length = std::to_string(manifest.size());
    runUpdate();

    const std::vector<std::string> log = view.log.entries();
    std::string missing;
    // At the start of a stage the position is reset before the new maximum is set, so the taskbar
    // still shows the maximum of the stage before: 0/100 at the list, 0/length at the check, 0/2
    // at the download and 1/total at the finish. Swapping the two calls would change these
    // entries. During the check the maximum is the number of files, here 2.
    EXPECT_TRUE(testsupport::containsInOrder(log,
                                             {
                                                 // Preparation.
                                                 "size.visible=1",
                                                 "speed.visible=1",
                                                 "start.enabled=0",
                                                 "fullcheck.enabled=0",
                                                 "status.tag=8",
                                                 "status.caption=Downloading updates list",
                                                 // The list's transfer.
                                                 "speed.visible=1",
                                                 "speed.caption=",
                                                 "file.position=0",
                                                 "file.max=" + length,
                                                 "total.position=0",
                                                 "taskbar.value=0/100",
                                                 "total.max=" + length,
                                                 "file.position=" + length,
                                                 "total.position=" + length,
                                                 "taskbar.value=" + length + "/" + length,
                                                 "size.caption=0.0 MB of 0.0 MB",
                                                 "size.visible=0",
                                                 "speed.visible=0",
                                                 "status.caption=",
                                                 "speed.caption=",
                                                 // The check.
                                                 "status.tag=1",
                                                 "total.position=0",
                                                 "taskbar.value=0/" + length,
                                                 "total.max=2",
                                                 "status.caption=Checking files",
                                                 "total.position=2",
                                                 "status.caption=",
                                                 // The download.
                                                 "taskbar.state=normal",
                                                 "total.position=0",
                                                 "taskbar.value=0/2",
                                                 "total.max=" + total,
                                                 "status.tag=-4",
                                                 "size.visible=1",
                                                 "speed.visible=1",
                                                 "file.position=0",
                                                 "file.max=" + sizeA,
                                                 "status.caption=Downloading a.txt",
                                                 "speed.caption=",
                                                 "total.position=" + total,
                                                 "size.caption=0 MB of 0 MB (100%)",
                                                 "status.tag=6",
                                                 "status.caption=You may start the game",
                                                 // The finish.
                                                 "size.visible=0",
                                                 "speed.visible=0",
                                                 "file.position=1",
                                                 "file.max=1",
                                                 "total.position=1",
                                                 "taskbar.value=1/" + total,
                                                 "total.max=1",
                                                 "size.caption=",
                                                 "speed.caption=",
                                                 "taskbar.state=none",
                                                 "start.enabled=1",
                                                 "fullcheck.enabled=1",
                                             },
                                             &missing))
        << missing << "\n"
        << joined(log);
    // Checked apart from the sequence above, so its place among the other download entries is left
    // open.
    EXPECT_TRUE(contains(log, "status.caption=Downloading b.txt"));
    // The calls come from the engine thread but must be carried out on this one, which stands for
    // the window's thread. A call made directly from the engine would be listed here.
    EXPECT_TRUE(view.log.callsOffThread(std::this_thread::get_id()).empty());
    EXPECT_TRUE(sink.records().empty());
}

// Without an announced length the total bar's maximum is not replaced, so the size label shows
// what was left in it. 12,345,678 bytes appear as 12.3 MB, which means that a megabyte is counted
// as 1,000,000 bytes.
TEST_F(EngineRun, ListWithoutLengthShowsTheBarsPreviousMaximum) {
    testsupport::Publish(web(), "67a1f3c0", smallFiles(1));
    server->setFault("files.xml", FaultServer::Fault::NoContentLength, 1);
    // Set before the run as a recognizable leftover. The label of an ordinary small list, "0.0 MB
    // of 0.0 MB", must then not appear.
    view.totalBar.setMax(12'345'678);
    runUpdate();
    EXPECT_TRUE(contains(view.log.entries(), "size.caption=0.0 MB of 12.3 MB"));
    EXPECT_FALSE(contains(view.log.entries(), "size.caption=0.0 MB of 0.0 MB"));
    EXPECT_EQ(view.status.caption(), "You may start the game");
}

// The body of the error page is parsed as if it were the list. That gives the XML box first. No
// stamp has been read, so only the prefix "0x" is left to convert, which fails and ends the run
// with the second box.
TEST_F(EngineRun, ErrorPageAsTheListShowsTheXmlThenTheConversionError) {
    server->setFault("files.xml", FaultServer::Fault::NotFound);
    const RunOutcome outcome = runUpdate();
    EXPECT_EQ(outcome.failure, RunOutcome::Failure::Error);
    EXPECT_EQ(outcome.reason, "'0x' is not a valid integer value");
    const auto boxes = sink.records();
    // Stops the test if the count is wrong, since the boxes are then read by index.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "Error in XML file!");
    EXPECT_EQ(boxes[0].text, "Start-end tags mismatch");
    EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
    // The settings' application name, by default the executable's name.
    EXPECT_EQ(boxes[1].caption, platform::executableName());
    EXPECT_EQ(boxes[1].text, "'0x' is not a valid integer value");
    EXPECT_EQ(boxes[1].icon, MsgIcon::Error);
    // The run ended in the handler: no finish, the buttons stay disabled.
    EXPECT_EQ(lastLog("start.enabled"), "start.enabled=0");
    EXPECT_FALSE(contains(view.log.entries(), "taskbar.state=none"));
    EXPECT_EQ(targets(), std::vector<std::string>{"GET files.xml"});
}

// With no answer at all there is nothing to parse, unlike with the error page. The run reports the
// failure, finishes properly with the buttons enabled, and the launcher stays open.
TEST_F(EngineRun, UnreachableServerShowsTheDownloadErrorAndFinishes) {
    server->stop();
    const RunOutcome outcome = runUpdate();
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed);
    EXPECT_EQ(outcome.failure, RunOutcome::Failure::ManifestUnavailable);
    EXPECT_FALSE(outcome.endsLauncher());
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    // In this box the message is in the caption and the text is empty.
    EXPECT_EQ(boxes[0].text, "");
    EXPECT_EQ(boxes[0].caption, "Unable to download...");
    EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
    EXPECT_EQ(view.status.caption(), "Could not update files");
    EXPECT_EQ(view.status.tag(), 3);
    expectFinished();
}

// The file itself installs, but recording the stamp fails because a folder cannot be opened as a
// file. The error reaches the run's handler, so the finish is skipped and the start button stays
// disabled.
TEST_F(EngineRun, StampThatCannotBeWrittenEndsInTheStandardErrorBox) {
    testsupport::Publish(web(), "67a1f3c0", smallFiles(1));
    fs::create_directories(dataDat()); // a folder where data.dat belongs
    DownloadSettings s = settings(false, false);
    // A name given in the settings has to appear as the caption in place of the default, which is
    // the executable's name.
    s.applicationName = "Quellmarch";
    const auto thr = makeThread(s);
    ASSERT_TRUE(runToEnd(*thr));
    EXPECT_EQ(thr->Outcome().failure, RunOutcome::Failure::Error);
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Quellmarch");
    // Only the beginning is compared, because what follows is the reason for the failure and is
    // left open.
    EXPECT_TRUE(boxes[0].text.starts_with("Cannot create file \"" + dataDat() + "\". "))
        << boxes[0].text;
    // The stamp in memory must not run ahead of data.dat: since the write failed, it keeps its old
    // value.
    EXPECT_EQ(stamp, 0);
    EXPECT_EQ(lastLog("start.enabled"), "start.enabled=0");
    EXPECT_FALSE(contains(view.log.entries(), "taskbar.state=none"));
}

// One bad file does not undo the others: f0 and f2 stay installed and f1 is removed. Since the
// stamp stays at 0, the same list still counts as newer at the next start and gets a full check
// again.
TEST_F(EngineRun, MismatchingDownloadIsRemovedAndTheStampNotRecorded) {
    const auto files = smallFiles(3);
    testsupport::Publish(web(), "67a1f3c0", files);
    // Replaced after Publish, so the list still carries the hash of the original content. The
    // stream itself unpacks without error, which leaves the hash as the thing that differs.
    WriteFile(web() + "/f1.txt.bz2", testsupport::Bz2Compress("not what the list says"));
    EXPECT_EQ(runUpdate().failure, RunOutcome::Failure::FilesMismatched);
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Hashes mismatch!");
    EXPECT_EQ(boxes[0].caption, "f1.txt");
    EXPECT_EQ(ReadFile(local("f0.txt")), files[0].content);
    EXPECT_EQ(ReadFile(local("f2.txt")), files[2].content);
    EXPECT_FALSE(exists(local("f1.txt")));
    EXPECT_EQ(view.status.caption(), "Could not update files");
    EXPECT_EQ(view.status.tag(), 3);
    EXPECT_FALSE(exists(dataDat()));
    EXPECT_EQ(stamp, 0);
    expectFinished();
}

// The entries read before the cut are still installed, but the run ends as failed. If the stamp
// were recorded, the complete list would no longer count as newer and its last file would miss the
// full check.
TEST_F(EngineRun, ListCutShortRunsWithWhatWasReadButRecordsNothing) {
    const auto files = smallFiles(3);
    std::string manifest = testsupport::Publish(web(), "67a1f3c0", files);
    // Keeps twelve characters of the last element. The search from the end does not stop at the
    // closing tag, because that begins with "</".
    manifest.resize(manifest.rfind("<file") + 12); // inside the last entry
    WriteFile(web() + "/files.xml", manifest);
    runUpdate();
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error in XML file!");
    EXPECT_EQ(ReadFile(local("f0.txt")), files[0].content);
    EXPECT_EQ(ReadFile(local("f1.txt")), files[1].content);
    EXPECT_FALSE(exists(local("f2.txt")));
    EXPECT_EQ(view.status.tag(), 3);
    EXPECT_FALSE(exists(dataDat()));
    EXPECT_EQ(stamp, 0);
    expectFinished();
}

// One bad entry rejects the whole list, and the list is judged before the first download. Each
// list therefore starts with a valid entry, ok.txt, whose absence afterwards proves the order.
TEST_F(EngineRun, HostileEntriesAreRefusedBeforeAnythingIsWritten) {
    // An absolute path next to the test's own folder. It lies outside what TearDown removes, so
    // the test checks for it by name.
    const std::string outside =
        fs::temp_directory_path().string() + "/qm-engine-evil-" + runId() + ".txt";
    // A well-formed hash, so that in the path cases the path is the one thing to object to.
    const std::string valid = Md5Hex("x");
    // In the long case the path has 4093 + 4 = 4097 characters; cut to 4095 it ends in "\\.", so
    // the check has to look at the path after the cut. The control characters are written as
    // character references and must be judged once decoded. The last two cases show that names are
    // compared without regard to case.
    const struct {
        std::string path; // as written in the attribute
        std::string hash;
        std::string size;
        std::string shown; // expected in the box
    } cases[] = {
        {"..\\evil.txt", valid, "10", "..\\evil.txt"},
        {"a\\..\\..\\evil.txt", valid, "10", "a\\..\\..\\evil.txt"},
        {"a/../../evil.txt", valid, "10", "a/../../evil.txt"},
        {outside, valid, "10", outside},
        {"\\evil.txt", valid, "10", "\\evil.txt"},
        {"C:\\evil.txt", valid, "10", "C:\\evil.txt"},
        {"a\\\\evil.txt", valid, "10", "a\\\\evil.txt"},
        {".\\evil.txt", valid, "10", ".\\evil.txt"},
        {"a*evil.txt", valid, "10", "a*evil.txt"},
        {"evil&#1;.txt", valid, "10", "evil\x01.txt"},
        {"evil&#10;.txt", valid, "10", "evil\n.txt"},
        {"", valid, "10", "Invalid path \"\""},
        // Safe as written, but the cut to 4095 characters leaves a "." component.
        {std::string(4093, 'a') + "\\..x", valid, "10", std::string(4093, 'a') + "\\."},
        {"bad-hash.txt", valid.substr(0, 31), "10", "Invalid hash"},
        {"bad-hash.txt", "xyz", "10", "Invalid hash \"xyz\""},
        {"reserved.txt", valid, "-1", "Invalid size -1 of \"reserved.txt\""},
        // A second entry for the first one's file.
        {"ok.txt", valid, "10", "\"ok.txt\": it names the same file as \"ok.txt\""},
        {"OK.Txt", valid, "10", "\"OK.Txt\": it names the same file as \"ok.txt\""},
    };
    const std::string okPacked = testsupport::Bz2Compress("ok\n");
    WriteFile(web() + "/ok.txt.bz2", okPacked);
    for (const auto& c : cases) {
        // Cut to 60 characters because one of the expected texts is more than four thousand
        // characters long.
        SCOPED_TRACE(c.shown.substr(0, 60));
        sink.clear();
        view.log.clear();
        // Stamp 0x20 is above the stored 0, so the list is not passed over as an old one. The
        // case's path, hash and size go into the second entry.
        WriteFile(web() + "/files.xml",
                  "<files><version timestamp=\"20\"/><file path=\"ok.txt\" hash=\"" +
                      Md5Hex("ok\n") + "\" size=\"" + std::to_string(okPacked.size()) +
                      "\"/><file path=\"" + c.path + "\" hash=\"" + c.hash + "\" size=\"" + c.size +
                      "\"/></files>");
        const size_t before = server->requests().size();
        EXPECT_EQ(runUpdate().failure, RunOutcome::Failure::ManifestRejected);
        const auto boxes = sink.records();
        ASSERT_FALSE(boxes.empty());
        // Looks at the last box, since an earlier one may come from reading the XML. The count is
        // left open for the same reason.
        EXPECT_EQ(boxes.back().caption, "Error in XML file!");
        EXPECT_NE(boxes.back().text.find(c.shown), std::string::npos) << boxes.back().text;
        EXPECT_EQ(targets(before), std::vector<std::string>{"GET files.xml"});
        EXPECT_EQ(view.status.tag(), 3);
        expectFinished();
        // Nothing written: not the valid entry, nothing beside or above the game folder.
        EXPECT_TRUE(fs::is_empty(game()));
        // "..\\evil.txt" would end up in this folder. The listing includes hidden names, so a
        // temporary file would show as well.
        EXPECT_EQ(entryNames(base), std::vector<std::string>({"game", "web"}));
        EXPECT_FALSE(exists(outside));
        EXPECT_EQ(stamp, 0);
    }
}

// The same element name has two meanings depending on its place. Directly after the version it
// describes the launcher itself, and further down it is treated like a file entry.
TEST_F(EngineRun, SelfElementGoesToTheSelfCheckOnlyInSecondPlace) {
    const std::string a = Md5Hex("a\n"), u = Md5Hex("updater\n");
    WriteFile(web() + "/a.txt.bz2", testsupport::Bz2Compress("a\n"));
    WriteFile(web() + "/other.exe.bz2", testsupport::Bz2Compress("updater\n"));
    // The sizes of 9 are not the real packed sizes, which are larger. The run in Report mode
    // succeeds all the same, so the announced size is not held against what arrives.
    WriteFile(web() + "/files.xml",
              "<files><version timestamp=\"1\"/><self path=\"updater.exe\" hash=\"" + u +
                  "\" size=\"9\"/><file path=\"a.txt\" hash=\"" + a +
                  "\" size=\"9\"/><self path=\"other.exe\" hash=\"" + u +
                  "\" size=\"9\"/></files>");
    // Report: the check tells the sink and the run goes on. Replace: the check refuses a copy
    // that is not named as this program, which ends the run there.
    for (const SelfUpdateMode mode : {SelfUpdateMode::Replace, SelfUpdateMode::Report}) {
        // Replace has to come before Report: it must leave a.txt and other.exe absent, while
        // Report installs both into the same folder.
        const bool goOn = mode == SelfUpdateMode::Report;
        SCOPED_TRACE(goOn ? "report" : "replace");
        sink.clear();
        std::vector<std::string> seen;
        DownloadSettings s = settings(false, false);
        s.selfUpdate = mode;
        // Set again in each round, because the handler refers to a vector that lives for one round
        // only. The engine thread has ended before that vector goes out of scope.
        events.onNewLauncher = [&seen](const std::string& path) { seen.push_back(path); };
        const auto thr = makeThread(s);
        ASSERT_TRUE(runToEnd(*thr));
        const auto boxes = sink.records();
        if (goOn) {
            EXPECT_EQ(thr->Outcome().kind, RunOutcome::Kind::Updated);
            EXPECT_EQ(seen, std::vector<std::string>{"updater.exe"});
            EXPECT_TRUE(boxes.empty());
        } else {
            EXPECT_EQ(thr->Outcome().failure, RunOutcome::Failure::ManifestRejected);
            EXPECT_TRUE(seen.empty());
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].caption, "Error in XML file!");
            EXPECT_TRUE(boxes[0].text.starts_with(
                "Invalid path \"updater.exe\" of the launcher's new copy: it must be the "
                "launcher's own name"))
                << boxes[0].text;
        }
        // Only in second place is "self" the updater's entry; later it is a game file.
        EXPECT_EQ(exists(local("a.txt")), goOn);
        // In Report mode the later "self" entry is downloaded like a.txt. updater.exe, the entry
        // in second place, is reported but never stored in the game folder.
        EXPECT_EQ(exists(local("other.exe")), goOn);
        EXPECT_FALSE(exists(local("updater.exe")));
        expectFinished();
    }
}

// Failures of the download stage end the process with code 0; each runs in a child process,
// which reports its boxes on standard error.
struct FatalCase {
    // Becomes the last part of the test's name, so it must be unique and may contain only letters,
    // digits and underscores.
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. It is called
    // after the files are published and may change the server's behaviour, the game folder or the
    // list.
    void (*prepare)(FaultServer& server, const std::string& game);
    const char* boxes;   // pattern over standard error
    const char* absent;  // the output the failure interrupted, if any
    long writeLimit = 0; // the child's files cannot grow past this many bytes (0: no limit)
};

// Inherits the folders and the server from EngineRun, so each case runs against its own fresh game
// folder.
class FatalDownload : public EngineRun, public ::testing::WithParamInterface<FatalCase> {};

// The child makes the run and exits; the parent then examines the folder they share. Two things
// must hold after the exit: the stamp is still the old one, and the output that was interrupted is
// not there in part.
TEST_P(FatalDownload, EndsTheProcessWithCodeZeroAndLeavesNoPartialFile) {
    const FatalCase& c = GetParam();
    // The announced size of big.bin, 9,437,185, is one byte above the limit for batches, while its
    // real content is just 200,000 bytes. That forces the single request without a large transfer.
    auto files = smallFiles(5);
    // Announced above the single-request limit: fetched with its own GET.
    files.push_back({"big.bin", randomBytes(200'000), false, false, 9'437'185});
    testsupport::Publish(web(), "20", files);
    fs::create_directories(game() + "/system");
    // The stored 0x10 is below the list's 0x20, so a run that wrongly counted as complete would
    // show up as a changed data.dat.
    WriteInstallStamp(dataDat(), 0x10);
    stamp = 0x10;
    c.prepare(*server, game());
    // Without a message sink the boxes are written to standard error, where the case's pattern is
    // matched. If the run does not ask to end the launcher, the child does not exit at this point
    // and the test fails.
    EXPECT_EXIT(
        {
            platform::setMessageSink(nullptr);
            if (c.writeLimit > 0) {
                // Lowers both the soft and the hard limit, which is fine here because the child
                // never needs to raise them again.
                rlimit limit{};
                limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(c.writeLimit);
                ::setrlimit(RLIMIT_FSIZE, &limit);
                // Passing the limit raises SIGXFSZ, which ends the process by default. When it is
                // ignored, the write fails with an error instead, and that error is what the case
                // is about.
                std::signal(SIGXFSZ, SIG_IGN);
            }
            // As the launcher does with the run's outcome.
            if (runUpdate().endsLauncher())
                platform::endProcess(0);
        },
        ::testing::ExitedWithCode(0), c.boxes);
    EXPECT_EQ(ReadFile(dataDat()), stampBytes(0x10));
    if (c.absent) {
        std::error_code ec;
        // Asks for the status of the entry itself without following links, so even a link that
        // points nowhere would count as left behind.
        EXPECT_FALSE(fs::exists(fs::symlink_status(game() + "/" + c.absent, ec))) << c.absent;
    }
}

// Each row pairs one disturbance with the box it must lead to and the file it interrupts. The
// batch rows complement the test of a batch broken once: one break is continued, but a second one
// at the same entry ends the process.
INSTANTIATE_TEST_SUITE_P(
    EngineRun, FatalDownload,
    ::testing::Values(
        FatalCase{"BatchBrokenTwiceAtTheSameEntry",
                  [](FaultServer& s, const std::string&) { s.breakBatchAt("f2.txt.bz2", 2); },
                  "\\[error\\] Unable to download\\.\\.\\.: f2\\.txt", "f2.txt"},
        FatalCase{"SingleRequestDroppedMidBody",
                  [](FaultServer& s, const std::string&) {
                      // The transfer stops partway, so a part of the file has been received when
                      // the failure is noticed; that part must not remain.
                      s.setFault("big.bin.bz2", FaultServer::Fault::DropMidBody);
                  },
                  "\\[error\\] Unable to download\\.\\.\\.: big\\.bin", "big.bin"},
        FatalCase{"SingleRequestWithAnEmptyBody",
                  [](FaultServer& s, const std::string&) {
                      s.setFault("big.bin.bz2", FaultServer::Fault::EmptyBody);
                  },
                  "\\[error\\] Unable to download\\.\\.\\.: big\\.bin", "big.bin"},
        FatalCase{"SingleRequestAnsweredByAnErrorPage",
                  [](FaultServer& s, const std::string&) {
                      // The answer is complete here but is an error page and not packed data, so a
                      // finished transfer alone must not count as success.
                      s.setFault("big.bin.bz2", FaultServer::Fault::NotFound);
                  },
                  "\\[error\\] Unable to download\\.\\.\\.: big\\.bin", "big.bin"},
        FatalCase{"BatchAnswerEndingCleanlyShort",
                  [](FaultServer& s, const std::string&) {
                      s.setFault("download.php", FaultServer::Fault::EmptyBody);
                  },
                  "\\[error\\] Unable to download\\.\\.\\.: f1\\.txt", "f1.txt"},
        FatalCase{"BatchDroppedMidBody",
                  [](FaultServer& s, const std::string&) {
                      s.setFault("download.php", FaultServer::Fault::DropMidBody);
                  },
                  "\\[error\\] Unable to download\\.\\.\\.: f3\\.txt", "f3.txt"},
        FatalCase{"GarbageAfterTheLastStream",
                  [](FaultServer& s, const std::string&) {
                      // The files have arrived whole when the extra bytes are met. So there is no
                      // output to look for, and the box names no file.
                      s.setFault("download.php", FaultServer::Fault::AppendGarbage);
                  },
                  "\\[message\\] BZ_Error: -2: .*\\[error\\] Unable to download\\.\\.\\.: \n",
                  nullptr},
        FatalCase{"FolderThatCannotBeMade",
                  [](FaultServer&, const std::string& game) {
                      // The list is edited so that f3.txt belongs in a folder called f0.txt, where
                      // a file of that name already stands. f1.txt, an ordinary entry, must not
                      // have been installed when the run stops.
                      WriteFile(game + "/f0.txt", "a file");
                      // Needs a folder where a file stands.
                      WriteFile(game + "/../web/files.xml",
                                replaced(ReadFile(game + "/../web/files.xml"), "path=\"f3.txt\"",
                                         "path=\"f0.txt\\f3.txt\""));
                  },
                  "\\[message\\] 17: f0\\.txt", "f1.txt"},
        FatalCase{
            "WriteThatFails", [](FaultServer&, const std::string&) {},
            // The second block of big.bin passes the limit.
            "\\[error\\] [0-9]+: n = [0-9]+, sizeof\\(buffer\\) - strm\\.avail_out = [0-9]+\n.*"
            "Unable to download\\.\\.\\.: big\\.bin",
            "big.bin", 65536}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

// The list's length limits how much a stream may unpack to. A stream that goes beyond it is
// stopped as a failed download; one that ends too early is a mismatch. In both cases the installed
// older copy survives.
TEST_F(EngineRun, DecodedLengthBoundsEveryStream) {
    // Zeros compress to almost nothing: a few hundred bytes that decode to 8 MiB.
    const std::string bomb(8 * 1024 * 1024, '\0');
    // The bomb has 8,388,608 bytes. With a length of 100,000 it is far over the limit, and with
    // 8,388,607 it is over by a single byte, so the excess shows only at the very end. The same
    // twelve bytes pass with length 12 and fail with 13.
    const struct {
        const char* name;
        std::string content;
        std::string length; // the list's "length" of big.bin
        RunOutcome::Failure failure;
    } cases[] = {
        {"exact length", "twelve bytes", "12", RunOutcome::Failure::None},
        {"bomb", bomb, "100000", RunOutcome::Failure::DownloadFailed},
        {"bomb in its last block", bomb, std::to_string(bomb.size() - 1),
         RunOutcome::Failure::DownloadFailed},
        {"short stream", "twelve bytes", "13", RunOutcome::Failure::FilesMismatched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        // Removes what the case before left behind. Together with the stamp of 0 this makes the
        // list count as newer each time.
        for (const std::string& file : {local("big.bin"), local("after.txt"), dataDat()})
            fs::remove(file);
        stamp = 0;
        const std::string older = "an older big.bin\n";
        // An older file stands in the way, so the test can tell a download that is checked first
        // and then put in place from one that overwrites at once.
        WriteFile(local("big.bin"), older);
        std::string list = testsupport::Publish(web(), "67a1f3c0",
                                                {{"big.bin", c.content}, {"after.txt", "after\n"}});
        list = replaced(list, "path=\"big.bin\"", "path=\"big.bin\" length=\"" + c.length + '"');
        WriteFile(web() + "/files.xml", list);

        // No file may grow past the list's length: a write beyond it would fail with its own
        // box instead of the digest's.
        rlimit before{};
        // The limit applies to the whole process and not just to the engine thread, so the old
        // value is saved and put back after the run.
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered, since a process may raise that again up to its unchanged
        // hard limit.
        rlimit bounded = before;
        // With the smallest length, 12, the other files of the run still fit: after.txt has 6
        // bytes and data.dat 8. The list and the packed files were written before the limit
        // applies.
        bounded.rlim_cur = static_cast<rlim_t>(std::stoll(c.length));
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &bounded), 0);
        const RunOutcome outcome = runUpdate();
        ::setrlimit(RLIMIT_FSIZE, &before);
        // Restored after the limit, so the default action of the signal is not active while the
        // low limit is still in force.
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(outcome.failure, c.failure);
        if (c.failure == RunOutcome::Failure::None) {
            EXPECT_EQ(ReadFile(local("big.bin")), c.content);
            EXPECT_TRUE(exists(dataDat()));
            continue;
        }
        const auto boxes = sink.records();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes[0].text, "Hashes mismatch!");
        EXPECT_EQ(boxes[0].caption, "big.bin");
        // Nothing of it is kept: the older copy stays, no temporary, no stamp recorded.
        EXPECT_EQ(ReadFile(local("big.bin")), older);
        // Temporary files carry a '*' in their name. No game file can be mistaken for one, because
        // a list path with that character is refused.
        for (const std::string& name : entryNames(game()))
            EXPECT_EQ(name.find('*'), std::string::npos) << name;
        EXPECT_FALSE(exists(dataDat()));
        EXPECT_EQ(stamp, 0);
        EXPECT_EQ(view.status.tag(), 3);
    }
}

// Apart from its size the list is in order, so the size is the one reason to fail. It counts as a
// list that could not be fetched, not as a rejected one, and nothing else is requested.
TEST_F(EngineRun, ListLargerThanTheLimitIsAFailedTransfer) {
    testsupport::Publish(web(), "67a1f3c0", smallFiles(1));
    std::string list = ReadFile(web() + "/files.xml");
    // A valid list padded past 64 MiB with a comment.
    list.insert(list.find("<files"), "<!--" + std::string(64 * 1024 * 1024, ' ') + "-->");
    WriteFile(web() + "/files.xml", list);

    EXPECT_EQ(runUpdate().failure, RunOutcome::Failure::ManifestUnavailable);
    EXPECT_EQ(targets(), std::vector<std::string>{"GET files.xml"});
    EXPECT_TRUE(fs::is_empty(game()));
    EXPECT_EQ(stamp, 0);
    expectFinished();
}

// With a key in the settings, the list and its signatures are the only requests until a signature
// fits. A refused list therefore leads to no download, and the game folder stays empty.
TEST_F(EngineRun, KeyedRunChecksTheSignatureBeforeAnyOtherRequest) {
    const auto key = signature::generateKeyPair();
    const auto other = signature::generateKeyPair();
    ASSERT_TRUE(key && other);
    const auto files = smallFiles(2);
    // Builds the same kind of list as publishSigned, but leaves the signature out, because each
    // case below supplies its own.
    std::string list = testsupport::Publish(web(), "67a1f3c0", files);
    for (const GameFile& f : files)
        list = replaced(list, "path=\"" + f.path + '"',
                        "path=\"" + f.path + "\" sha256=\"" + testsupport::Sha256Hex(f.content) +
                            "\" length=\"" + std::to_string(f.content.size()) + '"');
    list = replaced(list, "timestamp=\"67a1f3c0\"",
                    "timestamp=\"67a1f3c0\" expires=\"" +
                        std::to_string(std::time(nullptr) + 3600) + '"');
    WriteFile(web() + "/files.xml", list);
    // The third case uses the right key on a list with one more space at the end, which shows that
    // the bytes themselves are covered. In the fourth, files.xml.sig is by another key and
    // files.xml.sigs holds two signatures one after the other, of which one fitting is enough.
    const struct {
        const char* name;
        std::optional<std::string> signature;  // nullopt: no files.xml.sig
        std::optional<std::string> signatures; // files.xml.sigs, read only when .sig fails
        bool accepted;
    } cases[] = {
        {"no signature", std::nullopt, std::nullopt, false},
        {"signed by another key", signature::sign(other->secretPem, list), std::nullopt, false},
        {"signature of another list", signature::sign(key->secretPem, list + ' '),
         signature::sign(key->secretPem, list + ' '), false},
        // Last: the refused runs above find the game folder empty.
        {"signed by the key among others", signature::sign(other->secretPem, list),
         *signature::sign(other->secretPem, list) + *signature::sign(key->secretPem, list), true},
        {"signed by the key", signature::sign(key->secretPem, list), std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        // Undoes an accepted case, so that the next one has files to fetch again and ends as
        // Updated.
        for (const std::string& file : {local("f0.txt"), local("f1.txt"), dataDat()})
            fs::remove(file);
        stamp = 0;
        // Both signature files are removed first, or one from the case before would be served
        // where this case wants none.
        fs::remove(web() + "/files.xml.sig");
        fs::remove(web() + "/files.xml.sigs");
        if (c.signature)
            WriteFile(web() + "/files.xml.sig", *c.signature);
        if (c.signatures)
            WriteFile(web() + "/files.xml.sigs", *c.signatures);
        // A signature by a trusted key in files.xml.sig makes files.xml.sigs unneeded.
        std::vector<std::string> listRequests = {"GET files.xml", "GET files.xml.sig"};
        // files.xml.sigs is skipped in the last case alone, where files.xml.sig is already
        // sufficient. It is also asked for when files.xml.sig does not exist.
        if (!(c.accepted && !c.signatures))
            listRequests.push_back("GET files.xml.sigs");
        const size_t before = server->requests().size();

        DownloadSettings s = settings(false, false);
        s.publicKey = signature::encodePublicKey(key->publicKey);
        const auto thr = makeThread(s);
        ASSERT_TRUE(runToEnd(*thr));
        const RunOutcome outcome = thr->Outcome();
        if (c.accepted) {
            EXPECT_EQ(outcome.kind, RunOutcome::Kind::Updated);
            // The batch comes after the signature requests, and the comparison of the whole list
            // fixes that order.
            listRequests.push_back("POST download.php");
            EXPECT_EQ(targets(before), listRequests);
            EXPECT_EQ(ReadFile(local("f1.txt")), files[1].content);
            EXPECT_EQ(stamp, 0x67a1f3c0);
            continue;
        }
        EXPECT_EQ(outcome.failure, RunOutcome::Failure::ManifestRejected);
        EXPECT_NE(outcome.reason.find("signature"), std::string::npos) << outcome.reason;
        EXPECT_EQ(targets(before), listRequests);
        const auto boxes = sink.records();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Error in XML file!");
        EXPECT_EQ(view.status.tag(), 3);
        EXPECT_TRUE(fs::is_empty(game()));
        EXPECT_EQ(stamp, 0);
        expectFinished();
    }
}

// Two kinds of stamp are kept apart. One recorded without a key does not hold back a signed list,
// however high it is. One taken from a signed list holds, even if data.dat says something else.
TEST_F(EngineRun, StampNoSignedListVouchedForDoesNotBlockOne) {
    const auto key = signature::generateKeyPair();
    ASSERT_TRUE(key);
    fs::create_directories(game() + "/system");
    const std::vector<GameFile> files = {{"a.txt", "genuine a\n"}, {"b.txt", "genuine b\n"}};

    // A run without a key records whatever stamp its list carries.
    testsupport::Publish(web(), "7fffffffffffffff", {{"a.txt", "planted\n"}});
    // Asserted, not just expected, because the rest of the test needs the highest possible stamp
    // to be in data.dat.
    ASSERT_EQ(runKeyed(nullptr).kind, RunOutcome::Kind::Updated);
    ASSERT_EQ(ReadFile(dataDat()), stampBytes(std::numeric_limits<int64_t>::max()));

    // With a key the genuine list is taken, and checked in full: the planted file goes.
    publishSigned(*key, "67a1f3c0", files);
    sink.clear();
    // The signed list's stamp is far below the recorded one, yet the run succeeds and data.dat
    // goes down to it. Without a key the higher value would have stayed, as the test of the stamps
    // shows.
    EXPECT_EQ(runKeyed(&*key).kind, RunOutcome::Kind::Updated);
    EXPECT_TRUE(sink.records().empty());
    // a.txt already existed with other content, so only a check that hashes the files could
    // replace it.
    EXPECT_EQ(ReadFile(local("a.txt")), "genuine a\n");
    EXPECT_EQ(ReadFile(local("b.txt")), "genuine b\n");
    EXPECT_EQ(ReadFile(dataDat()), stampBytes(kStamp));
    EXPECT_EQ(stamp, kStamp);

    // A stamp a signed list vouched for holds against an older signed list, also once data.dat
    // is gone or raised again by a run without a key.
    const struct {
        const char* name;
        bool removeStamp;
        int64_t unsignedStamp; // 0: no unsigned run
    } older[] = {
        {"as recorded", false, 0},
        {"data.dat removed", true, 0},
        {"raised without a key", false, std::numeric_limits<int64_t>::max()},
    };
    // The cases run one after another in the same folder and build on the signed run above, which
    // accepted kStamp.
    for (const auto& c : older) {
        SCOPED_TRACE(c.name);
        if (c.removeStamp) {
            fs::remove(dataDat());
            stamp = 0;
        }
        if (c.unsignedStamp) {
            // Uses the genuine files, so this run changes the recorded stamp and leaves the
            // content as it is.
            testsupport::Publish(web(), "7fffffffffffffff", files);
            ASSERT_TRUE(runKeyed(nullptr).succeeded());
        }
        // 0x67a1f3bf is exactly one below the accepted stamp, the smallest step back. The list is
        // properly signed and not expired, so its age is the only reason to refuse it.
        publishSigned(*key, "67a1f3bf", {{"a.txt", "older a\n"}});
        sink.clear();
        EXPECT_EQ(runKeyed(&*key).failure, RunOutcome::Failure::ManifestRejected);
        const auto boxes = sink.records();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Error in XML file!");
        EXPECT_NE(boxes[0].text.find("older than the installed files"), std::string::npos)
            << boxes[0].text;
        // The older list carries different content for a.txt, so this shows that nothing was taken
        // from it.
        EXPECT_EQ(ReadFile(local("a.txt")), "genuine a\n");
    }
}

// A valid signature is not enough: in a run with a key each entry must also bring its SHA-256 and
// its length. Without a key such lists are accepted, as the earlier tests show.
TEST_F(EngineRun, KeyedRunRefusesAnEntryWithoutItsBounds) {
    const auto key = signature::generateKeyPair();
    ASSERT_TRUE(key);
    const auto files = smallFiles(2);
    // The attribute is removed wherever its text occurs, so it must be unique to f1.txt. It is:
    // f0.txt has 37 bytes and f1.txt 38, and their hashes differ. The entry of f0.txt stays
    // complete, and the box must name f1.txt.
    const struct {
        const char* name;
        std::string attribute; // dropped from f1.txt's element
        const char* shown;
    } cases[] = {
        {"no SHA-256", " sha256=\"" + testsupport::Sha256Hex(files[1].content) + '"',
         "Invalid or missing SHA-256 of \"f1.txt\""},
        {"no length", " length=\"" + std::to_string(files[1].content.size()) + '"',
         "Invalid or missing length of \"f1.txt\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        // The attribute is dropped before signing, so the signature fits and the refusal can only
        // come from the entry.
        publishSigned(*key, "67a1f3c0", files,
                      [&](std::string list) { return replaced(list, c.attribute, ""); });
        const size_t before = server->requests().size();
        EXPECT_EQ(runKeyed(&*key).failure, RunOutcome::Failure::ManifestRejected);
        // The signature was fetched and accepted, which is why files.xml.sigs is not asked for.
        // The entries are then refused before any batch is requested.
        EXPECT_EQ(targets(before),
                  (std::vector<std::string>{"GET files.xml", "GET files.xml.sig"}));
        const auto boxes = sink.records();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Error in XML file!");
        EXPECT_TRUE(boxes[0].text.starts_with(c.shown)) << boxes[0].text;
        EXPECT_EQ(view.status.tag(), 3);
        EXPECT_TRUE(fs::is_empty(game()));
        EXPECT_EQ(stamp, 0);
        expectFinished();
    }
}
