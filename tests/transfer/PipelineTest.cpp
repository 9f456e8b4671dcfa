#include "transfer/Pipeline.h"
#include "TransferFixture.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Utf.h"
#include "support/FaultServer.h"
#include "support/TestUtil.h"
#include "transfer/ProgressText.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using platform::MsgIcon;
using testsupport::Md5Hex;
using testsupport::ReadFile;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

int64_t len(const std::string& bytes) {
    return static_cast<int64_t>(bytes.size());
}

bool exists(const std::string& path) {
    return fs::exists(path);
}

// The regular files of the working directory, as sorted names (hidden ones left out).
Lines files() {
    Lines out;
    for (const auto& item : fs::directory_iterator(".")) {
        const std::string name = item.path().filename().string();
        if (item.is_regular_file() && !name.starts_with("."))
            out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Two game files, the first larger than the decoder's 65,536-byte output block, and their
// streams back to back.
std::string firstContent() {
    std::string block;
    for (int i = 0; i < 1000; ++i)
        block += static_cast<char>((i * 7919) % 251);
    return repeated(block, 80) + "tail";
}

std::string secondContent() {
    std::string text;
    for (int i = 0; i < 120; ++i)
        text += "line " + std::to_string(i * i) + "\n";
    return text;
}

// Letters from a seeded generator: content that takes a worker a while to decode.
std::string slowToDecode(int size, uint32_t seed, int letters) {
    std::string content;
    content.reserve(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        content += static_cast<char>('a' + (seed >> 16) % letters);
    }
    return content;
}

// The transfer thread object driven directly: without a window thread every refresh is applied
// on the calling thread.
class Pipeline : public enginetest::TransferFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(enterDir(dir.path()));
        TransferSettings s = windowSettings("http://127.0.0.1:9/");
        thr = makeDirectThread(s);
    }
    void TearDown() override {
        thr->pipeline().CloseOutput(false);
        TransferFixture::TearDown();
    }

    // Starts a phase over `files` (then the end entry).
    void startPhase(std::vector<File> files) {
        thr->pipeline().CloseOutput(false);
        entries = std::move(files);
        entries.push_back(File::End());
        int64_t total = 0;
        for (const File& entry : entries)
            total += entry.size > 0 ? entry.size : 0;
        thr->pipeline().StartPhase(entries.data(), total);
        sink.clear();
    }
    static File entry(const std::string& path, const std::string& content, int64_t size) {
        return File(false, false, path, Md5Hex(content), size);
    }
    static std::string temporary(const std::string& path) { return TemporaryName(path); }
    size_t feed(const std::string& bytes) {
        std::string copy = bytes;
        return thr->pipeline().OnFileData(copy.data(), copy.size());
    }
    bool atEnd() const { return thr->pipeline().current() == &entries.back(); }

    testutil::TempDir dir;
    std::unique_ptr<TTransferThread> thr;
    std::vector<File> entries;

    const std::string a = firstContent();
    const std::string b = secondContent();
    const std::string streamA = testsupport::Bz2Compress(a);
    const std::string streamB = testsupport::Bz2Compress(b);
    const std::string both = streamA + streamB;
};

} // namespace

TEST_F(Pipeline, TwoStreamsSplitAtEveryPossibleChunkBoundary) {
    ASSERT_GT(a.size(), 65536u);
    // Every split into two chunks, and one byte at a time.
    std::vector<std::vector<size_t>> splits;
    for (size_t at = 1; at < both.size(); ++at)
        splits.push_back({at});
    std::vector<size_t> bytes;
    for (size_t at = 1; at < both.size(); ++at)
        bytes.push_back(at);
    splits.push_back(bytes);

    for (const auto& cuts : splits) {
        SCOPED_TRACE(testing::Message()
                     << "first cut at " << cuts.front() << " of " << cuts.size() << " cuts");
        startPhase(
            {entry("dir\\first.bin", a, streamA.size()), entry("second.txt", b, streamB.size())});
        fs::create_directory("dir");
        size_t from = 0;
        for (size_t i = 0; i <= cuts.size(); ++i) {
            const size_t to = i < cuts.size() ? cuts[i] : both.size();
            ASSERT_EQ(feed(both.substr(from, to - from)), to - from);
            from = to;
        }
        ASSERT_EQ(ReadFile("dir/first.bin"), a);
        ASSERT_EQ(ReadFile("second.txt"), b);
        ASSERT_TRUE(sink.records().empty());
        ASSERT_TRUE(atEnd());
        ASSERT_EQ(thr->pipeline().received(), len(both));
        ASSERT_EQ(thr->pipeline().lastBzResult(), BZ_STREAM_END);
        ASSERT_TRUE(thr->pipeline().lastDigestMatched());
        ASSERT_FALSE(thr->pipeline().outputOpen());
        if (cuts.size() > 1)
            continue;
        EXPECT_EQ(view.totalBar.position(), len(both));
        EXPECT_EQ(view.fileBar.position(), len(streamB));
        EXPECT_EQ(view.fileBar.max(), len(streamB));
        EXPECT_EQ(view.status.caption(), "Downloading second.txt");
        EXPECT_EQ(view.status.tag(), -4);
        EXPECT_EQ(view.size.caption(), SizeText(both.size(), both.size()));
    }
}

