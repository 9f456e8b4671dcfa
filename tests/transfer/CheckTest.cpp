/*
 * Tests how the download list is prepared: CheckFiles reduces it to the entries that must be
 * fetched and returns the sum of their sizes, and MoveLargeFirst brings big entries forward. The
 * fixture enters a temporary folder first, because add() writes local files by relative path along
 * with the matching list entries. check() then runs CheckFiles on a worker and leaves its results
 * in `list` and `total`, while `view` records the calls made to the window.
 */
#include "TransferFixture.h"
#include "support/FaultServer.h"
#include "support/TestUtil.h"
#include "transfer/Checker.h"
#include "transfer/Requests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using testsupport::Md5Hex;
using Lines = std::vector<std::string>;

namespace {

std::string joined(const Lines& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += (out.empty() ? "" : "\n") + line;
    return out;
}

class Check : public enginetest::TransferFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(enterDir(dir.path()));
        thr = makeThread(windowSettings("http://127.0.0.1:9/"));
    }

    // Different has the same length as the server copy and differs only in capitals, so only its
    // content gives it away; ShortDifferent differs in length too. Folder puts a directory where
    // the file belongs.
    enum class Local { Same, Different, ShortDifferent, Missing, Folder };
    // An entry whose server copy is "content of <path>"; `size` identifies it in the total.
    void add(const char* path, Local local, int64_t size, bool critical = false,
             bool once = false) {
        const std::string content = std::string("content of ") + path;
        if (local == Local::Same)
            testsupport::WriteFile(path, content);
        else if (local == Local::Different)
            testsupport::WriteFile(path, std::string("CONTENT OF ") + path);
        else if (local == Local::ShortDifferent)
            testsupport::WriteFile(path, "x");
        else if (local == Local::Folder)
            std::filesystem::create_directories(path);
        // The size is independent of the content's real length, so an intact file is recognised by
        // its hash even though the sizes disagree.
        list.emplace_back(critical, once, path, Md5Hex(content), size);
    }
    Lines paths() const {
        Lines out;
        for (const File& entry : list)
            out.push_back(entry.isEnd() ? "<end>" : entry.path);
        return out;
    }
    bool check(bool full) {
        return enginetest::runOnWorker([&] { total = CheckFiles(thr.get(), list, full); });
    }

    testutil::TempDir dir;
    std::unique_ptr<TTransferThread> thr;
    std::vector<File> list;
    int64_t total = -1; // as the latest check returned it
};

} // namespace

// A quick check compares the content of critical entries only and accepts other files that exist;
// a full check compares those as well. An entry marked `once` is fetched only when missing, even
// if it is critical, so critical_once is dropped both times.
TEST_F(Check, QuickAndFullCheckKeepExactlyTheFilesToDownload) {
    const struct {
        bool full;
        // Swapping each critical entry of the full list with the next front place gives this
        // order: critical_bad changes places with ordinary_ok, critical_ok with ordinary_bad,
        // critical_once with ordinary_short. Dropping the entries not needed then leaves "missing"
        // and "folder" ahead of ordinary_bad.
        Lines remaining; // critical entries first, as the one-pass reorder leaves them
        // The sizes are distinct powers of two, so a sum identifies its entries: 360 for the quick
        // check, 366 with the 2 and 4 of the ordinary files.
        int64_t total;
    } cases[] = {
        {false, {"critical_bad", "missing", "folder", "once_missing", "<end>"}, 8 + 32 + 64 + 256},
        {true,
         {"critical_bad", "missing", "folder", "ordinary_bad", "once_missing", "ordinary_short",
          "<end>"},
         8 + 2 + 4 + 32 + 64 + 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.full ? "full check" : "quick check");
        // Files from the round before would change what counts as missing.
        for (const auto& item : std::filesystem::directory_iterator("."))
            std::filesystem::remove_all(item.path());
        list.clear();
        view.log.clear();
        add("ordinary_ok", Local::Same, 1);
        add("ordinary_bad", Local::Different, 2);
        add("ordinary_short", Local::ShortDifferent, 4);
        add("critical_bad", Local::Different, 8, true);
        add("once_bad", Local::Different, 16, false, true);
        add("missing", Local::Missing, 32);
        add("folder", Local::Folder, 64);
        add("critical_ok", Local::Same, 128, true);
        add("once_missing", Local::Missing, 256, false, true);
        add("critical_once", Local::Different, 512, true, true);
        ASSERT_TRUE(check(c.full));
        EXPECT_EQ(paths(), c.remaining);
        EXPECT_EQ(total, c.total);
        EXPECT_TRUE(sink.records().empty());

        // The bar counts the entries handed out; every call ran on the window's thread.
        const Lines log = view.log.entries();
        std::string missing;
        EXPECT_TRUE(testsupport::containsInOrder(
            log,
            {"status.tag=1", "total.position=0", "taskbar.value=0/100", "total.max=10",
             "status.caption=Checking files", "total.position=10", "status.caption="},
            &missing))
            << missing << "\n"
            << joined(log);
        EXPECT_EQ(view.totalBar.position(), 10);
        EXPECT_TRUE(view.log.callsOffThread(std::this_thread::get_id()).empty());
        // The log expected above shows 0/100 before the maximum becomes 10, so the next round must
        // start from 100 again.
        view.totalBar.setMax(100);
    }
}

