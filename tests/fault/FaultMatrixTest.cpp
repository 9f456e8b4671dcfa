// What the player sees when the update server breaks or lies, and what is left on disk.
//
// Every row runs a whole update with the real engine against nginx + php-fpm or the in-process
// fault server, behind a proxy that can drop the connection at a chosen byte. Each row states
// the boxes, the final status and whether the launcher ends (a failed download stage ends the
// process with code 0; in-process the run's outcome stands in for that end). For every row:
// nothing is reported as success that was not, no file of the list is left with content a
// quick check would accept although it is wrong, nothing stray is left in the game folder, and
// the next start with a healthy server repairs the game from what was left.
#include "FaultRig.h"
#include "engine/DownloaderThread.h"
#include "engine/Manifest.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "support/FaultServer.h"
#include "support/NginxServer.h"
#include "support/RecordingView.h"
#include "support/TestUtil.h"
#include "transfer/Pipeline.h"

#include "platform/Process.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>

using namespace faulttest;
using testsupport::GameFile;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

constexpr int64_t kStamp = 0x20;
constexpr int64_t kSingle = 9'437'185; // announced size that makes an entry a single GET
const std::string kUnable = "Unable to download\\.\\.\\.";

std::string noise(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// The file's size; 0 when there is none (as a missing file's size reads).
int64_t fileSize(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(fs::path(path), ec);
    return ec ? 0 : static_cast<int64_t>(size);
}

enum class Upstream { Nginx, FaultServer };

// One single-request file, then a batch: f0, mid.bin (the largest file), f1 to f4.
std::vector<GameFile> gameFiles() {
    std::vector<GameFile> files = {{"big.bin", noise(100'000, 1), false, false, kSingle}};
    for (int i = 0; i < 5; ++i) {
        std::string text;
        for (int line = 0; line < 40; ++line)
            text += "file " + std::to_string(i) + " line " + std::to_string(line) + "\n";
        files.push_back({"data\\f" + std::to_string(i) + ".txt", text});
        if (i == 0)
            files.push_back({"data\\mid.bin", noise(400'000, 2)});
    }
    return files;
}

// The published game and what a run left of it.
class GameRig : public UpdateRig {
protected:
    void publish() {
        for (const GameFile& file : files) {
            std::error_code ec;
            fs::remove(fs::path(packed(file.path)), ec);
        }
        char hex[32];
        std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(kStamp));
        testsupport::Publish(web(), hex, files);
    }
    int64_t packedSize(const char* manifestPath) const { return fileSize(packed(manifestPath)); }
    void replaceStream(const char* manifestPath, const std::string& bytes) {
        WriteFile(packed(manifestPath), bytes);
    }
    std::string stream(const char* manifestPath) const { return ReadFile(packed(manifestPath)); }

    struct Disk {
        int ok = 0;
        int absent = 0;
        std::vector<std::string> wrong; // present with other content: a quick check would accept
        std::vector<std::string> stray; // not a file of the list, not data.dat
    };
    Disk disk() const {
        Disk d;
        std::vector<std::string> known = {"data.dat"};
        for (const GameFile& file : files) {
            known.push_back(LocalPath(file.path));
            if (!exists(local(file.path)))
                ++d.absent;
            else if (ReadFile(local(file.path)) == file.content)
                ++d.ok;
            else
                d.wrong.push_back(file.path);
        }
        for (const std::string& rel : filesUnder(game()))
            if (std::find(known.begin(), known.end(), rel) == known.end())
                d.stray.push_back(rel);
        return d;
    }
    bool complete(const Disk& d) const { return d.ok == static_cast<int>(files.size()); }

    // The next start with the server healthy again, from what the last run left.
    bool nextStartRepairs(uint16_t upstreamPort) {
        publish();
        sink.clear();
        ended = false;
        CutProxy healthy(upstreamPort);
        runUpdate(healthy);
        return complete(disk()) && sink.records().empty() &&
               ReadFile(dataDat()) == std::string("\x20\0\0\0\0\0\0\0", 8);
    }

    std::vector<GameFile> files = gameFiles();
};

void printRow(const char* row, const char* server, const std::vector<std::string>& boxes,
              const std::string& status, bool ends, int ok, int absent, bool stampWritten,
              bool repaired) {
    std::printf("%-38s | %-5s | %-64s | %-22s | %-8s | %2d/%-2d | %-7s | %s\n", row, server,
                testutil::join(boxes, " | ").substr(0, 64).c_str(), status.c_str(),
                ends ? "ends (0)" : "stays", ok, absent, stampWritten ? "written" : "kept",
                repaired ? "repaired" : "NOT repaired");
    std::fflush(stdout);
}

void printHeader(const char* table) {
    std::printf("\n%s\n%-38s | %-5s | %-64s | %-22s | %-8s | %-5s | %-7s | %s\n", table, "row",
                "via", "boxes (caption: text)", "status", "launcher", "ok/abs", "stamp",
                "next start");
}

} // namespace

class FaultMatrix : public GameRig {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(makePath(nginxRoot()));
        std::error_code ec;
        fs::remove(fs::path(nginxRoot() + "/download.php"), ec);
        ASSERT_TRUE(fs::copy_file(fs::path(testutil::sourceDir() + "/server/download.php"),
                                  fs::path(nginxRoot() + "/download.php"), ec))
            << ec.message();
        nginx_ = std::make_unique<testsupport::NginxServer>(nginxRoot(), 600);
        ASSERT_TRUE(nginx_->isRunning()) << nginx_->errorText();
    }
    static void TearDownTestSuite() {
        nginx_.reset();
        removeTree(nginxRoot());
        std::error_code ec;
        fs::remove(fs::path(runFolder()), ec);
    }
    // nginx and the fault server serve the same folder.
    static std::string nginxRoot() { return runFolder() + "/FaultMatrix-web"; }
    std::string web() const override { return nginxRoot(); }
    uint16_t port(Upstream upstream) const {
        return upstream == Upstream::Nginx ? nginx_->port() : faultServer->port();
    }

    static inline std::unique_ptr<testsupport::NginxServer> nginx_;
};

TEST_F(FaultMatrix, ServerThatBreaksOrLies) {
    struct Row {
        const char* name;
        Upstream via;
        std::function<void(CutProxy&)> fault;
        std::vector<std::string> boxes; // "caption: text" patterns, in order
        bool ends;
        const char* status;
    };
    auto at = [](const char* match, std::function<int64_t()> offset) {
        return [match, offset](CutProxy& proxy) { proxy.cutAfter(match, offset()); };
    };
    auto size = [this](const char* path) { return [this, path] { return packedSize(path); }; };
    const char* batchOrder[] = {"data\\f0.txt", "data\\mid.bin", "data\\f1.txt",
                                "data\\f2.txt", "data\\f3.txt",  "data\\f4.txt"};
    auto batchSize = [&] {
        int64_t sum = 0;
        for (const char* path : batchOrder)
            sum += packedSize(path);
        return sum;
    };
    const std::string garbage = "<html><body>502 Bad Gateway</body></html>\n";
    const std::vector<Row> rows = {
        {"GET dropped right after the head",
         Upstream::Nginx,
         at("big.bin", [] { return 0; }),
         {kUnable + ": big\\.bin"},
         true,
         "Could not update files"},
        {"GET dropped after 1 byte",
         Upstream::Nginx,
         at("big.bin", [] { return 1; }),
         {kUnable + ": big\\.bin"},
         true,
         "Could not update files"},
        {"GET dropped half way",
         Upstream::Nginx,
         at("big.bin", [&] { return packedSize("big.bin") / 2; }),
         {kUnable + ": big\\.bin"},
         true,
         "Could not update files"},
        {"GET dropped 1 byte short",
         Upstream::Nginx,
         at("big.bin", [&] { return packedSize("big.bin") - 1; }),
         {kUnable + ": big\\.bin"},
         true,
         "Could not update files"},
        {"batch dropped right after the head",
         Upstream::FaultServer,
         at("download.php", [] { return 0; }),
         {kUnable + ": data\\\\f0\\.txt"},
         true,
         "Could not update files"},
        {"batch dropped inside the first stream",
         Upstream::FaultServer,
         at("download.php", [&] { return packedSize("data\\f0.txt") / 2; }),
         {kUnable + ": data\\\\f0\\.txt"},
         true,
         "Could not update files"},
        {"batch dropped at a stream boundary",
         Upstream::FaultServer,
         at("download.php", size("data\\f0.txt")),
         {kUnable + ": data\\\\mid\\.bin"},
         true,
         "Could not update files"},
        {"batch dropped inside a later stream",
         Upstream::FaultServer,
         at("download.php",
            [&] { return packedSize("data\\f0.txt") + packedSize("data\\mid.bin") / 2; }),
         {kUnable + ": data\\\\mid\\.bin"},
         true,
         "Could not update files"},
        {"batch dropped 1 byte short",
         Upstream::FaultServer,
         at("download.php", [&] { return batchSize() - 1; }),
         {kUnable + ": data\\\\f4\\.txt"},
         true,
         "Could not update files"},
        {"batch dropped half way (chunked)",
         Upstream::Nginx,
         at("download.php", [&] { return batchSize() / 2; }),
         {kUnable + ": data\\\\mid\\.bin"},
         true,
         "Could not update files"},
        {"list dropped half way",
         Upstream::Nginx,
         at("files.xml", [&] { return fileSize(web() + "/files.xml") / 2; }),
         {kUnable + ": "},
         false,
         "Could not update files"},
        {"truncated stream by GET",
         Upstream::Nginx,
         [&](CutProxy&) {
             replaceStream("big.bin", stream("big.bin").substr(
                                          0, static_cast<size_t>(packedSize("big.bin") / 2)));
         },
         {kUnable + ": big\\.bin"},
         true,
         "Could not update files"},
        {"truncated stream inside a batch",
         Upstream::Nginx,
         [&](CutProxy&) {
             replaceStream("data\\f2.txt",
                           stream("data\\f2.txt")
                               .substr(0, static_cast<size_t>(packedSize("data\\f2.txt") / 2)));
         },
         {"BZ_Error: -4: .*", kUnable + ": data\\\\f2\\.txt"},
         true,
         "Could not update files"},
        {"truncated last stream of a batch",
         Upstream::Nginx,
         [&](CutProxy&) {
             replaceStream("data\\f4.txt",
                           stream("data\\f4.txt")
                               .substr(0, static_cast<size_t>(packedSize("data\\f4.txt") / 2)));
         },
         {kUnable + ": data\\\\f4\\.txt"},
         true,
         "Could not update files"},
        {"garbage after the stream of a GET",
         Upstream::Nginx,
         [&](CutProxy&) { replaceStream("big.bin", stream("big.bin") + garbage); },
         {kUnable + ": data\\\\f0\\.txt"},
         true,
         "Could not update files"},
        {"garbage after the last stream",
         Upstream::Nginx,
         [&](CutProxy&) { replaceStream("data\\f4.txt", stream("data\\f4.txt") + garbage); },
         {"BZ_Error: -2: .*502 Bad Gateway.*", kUnable + ": "},
         true,
         "Could not update files"},
        {"stream of another file by GET",
         Upstream::Nginx,
         [&](CutProxy&) { replaceStream("big.bin", stream("data\\f1.txt")); },
         {"big\\.bin: Hashes mismatch!"},
         false,
         "Could not update files"},
        {"stream of another file in a batch",
         Upstream::Nginx,
         [&](CutProxy&) { replaceStream("data\\f2.txt", stream("data\\f1.txt")); },
         {"data\\\\f2\\.txt: Hashes mismatch!"},
         false,
         "Could not update files"},
        {"empty body of a GET",
         Upstream::Nginx,
         [&](CutProxy&) { replaceStream("big.bin", std::string()); },
         {kUnable + ": big\\.bin"},
         true,
         "Could not update files"},
        {"empty stream inside a batch",
         Upstream::Nginx,
         [&](CutProxy&) { replaceStream("data\\f2.txt", std::string()); },
         {"data\\\\f2\\.txt: Hashes mismatch!", "data\\\\f3\\.txt: Hashes mismatch!",
          kUnable + ": data\\\\f4\\.txt"},
         true,
         "Could not update files"},
    };

    printHeader("Server faults");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        freshGame();
        publish();
        CutProxy proxy(port(row.via));
        row.fault(proxy);
        runUpdate(proxy);

        const auto boxes = sink.records();
        std::vector<std::string> shown;
        for (const auto& box : boxes)
            shown.push_back(boxLine(box));
        const Disk left = disk();
        const bool stampWritten = exists(dataDat());
        const std::string status = view.status.caption();
        const bool endedHere = ended;

        // What the player sees.
        EXPECT_EQ(endedHere, row.ends);
        EXPECT_EQ(status, std::string(row.status));
        EXPECT_EQ(boxes.size(), row.boxes.size()) << testutil::join(shown, " | ");
        for (size_t i = 0; i < row.boxes.size() && i < boxes.size(); ++i)
            EXPECT_TRUE(matches(row.boxes[i], boxes[i])) << "box " << i << ": " << shown[i];
        // Nothing reported as success that was not; nothing wrong or stray left behind.
        EXPECT_NE(status, "You may start the game");
        EXPECT_FALSE(stampWritten);
        EXPECT_EQ(stamp, 0);
        EXPECT_TRUE(left.wrong.empty()) << "wrong: " << testutil::join(left.wrong, ", ");
        EXPECT_TRUE(left.stray.empty()) << "stray: " << testutil::join(left.stray, ", ");

        const bool repaired = nextStartRepairs(port(row.via));
        EXPECT_TRUE(repaired);
        printRow(row.name, row.via == Upstream::Nginx ? "nginx" : "fault", shown, status, endedHere,
                 left.ok, left.absent, stampWritten, repaired);
    }
}

// Faults of the player's machine, against the fault server alone (no nginx: the death test's
// child runs the fixture again).
class LocalFaults : public GameRig {};

// A full disk: the launcher process runs with a file-size limit (writes past it fail with
// EFBIG, as on a full disk with ENOSPC) and ends by itself after the failed download stage.
TEST_F(LocalFaults, DiskThatFillsUpMidFile) {
    freshGame();
    publish();
    const std::string boxesFile = base + "/boxes.txt";
    std::error_code removeError;
    fs::remove(fs::path(boxesFile), removeError);
    CutProxy proxy(faultServer->port());
    // The launcher ends by itself after the failed download stage; 3 would mean it did not.
    auto fullDisk = [&] {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 200'000;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_IGN);
        FileSink toFile(boxesFile);
        platform::setMessageSink(&toFile);
        runUpdate(proxy, false);
        std::_Exit(3);
    };
    EXPECT_EXIT(fullDisk(), ::testing::ExitedWithCode(0), "");
    // The child made the folders anew: come back into the game folder it left.
    ASSERT_TRUE(setCurrent(game()));
    const std::vector<std::string> boxes = testutil::split(ReadFile(boxesFile), '\n', true);
    ASSERT_EQ(boxes.size(), 2u) << testutil::join(boxes, " | ");
    EXPECT_TRUE(std::regex_match(
        boxes[0], std::regex("[0-9]+: n = [0-9]+, sizeof\\(buffer\\) - strm\\.avail_out = [0-9]+")))
        << boxes[0];
    EXPECT_EQ(boxes[1], "Unable to download...: data\\mid.bin");
    // The log holds both boxes, each naming the system's error rather than the box's numbers.
    const std::string logged = ReadFile(causeLog());
    EXPECT_TRUE(std::regex_match(
        logged, std::regex("\\S+Z \\[error\\] [0-9]+: n = [0-9]+, sizeof\\(buffer\\) - "
                           "strm\\.avail_out = [0-9]+ -- cause: data\\\\mid\\.bin: File too large\n"
                           "\\S+Z \\[error\\] Unable to download\\.\\.\\.: data\\\\mid\\.bin -- "
                           "cause: data\\\\mid\\.bin: File too large\n")))
        << logged;
    const Disk left = disk();
    EXPECT_FALSE(exists(local("data\\mid.bin")));
    EXPECT_TRUE(left.wrong.empty()) << testutil::join(left.wrong, ", ");
    EXPECT_TRUE(left.stray.empty()) << testutil::join(left.stray, ", ");
    EXPECT_FALSE(exists(dataDat()));
    const bool repaired = nextStartRepairs(faultServer->port());
    EXPECT_TRUE(repaired);
    printHeader("Local write faults");
    printRow("disk full mid-file (RLIMIT_FSIZE)", "fault", boxes, "(process ended)", true, left.ok,
             left.absent, false, repaired);
}

// data.dat cannot be written: the files are all in place, the run ends in the standard error
// box, the stamp is not recorded and the buttons stay off; the next start checks in full.
TEST_F(LocalFaults, StampFileReplacedByAFolder) {
    freshGame();
    publish();
    ASSERT_TRUE(makePath(dataDat()));
    CutProxy proxy(faultServer->port());
    runUpdate(proxy);
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, platform::executableName());
    EXPECT_TRUE(boxes[0].text.starts_with("Cannot create file \"" + dataDat() + "\"."))
        << boxes[0].text;
    EXPECT_FALSE(ended);
    EXPECT_EQ(stamp, 0);
    std::error_code ec;
    EXPECT_TRUE(fs::is_directory(fs::path(dataDat()), ec));
    EXPECT_FALSE(view.start.enabled());
    const std::string status = view.status.caption();
    const Disk left = disk();
    EXPECT_TRUE(complete(left));
    EXPECT_TRUE(left.wrong.empty() && left.stray.empty());
    removeTree(dataDat());
    const bool repaired = nextStartRepairs(faultServer->port());
    EXPECT_TRUE(repaired);
    printRow("data.dat is a folder", "fault", {boxLine(boxes[0], 60)}, status, false, left.ok,
             left.absent, false, repaired);
}

// An update that ends in the middle of a file, killed (a write past the process's file-size
// limit ends it with SIGXFSZ; the limit is a whole number of the pipeline's 64 KiB blocks, so the
// write that crosses it is refused outright rather than cut short) or cut off: the real name keeps
// the old copy, or stays absent, also for a file that is fetched only once; the next start removes
// the temporary and repairs.
TEST_F(LocalFaults, UpdateEndedMidFileLeavesTheOldCopyOrNone) {
    struct Row {
        const char* name;
        const char* path; // the file the run ends in
        bool once;        // that file is fetched only when absent
        std::string old;  // its copy before the run (empty: none)
        bool kill;        // killed by the file-size limit, else the connection is cut
    };
    const std::vector<Row> rows = {
        {"killed in a single GET, once, absent", "big.bin", true, {}, true},
        {"killed in a batch, old copy", "data\\mid.bin", false, "old copy", true},
        {"cut in a batch, old copy", "data\\mid.bin", false, "old copy", false},
        {"cut in a single GET, once, absent", "big.bin", true, {}, false},
    };
    printHeader("Updates ended mid-file");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = row.path;
        files = gameFiles();
        for (GameFile& file : files)
            file.once = file.path == path && row.once;
        freshGame();
        publish();
        // Every other file is in place, so the run's only write is the one that ends.
        for (const GameFile& file : files)
            WriteFile(local(file.path), file.path == path ? row.old : file.content);
        if (row.old.empty()) {
            std::error_code ec;
            fs::remove(fs::path(local(path)), ec);
        }
        const std::string temporary = TemporaryName(local(path));
        CutProxy proxy(faultServer->port());
        if (row.kill) {
            auto killedMidFile = [&] {
                rlimit limit{};
                limit.rlim_cur = limit.rlim_max = 65'536;
                ::setrlimit(RLIMIT_FSIZE, &limit);
                runUpdate(proxy, false);
                std::_Exit(3);
            };
            EXPECT_EXIT(killedMidFile(), ::testing::KilledBySignal(SIGXFSZ), "");
            ASSERT_TRUE(setCurrent(game()));
            // The kill came while the file was being written.
            EXPECT_EQ(fileSize(temporary), 65'536);
        } else {
            proxy.cutAfter(path == "big.bin" ? "big.bin" : "download.php", 30'000);
            runUpdate(proxy);
            EXPECT_EQ(proxy.cuts(), 1);
            EXPECT_FALSE(exists(temporary));
        }
        if (row.old.empty()) {
            EXPECT_FALSE(exists(local(path)));
        } else {
            EXPECT_EQ(ReadFile(local(path)), row.old);
        }
        EXPECT_FALSE(exists(dataDat()));
        const Disk left = disk();
        const bool repaired = nextStartRepairs(faultServer->port());
        EXPECT_TRUE(repaired);
        EXPECT_TRUE(disk().stray.empty()) << testutil::join(disk().stray, ", ");
        printRow(row.name, "fault", {}, std::string(), row.kill, left.ok, left.absent, false,
                 repaired);
    }
}

TEST_F(LocalFaults, MarkedFilesArriveExecutable) {
    files = gameFiles();
    files[1].exec = true; // data\f0.txt, in a batch
    files[0].exec = true; // big.bin, by a single GET
    freshGame();
    publish();
    ASSERT_TRUE(nextStartRepairs(faultServer->port()));
    for (const GameFile& file : files) {
        // A file that is not there has no permissions.
        struct stat info {};
        if (::stat(local(file.path).c_str(), &info) != 0)
            info.st_mode = 0;
        EXPECT_EQ(bool(info.st_mode & S_IXUSR), file.exec) << file.path;
        EXPECT_EQ(bool(info.st_mode & S_IXOTH), file.exec && bool(info.st_mode & S_IROTH))
            << file.path;
    }
}