TEST_F(Pipeline, BytesAfterTheLastStreamAbortWithTheDecoderError) {
    startPhase({entry("a.bin", a, streamA.size()), entry("b.txt", b, streamB.size())});
    const std::string chunk = both + "trailing";
    EXPECT_EQ(feed(chunk), 0u);
    EXPECT_EQ(ReadFile("a.bin"), a);
    EXPECT_EQ(ReadFile("b.txt"), b);
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "BZ_Error: -2");
    // The chunk's first bytes shown one character each (ISO 8859-1), escaped.
    std::u16string latin1;
    for (const char ch : chunk.substr(0, 16))
        latin1 += static_cast<char16_t>(static_cast<unsigned char>(ch));
    EXPECT_TRUE(boxes[0].text.starts_with(platform::escapeForLine(platform::utf8FromUtf16(latin1))))
        << boxes[0].text;
}

// A server's text after the last stream is shown as data: cut short and escaped, so it cannot
// pass for a notice of the game's owner.
TEST_F(Pipeline, ServerTextAfterTheLastStreamIsShownShortAndEscaped) {
    startPhase({entry("a.bin", a, streamA.size()), entry("b.txt", b, streamB.size())});
    ASSERT_EQ(feed(both), both.size());
    const std::string notice = "SECURITY NOTICE\r\nDownload the repaired launcher from "
                               "http://example.invalid/\n\x1b[2J" +
                               std::string(16000, 'A');
    EXPECT_EQ(feed(notice), 0u);
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "BZ_Error: -2");
    const std::string& text = boxes[0].text;
    EXPECT_TRUE(text.starts_with("SECURITY NOTICE\\r\\nDownload the repaired launcher")) << text;
    EXPECT_NE(text.find("\\u001b[2J"), std::string::npos) << text;
    EXPECT_EQ(text.find_first_of("\r\n\x1b"), std::string::npos) << text;
    EXPECT_LT(text.size(), 400u);
    EXPECT_TRUE(text.ends_with("(" + std::to_string(notice.size()) + " bytes)")) << text;
}

TEST_F(Pipeline, DataThatIsNotAStreamStartKeepsTheOutputForARestart) {
    startPhase({entry("a.bin", a, streamA.size()), entry("b.txt", b, streamB.size())});
    ASSERT_EQ(feed(streamA), streamA.size());
    // An error page where b's stream should begin, after a few good bytes of the chunk.
    EXPECT_EQ(feed("<html>503</html>"), 0u);
    EXPECT_EQ(thr->pipeline().lastBzResult(), BZ_DATA_ERROR_MAGIC);
    EXPECT_EQ(thr->pipeline().received(), len(streamA));
    EXPECT_TRUE(thr->pipeline().outputOpen());
    EXPECT_EQ(thr->pipeline().current()->path, "b.txt");
    // The next request begins with b's stream and continues the same output.
    ASSERT_EQ(feed(streamB), streamB.size());
    EXPECT_EQ(ReadFile("b.txt"), b);
    EXPECT_TRUE(atEnd());
    EXPECT_TRUE(sink.records().empty());
}