TEST_F(Check, EmptyListAndTerminateRequest) {
    ASSERT_TRUE(check(true));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(total, 0);
    EXPECT_EQ(view.totalBar.max(), 0);
    EXPECT_EQ(view.totalBar.position(), 0);

    // Asked to terminate: the list is left as it was, without an end entry.
    add("missing", Local::Missing, 5);
    // A value no check here returns, so the 0 below must come from this call.
    total = 77;
    view.log.clear();
    thr->Terminate();
    ASSERT_TRUE(check(false));
    EXPECT_EQ(paths(), Lines({"missing"}));
    EXPECT_EQ(total, 0);
    EXPECT_TRUE(view.log.entries().empty());
}

// The plain sum would pass the largest int64_t by 4; the total must stop at that limit instead of
// overflowing.
TEST_F(Check, TotalOfSizesSaturates) {
    add("a", Local::Missing, std::numeric_limits<int64_t>::max() - 1);
    add("b", Local::Missing, 5);
    ASSERT_TRUE(check(false));
    EXPECT_EQ(total, std::numeric_limits<int64_t>::max());
}

// Each entry strictly over the limit swaps with the next front place: large-1 with small-1, then
// large-2 with small-2, which leaves small-3 between them. An entry of exactly the limit stays,
// and the end entry remains last.
TEST(Stages, LargeEntriesMoveAheadInOnePass) {
    const int64_t limit = 9'437'184;
    const struct {
        std::vector<std::pair<const char*, int64_t>> in;
        Lines out;
    } cases[] = {
        {{{"small-1", 1},
          {"small-2", 2},
          {"large-1", limit + 1},
          {"small-3", 3},
          {"large-2", limit + 5},
          {"", -1}},
         {"large-1", "large-2", "small-1", "small-3", "small-2", ""}},
        {{{"exact", limit}, {"above", limit + 1}, {"", -1}}, {"above", "exact", ""}},
        {{{"big-1", limit + 1}, {"big-2", limit + 2}, {"", -1}}, {"big-1", "big-2", ""}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<File> entries;
        for (const auto& [path, size] : c.in) {
            entries.emplace_back(false, false, path, "", size);
        }
        MoveLargeFirst(entries);
        Lines out;
        for (const File& entry : entries)
            out.push_back(entry.path);
        EXPECT_EQ(out, c.out);
        // back() on an empty vector is undefined, and the last case has no entries.
        if (!entries.empty()) {
            EXPECT_TRUE(entries.back().isEnd());
        }
    }
}