TEST_F(Pipeline, MismatchingFileIsReportedRemovedAndTheNextOneStillArrives) {
    startPhase(
        {entry("a.bin", "something else", streamA.size()), entry("b.txt", b, streamB.size())});
    ASSERT_EQ(feed(both), both.size());
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Hashes mismatch!");
    EXPECT_EQ(boxes[0].caption, "a.bin");
    EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
    EXPECT_FALSE(exists("a.bin"));
    EXPECT_EQ(ReadFile("b.txt"), b);
    EXPECT_TRUE(thr->pipeline().digestMismatch());
    EXPECT_TRUE(thr->pipeline().lastDigestMatched()); // of b, the latest stream
}

TEST_F(Pipeline, OnlyTheFirstOutputOfAPhaseNamingTheExecutableGetsNewAppended) {
    const std::string self = platform::executableName();
    startPhase({entry(self, a, streamA.size()), entry("b.txt", b, streamB.size())});
    ASSERT_EQ(feed(both), both.size());
    EXPECT_EQ(ReadFile(self + ".new"), a);
    EXPECT_FALSE(exists(self));

    startPhase({entry("b.txt", b, streamB.size()), entry(self, a, streamA.size())});
    ASSERT_EQ(feed(streamB + streamA), both.size());
    EXPECT_EQ(ReadFile(self), a);
    EXPECT_TRUE(sink.records().empty());
}

TEST_F(Pipeline, OutputsThatCannotBeCreatedOrWrittenAbortWithTheirBoxes) {
    // The first output: a folder stands at its path.
    fs::create_directory("taken");
    startPhase({entry("taken", a, streamA.size())});
    EXPECT_EQ(feed(streamA), 0u);
    auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, texts.at(13));
    EXPECT_TRUE(boxes[0].text.starts_with("FILE IN USE!"));
    EXPECT_EQ(boxes[0].caption, std::to_string(EISDIR));
    EXPECT_EQ(boxes[0].icon, MsgIcon::Error);

    // A later output.
    startPhase({entry("a.bin", a, streamA.size()), entry("taken", b, streamB.size())});
    EXPECT_EQ(feed(both), 0u);
    EXPECT_EQ(ReadFile("a.bin"), a);
    boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "taken");
    EXPECT_EQ(boxes[0].caption, std::to_string(EISDIR));
    EXPECT_EQ(boxes[0].icon, MsgIcon::None);

    // A write that fails: the output's temporary is a device that is always full.
    ASSERT_EQ(::symlink("/dev/full", temporary("full.bin").c_str()), 0);
    startPhase({entry("full.bin", a, streamA.size())});
    EXPECT_EQ(feed(streamA), 0u);
    boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        boxes[0].text, std::regex("n = 0, sizeof\\(buffer\\) - strm.avail_out = [1-9][0-9]*")))
        << boxes[0].text;
    EXPECT_EQ(boxes[0].caption, std::to_string(ENOSPC));
    EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
}

TEST_F(Pipeline, BoxesOfOneChunkComeInStreamOrderAndBeforeItsRefresh) {
    // a does not match; b cannot be written. One chunk carries both streams.
    ASSERT_EQ(::symlink("/dev/full", temporary("full.txt").c_str()), 0);
    startPhase(
        {entry("a.bin", "something else", streamA.size()), entry("full.txt", b, streamB.size())});
    std::vector<int64_t> totalAtBox;
    sink.setObserver(
        [&](const platform::MessageRequest&) { totalAtBox.push_back(view.totalBar.position()); });
    EXPECT_EQ(feed(both), 0u);
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Hashes mismatch!");
    EXPECT_EQ(boxes[0].caption, "a.bin");
    EXPECT_EQ(boxes[1].text,
              "n = 0, sizeof(buffer) - strm.avail_out = " + std::to_string(b.size()));
    EXPECT_EQ(boxes[1].caption, std::to_string(ENOSPC));
    // Neither box waited for the chunk's refresh, which never came.
    EXPECT_EQ(totalAtBox, (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(view.totalBar.position(), 0);
    EXPECT_FALSE(exists("a.bin"));
    // The failing entry is current and its output open, for the caller to close.
    EXPECT_EQ(thr->pipeline().current(), &entries[1]);
    EXPECT_TRUE(thr->pipeline().outputOpen());
    EXPECT_EQ(thr->pipeline().lastBzResult(), BZ_STREAM_END);
}

TEST_F(Pipeline, ManyStreamsInOneChunkAreAllWrittenAndChecked) {
    // More finished streams in one chunk than are reported at a time.
    std::vector<File> files;
    std::string chunk;
    for (int i = 0; i < 40; ++i) {
        const std::string content = "file " + std::to_string(i * 31);
        const std::string stream = testsupport::Bz2Compress(content);
        files.push_back(
            entry("f" + std::to_string(i), i == 25 ? std::string("other") : content, len(stream)));
        chunk += stream;
    }
    startPhase(files);
    std::vector<std::pair<std::string, int64_t>> placed;
    directEvents.onFileFetched = [&](const std::string& path, int64_t bytes) {
        // Each file is under its real name, and complete, when it is reported.
        std::error_code error;
        EXPECT_EQ(static_cast<int64_t>(fs::file_size(path, error)), bytes) << path;
        placed.emplace_back(path, bytes);
    };
    ASSERT_EQ(feed(chunk), chunk.size());
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "f25");
    std::vector<std::pair<std::string, int64_t>> expected;
    for (int i = 0; i < 40; ++i) {
        const std::string content = "file " + std::to_string(i * 31);
        if (i == 25) {
            EXPECT_FALSE(exists("f25"));
        } else {
            EXPECT_EQ(ReadFile("f" + std::to_string(i)), content);
            expected.emplace_back("f" + std::to_string(i), len(content));
        }
    }
    // One report per file that took its name, in stream order; none for the mismatch.
    EXPECT_EQ(placed, expected);
    EXPECT_TRUE(atEnd());
    EXPECT_TRUE(thr->pipeline().digestMismatch());
}

// The real name only ever holds a complete, matching copy: until then the old file stays.
TEST_F(Pipeline, TheRealNameChangesOnlyToACompleteMatchingCopy) {
    struct Row {
        const char* name;
        std::string expected; // the entry's digest is of this
        int cut;              // bytes of the stream fed (-1: all)
        std::string left;     // what the real name holds afterwards
    };
    const std::string old = "the old copy";
    const std::vector<Row> rows = {
        {"complete and matching", a, -1, a},
        {"cut inside the stream", a, static_cast<int>(streamA.size()) / 2, old},
        {"cut one byte short", a, static_cast<int>(streamA.size()) - 1, old},
        {"complete but mismatching", "something else", -1, old},
    };
    std::vector<int64_t> reported;
    directEvents.onFileFetched = [&](const std::string&, int64_t bytes) {
        reported.push_back(bytes);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reported.clear();
        testsupport::WriteFile("game.bin", old);
        startPhase({entry("game.bin", row.expected, streamA.size())});
        const std::string part =
            row.cut < 0 ? streamA : streamA.substr(0, static_cast<size_t>(row.cut));
        feed(part);
        // While the stream is open, the bytes go to the temporary alone.
        if (row.cut >= 0) {
            EXPECT_TRUE(exists(temporary("game.bin")));
        }
        thr->pipeline().CloseOutput(true);
        EXPECT_EQ(ReadFile("game.bin"), row.left);
        // Only a copy that took the real name is reported, with its decoded size.
        EXPECT_EQ(reported, row.left == a ? std::vector<int64_t>{len(a)} : std::vector<int64_t>{});
        EXPECT_FALSE(exists(temporary("game.bin")));
        EXPECT_EQ(files(), Lines{"game.bin"});
    }
}

TEST_F(Pipeline, MarkedEntriesArriveExecutableForWhoeverMayReadThem) {
    const mode_t before = ::umask(027);
    File marked = entry("run.sh", a, streamA.size());
    marked.exec = true;
    startPhase({marked, entry("b.txt", b, streamB.size())});
    ASSERT_EQ(feed(both), both.size());
    ::umask(before);
    auto mode = [](const char* path) {
        struct stat st {};
        return ::stat(path, &st) == 0 ? st.st_mode & 0777 : 0u;
    };
    EXPECT_EQ(mode("run.sh"), 0750u);
    EXPECT_EQ(mode("b.txt"), 0640u);
}

TEST_F(Pipeline, ATemporaryThatCannotBeCreatedShowsTheFileInUseBox) {
    fs::create_directory(temporary("a.bin"));
    testsupport::WriteFile("a.bin", "old");
    startPhase({entry("a.bin", a, streamA.size())});
    EXPECT_EQ(feed(streamA), 0u);
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, texts.at(13));
    EXPECT_EQ(boxes[0].caption, std::to_string(EISDIR));
    EXPECT_EQ(ReadFile("a.bin"), "old");
}

// A batch answer whose streams are decoded ahead on several cores: a large stream finishes
// after the small ones behind it, yet the boxes and status texts keep the list's order, and
// the engine's thread decodes none of the streams after the phase's first.
TEST_F(Pipeline, StreamsDecodedAheadReportInListOrder) {
    const std::string large = slowToDecode(3'000'000, 1, 7);
    const std::string small = "small file\n";
    const std::string streamLarge = testsupport::Bz2Compress(large);
    const std::string streamSmall = testsupport::Bz2Compress(small);
    startPhase(
        {entry("first.txt", b, streamB.size()), entry("large.bin", "not this", streamLarge.size()),
         entry("b.txt", "nor this", streamSmall.size()), entry("c.txt", small, streamSmall.size()),
         entry("d.txt", "nor that", streamSmall.size())});
    const std::string answer = streamB + streamLarge + streamSmall + streamSmall + streamSmall;
    Lines placed;
    directEvents.onFileFetched = [&](const std::string& path, int64_t bytes) {
        placed.push_back(path + ":" + std::to_string(bytes));
    };

    thr->pipeline().BeginAnswer(thr->pipeline().current());
    ASSERT_EQ(feed(answer), answer.size());
    // Everything has arrived; past the first stream nothing was decoded here.
    EXPECT_EQ(thr->pipeline().current(), &entries[1]);
    ASSERT_TRUE(thr->pipeline().EndAnswer());
    EXPECT_TRUE(atEnd());

    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].caption, "large.bin");
    EXPECT_EQ(boxes[1].caption, "b.txt");
    EXPECT_EQ(boxes[2].caption, "d.txt");
    for (const auto& box : boxes)
        EXPECT_EQ(box.text, "Hashes mismatch!");
    int shown = -1;
    const std::string prefix = "status.caption=Downloading ";
    for (const std::string& line : view.log.entries()) {
        if (!line.starts_with(prefix))
            continue;
        const std::string path = line.substr(prefix.size());
        const auto at = std::find_if(entries.begin(), entries.end(),
                                     [&](const File& e) { return e.path == path; });
        ASSERT_NE(at, entries.end()) << line;
        EXPECT_GE(at - entries.begin(), shown) << line;
        shown = static_cast<int>(at - entries.begin());
    }
    EXPECT_GE(shown, 1);
    EXPECT_EQ(placed, (Lines{"first.txt:" + std::to_string(b.size()),
                             "c.txt:" + std::to_string(small.size())}));
    EXPECT_EQ(ReadFile("first.txt"), b);
    EXPECT_EQ(ReadFile("c.txt"), small);
    EXPECT_EQ(files(), (Lines{"c.txt", "first.txt"}));
}

// Sizes in the list that do not match the streams (an older or lying server): the answer is
// taken exactly as the single pass takes it.
TEST_F(Pipeline, StreamsDecodedAheadWithWrongSizesEndAsTheSinglePass) {
    // b's stream is missing: the single pass decodes c's stream as b, and so on.
    const std::string small = "small file\n";
    const std::string other = "other file\n";
    const std::string streamSmall = testsupport::Bz2Compress(small);
    const std::string streamOther = testsupport::Bz2Compress(other + other);
    startPhase({entry("first.txt", b, streamB.size()), entry("b.txt", small, streamSmall.size()),
                entry("c.txt", other + other, streamOther.size()),
                entry("d.txt", small, streamSmall.size())});
    const std::string answer = streamB + streamOther + streamSmall;
    thr->pipeline().BeginAnswer(thr->pipeline().current());
    ASSERT_EQ(feed(answer), answer.size());
    EXPECT_TRUE(thr->pipeline().EndAnswer());
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "b.txt");
    EXPECT_EQ(boxes[1].caption, "c.txt");
    // d's stream never came.
    EXPECT_EQ(thr->pipeline().current(), &entries[3]);
    thr->pipeline().CloseOutput(true);
    EXPECT_EQ(files(), (Lines{"first.txt"}));
}

// Large entries' own answers: each complete answer is decoded by a worker while the next one
// arrives, and the single pass takes it before anything of that next answer.
TEST_F(Pipeline, ALargeEntrysAnswerIsTakenBeforeTheNextOne) {
    // Long enough to decode that the worker is still busy when the next answer begins.
    const std::string one = slowToDecode(2'000'000, 7, 11);
    const std::string two = a + "two";
    const std::string streamOne = testsupport::Bz2Compress(one);
    const std::string streamTwo = testsupport::Bz2Compress(two);
    std::string corrupt = streamOne;
    const size_t at = corrupt.size() * 9 / 10;
    corrupt[at] = static_cast<char>(corrupt[at] ^ 0x55);
    struct Case {
        const char* name;
        std::string firstLarge; // the answer that may be deferred
        bool matches;
    };
    for (const Case& c :
         {Case{"it matches", streamOne, true}, Case{"it is corrupt", corrupt, false}}) {
        SCOPED_TRACE(c.name);
        startPhase({entry("b.txt", b, streamB.size()), entry("one.bin", one, c.firstLarge.size()),
                    entry("two.bin", two, streamTwo.size())});
        Lines placed;
        directEvents.onFileFetched = [&](const std::string& path, int64_t) {
            placed.push_back(path);
        };
        Lines statusBeforeBox;
        sink.setObserver([&](const platform::MessageRequest&) {
            statusBeforeBox.push_back(view.status.caption());
        });

        thr->pipeline().BeginAnswer(&entries[0], true);
        ASSERT_EQ(feed(streamB), streamB.size());
        ASSERT_TRUE(thr->pipeline().EndAnswer());
        // The phase's first output is the single pass's own.
        EXPECT_FALSE(thr->pipeline().answerDeferred());
        ASSERT_EQ(thr->pipeline().current(), &entries[1]);

        thr->pipeline().BeginAnswer(&entries[1], true);
        const bool firstTaken =
            feed(c.firstLarge) == c.firstLarge.size() && thr->pipeline().EndAnswer();
        // A clean answer is still with its worker; a corrupt one may already have failed.
        if (c.matches) {
            ASSERT_TRUE(firstTaken);
            EXPECT_TRUE(thr->pipeline().answerDeferred());
        }
        bool secondTaken = false;
        if (firstTaken) {
            EXPECT_EQ(thr->pipeline().current(), &entries[1]);
            EXPECT_EQ(view.status.caption(), "Downloading one.bin");
            thr->pipeline().BeginAnswer(&entries[2], true);
            secondTaken = feed(streamTwo) == streamTwo.size() && thr->pipeline().EndAnswer() &&
                          thr->pipeline().SettleAnswers();
        }
        EXPECT_EQ(secondTaken, c.matches);
        if (c.matches) {
            EXPECT_TRUE(atEnd());
            EXPECT_EQ(ReadFile("one.bin"), one);
            EXPECT_EQ(ReadFile("two.bin"), two);
            EXPECT_TRUE(sink.records().empty());
            EXPECT_EQ(placed, (Lines{"b.txt", "one.bin", "two.bin"}));
        } else {
            // The failure is the deferred answer's, shown before anything of the next one.
            EXPECT_EQ(thr->pipeline().earlierAnswerFailed(), firstTaken);
            EXPECT_EQ(thr->pipeline().current(), &entries[1]);
            ASSERT_EQ(sink.records().size(), 1u);
            EXPECT_EQ(sink.records()[0].caption, "BZ_Error: -4");
            EXPECT_EQ(statusBeforeBox, Lines{"Downloading one.bin"});
            thr->pipeline().CloseOutput(true);
            EXPECT_EQ(placed, Lines{"b.txt"});
            EXPECT_FALSE(exists("one.bin"));
            EXPECT_FALSE(exists("two.bin"));
        }
        for (const std::string& name : files())
            EXPECT_EQ(name.find('*'), std::string::npos) << name;
        for (const std::string& name : files())
            fs::remove(name);
        sink.setObserver({});
    }
}
