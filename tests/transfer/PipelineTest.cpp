#include "transfer/Pipeline.h"
#include "TransferFixture.h"
#include "platform/Process.h"
#include "support/FaultServer.h"
#include "transfer/ProgressText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

using platform::MsgIcon;
using testsupport::Md5Hex;
using testsupport::ReadFile;

namespace {

// Two game files, the first larger than the decoder's 65,536-byte output block, and their
// streams back to back.
QByteArray firstContent() {
    QByteArray block;
    for (int i = 0; i < 1000; ++i)
        block += static_cast<char>((i * 7919) % 251);
    return block.repeated(80) + "tail";
}

QByteArray secondContent() {
    QByteArray text;
    for (int i = 0; i < 120; ++i)
        text += "line " + QByteArray::number(i * i) + "\n";
    return text;
}

// Letters from a seeded generator: content that takes a worker a while to decode.
QByteArray slowToDecode(int size, uint32_t seed, int letters) {
    QByteArray content;
    content.reserve(size);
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
        TransferSettings s = windowSettings(QStringLiteral("http://127.0.0.1:9/"));
        s.ui = nullptr;
        thr = makeThread(s);
    }
    void TearDown() override {
        CloseOutput(thr.get(), false);
        TransferFixture::TearDown();
    }

    // Starts a phase over `files` (then the end entry).
    void startPhase(std::vector<File> files) {
        CloseOutput(thr.get(), false);
        entries = std::move(files);
        entries.push_back(File::End());
        int64_t total = 0;
        for (const File& entry : entries)
            total += entry.size > 0 ? entry.size : 0;
        thr->pipeline().StartPhase(entries.data(), total);
        sink.clear();
    }
    static File entry(const QString& path, const QByteArray& content, int64_t size) {
        return File(false, false, path, Md5Hex(content).toStdString(), size);
    }
    static QString temporary(const QString& path) {
        return QString::fromUtf8(TemporaryName(path.toUtf8()));
    }
    size_t feed(const QByteArray& bytes) {
        QByteArray copy = bytes;
        return OnFileData(copy.data(), 1, static_cast<size_t>(copy.size()), thr.get());
    }
    bool atEnd() const { return thr->pipeline().current() == &entries.back(); }

    QTemporaryDir dir;
    std::unique_ptr<TTransferThread> thr;
    std::vector<File> entries;

    const QByteArray a = firstContent();
    const QByteArray b = secondContent();
    const QByteArray streamA = testsupport::Bz2Compress(a);
    const QByteArray streamB = testsupport::Bz2Compress(b);
    const QByteArray both = streamA + streamB;
};

} // namespace

TEST_F(Pipeline, TwoStreamsSplitAtEveryPossibleChunkBoundary) {
    ASSERT_GT(a.size(), 65536);
    // Every split into two chunks, and one byte at a time.
    std::vector<std::vector<qsizetype>> splits;
    for (qsizetype at = 1; at < both.size(); ++at)
        splits.push_back({at});
    std::vector<qsizetype> bytes;
    for (qsizetype at = 1; at < both.size(); ++at)
        bytes.push_back(at);
    splits.push_back(bytes);

    for (const auto& cuts : splits) {
        SCOPED_TRACE(testing::Message()
                     << "first cut at " << cuts.front() << " of " << cuts.size() << " cuts");
        startPhase(
            {entry("dir\\first.bin", a, streamA.size()), entry("second.txt", b, streamB.size())});
        QDir().mkdir("dir");
        qsizetype from = 0;
        for (size_t i = 0; i <= cuts.size(); ++i) {
            const qsizetype to = i < cuts.size() ? cuts[i] : both.size();
            ASSERT_EQ(feed(both.mid(from, to - from)), static_cast<size_t>(to - from));
            from = to;
        }
        ASSERT_EQ(ReadFile("dir/first.bin"), a);
        ASSERT_EQ(ReadFile("second.txt"), b);
        ASSERT_TRUE(sink.records().empty());
        ASSERT_TRUE(atEnd());
        ASSERT_EQ(thr->pipeline().received(), both.size());
        ASSERT_EQ(thr->pipeline().lastBzResult(), BZ_STREAM_END);
        ASSERT_TRUE(thr->pipeline().lastDigestMatched());
        ASSERT_FALSE(thr->pipeline().outputOpen());
        if (cuts.size() > 1)
            continue;
        EXPECT_EQ(view.totalBar.position(), both.size());
        EXPECT_EQ(view.fileBar.position(), streamB.size());
        EXPECT_EQ(view.fileBar.max(), streamB.size());
        EXPECT_EQ(view.status.caption(), "Downloading second.txt");
        EXPECT_EQ(view.status.tag(), -4);
        EXPECT_EQ(view.size.caption(), SizeText(both.size(), both.size()));
    }
}

TEST_F(Pipeline, BytesAfterTheLastStreamAbortWithTheDecoderError) {
    startPhase({entry("a.bin", a, streamA.size()), entry("b.txt", b, streamB.size())});
    const QByteArray chunk = both + "trailing";
    EXPECT_EQ(feed(chunk), 0u);
    EXPECT_EQ(ReadFile("a.bin"), a);
    EXPECT_EQ(ReadFile("b.txt"), b);
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "BZ_Error: -2");
    EXPECT_EQ(boxes[0].text, QString::fromLatin1(chunk));
}

TEST_F(Pipeline, DataThatIsNotAStreamStartKeepsTheOutputForARestart) {
    startPhase({entry("a.bin", a, streamA.size()), entry("b.txt", b, streamB.size())});
    ASSERT_EQ(feed(streamA), static_cast<size_t>(streamA.size()));
    // An error page where b's stream should begin, after a few good bytes of the chunk.
    EXPECT_EQ(feed("<html>503</html>"), 0u);
    EXPECT_EQ(thr->pipeline().lastBzResult(), BZ_DATA_ERROR_MAGIC);
    EXPECT_EQ(thr->pipeline().received(), streamA.size());
    EXPECT_TRUE(thr->pipeline().outputOpen());
    EXPECT_EQ(thr->pipeline().current()->path, "b.txt");
    // The next request begins with b's stream and continues the same output.
    ASSERT_EQ(feed(streamB), static_cast<size_t>(streamB.size()));
    EXPECT_EQ(ReadFile("b.txt"), b);
    EXPECT_TRUE(atEnd());
    EXPECT_TRUE(sink.records().empty());
}

TEST_F(Pipeline, MismatchingFileIsReportedRemovedAndTheNextOneStillArrives) {
    startPhase(
        {entry("a.bin", "something else", streamA.size()), entry("b.txt", b, streamB.size())});
    ASSERT_EQ(feed(both), static_cast<size_t>(both.size()));
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Hashes mismatch!");
    EXPECT_EQ(boxes[0].caption, "a.bin");
    EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
    EXPECT_FALSE(QFileInfo::exists("a.bin"));
    EXPECT_EQ(ReadFile("b.txt"), b);
    EXPECT_TRUE(thr->pipeline().digestMismatch());
    EXPECT_TRUE(thr->pipeline().lastDigestMatched()); // of b, the latest stream
}

TEST_F(Pipeline, OnlyTheFirstOutputOfAPhaseNamingTheExecutableGetsNewAppended) {
    const QString self = platform::executableName();
    startPhase({entry(self, a, streamA.size()), entry("b.txt", b, streamB.size())});
    ASSERT_EQ(feed(both), static_cast<size_t>(both.size()));
    EXPECT_EQ(ReadFile(self + ".new"), a);
    EXPECT_FALSE(QFileInfo::exists(self));

    startPhase({entry("b.txt", b, streamB.size()), entry(self, a, streamA.size())});
    ASSERT_EQ(feed(streamB + streamA), static_cast<size_t>(both.size()));
    EXPECT_EQ(ReadFile(self), a);
    EXPECT_TRUE(sink.records().empty());
}

TEST_F(Pipeline, OutputsThatCannotBeCreatedOrWrittenAbortWithTheirBoxes) {
    // The first output: a folder stands at its path.
    QDir().mkdir("taken");
    startPhase({entry("taken", a, streamA.size())});
    EXPECT_EQ(feed(streamA), 0u);
    auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, texts.at(13));
    EXPECT_TRUE(boxes[0].text.startsWith("FILE IN USE!"));
    EXPECT_EQ(boxes[0].caption, QString::number(EISDIR));
    EXPECT_EQ(boxes[0].icon, MsgIcon::Error);

    // A later output.
    startPhase({entry("a.bin", a, streamA.size()), entry("taken", b, streamB.size())});
    EXPECT_EQ(feed(both), 0u);
    EXPECT_EQ(ReadFile("a.bin"), a);
    boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "taken");
    EXPECT_EQ(boxes[0].caption, QString::number(EISDIR));
    EXPECT_EQ(boxes[0].icon, MsgIcon::None);

    // A write that fails: the output's temporary is a device that is always full.
    ASSERT_TRUE(QFile::link("/dev/full", temporary("full.bin")));
    startPhase({entry("full.bin", a, streamA.size())});
    EXPECT_EQ(feed(streamA), 0u);
    boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains(
        QRegularExpression("^n = 0, sizeof\\(buffer\\) - strm.avail_out = [1-9][0-9]*$")))
        << boxes[0].text.toStdString();
    EXPECT_EQ(boxes[0].caption, QString::number(ENOSPC));
    EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
}

TEST_F(Pipeline, BoxesOfOneChunkComeInStreamOrderAndBeforeItsRefresh) {
    // a does not match; b cannot be written. One chunk carries both streams.
    ASSERT_TRUE(QFile::link("/dev/full", temporary("full.txt")));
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
    EXPECT_EQ(boxes[1].text, QString("n = 0, sizeof(buffer) - strm.avail_out = %1").arg(b.size()));
    EXPECT_EQ(boxes[1].caption, QString::number(ENOSPC));
    // Neither box waited for the chunk's refresh, which never came.
    EXPECT_EQ(totalAtBox, (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(view.totalBar.position(), 0);
    EXPECT_FALSE(QFileInfo::exists("a.bin"));
    // The failing entry is current and its output open, for the caller to close.
    EXPECT_EQ(thr->pipeline().current(), &entries[1]);
    EXPECT_TRUE(thr->pipeline().outputOpen());
    EXPECT_EQ(thr->pipeline().lastBzResult(), BZ_STREAM_END);
}

TEST_F(Pipeline, ManyStreamsInOneChunkAreAllWrittenAndChecked) {
    // More finished streams in one chunk than are reported at a time.
    std::vector<File> files;
    QByteArray chunk;
    for (int i = 0; i < 40; ++i) {
        const QByteArray content = "file " + QByteArray::number(i * 31);
        const QByteArray stream = testsupport::Bz2Compress(content);
        files.push_back(
            entry(QString("f%1").arg(i), i == 25 ? QByteArray("other") : content, stream.size()));
        chunk += stream;
    }
    startPhase(files);
    std::vector<std::pair<QString, int64_t>> placed;
    thr->settings.fileSink = [&](const QString& path, int64_t bytes) {
        // Each file is under its real name, and complete, when it is reported.
        EXPECT_EQ(QFileInfo(path).size(), bytes) << path.toStdString();
        placed.emplace_back(path, bytes);
    };
    ASSERT_EQ(feed(chunk), static_cast<size_t>(chunk.size()));
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "f25");
    std::vector<std::pair<QString, int64_t>> expected;
    for (int i = 0; i < 40; ++i) {
        const QByteArray content = "file " + QByteArray::number(i * 31);
        if (i == 25) {
            EXPECT_FALSE(QFileInfo::exists("f25"));
        } else {
            EXPECT_EQ(ReadFile(QString("f%1").arg(i)), content);
            expected.emplace_back(QString("f%1").arg(i), content.size());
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
        QByteArray expected; // the entry's digest is of this
        int cut;             // bytes of the stream fed (-1: all)
        QByteArray left;     // what the real name holds afterwards
    };
    const QByteArray old = "the old copy";
    const std::vector<Row> rows = {
        {"complete and matching", a, -1, a},
        {"cut inside the stream", a, static_cast<int>(streamA.size()) / 2, old},
        {"cut one byte short", a, static_cast<int>(streamA.size()) - 1, old},
        {"complete but mismatching", "something else", -1, old},
    };
    std::vector<int64_t> reported;
    thr->settings.fileSink = [&](const QString&, int64_t bytes) { reported.push_back(bytes); };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reported.clear();
        testsupport::WriteFile("game.bin", old);
        startPhase({entry("game.bin", row.expected, streamA.size())});
        const QByteArray part = row.cut < 0 ? streamA : streamA.left(row.cut);
        feed(part);
        // While the stream is open, the bytes go to the temporary alone.
        if (row.cut >= 0) {
            EXPECT_TRUE(QFileInfo::exists(temporary("game.bin")));
        }
        CloseOutput(thr.get(), true);
        EXPECT_EQ(ReadFile("game.bin"), row.left);
        // Only a copy that took the real name is reported, with its decoded size.
        EXPECT_EQ(reported,
                  row.left == a ? std::vector<int64_t>{a.size()} : std::vector<int64_t>{});
        EXPECT_FALSE(QFileInfo::exists(temporary("game.bin")));
        EXPECT_EQ(QDir().entryList(QDir::Files), QStringList{"game.bin"});
    }
}

TEST_F(Pipeline, MarkedEntriesArriveExecutableForWhoeverMayReadThem) {
    const mode_t before = ::umask(027);
    File marked = entry("run.sh", a, streamA.size());
    marked.exec = true;
    startPhase({marked, entry("b.txt", b, streamB.size())});
    ASSERT_EQ(feed(both), static_cast<size_t>(both.size()));
    ::umask(before);
    auto mode = [](const char* path) {
        struct stat st {};
        return ::stat(path, &st) == 0 ? st.st_mode & 0777 : 0u;
    };
    EXPECT_EQ(mode("run.sh"), 0750u);
    EXPECT_EQ(mode("b.txt"), 0640u);
}

TEST_F(Pipeline, ATemporaryThatCannotBeCreatedShowsTheFileInUseBox) {
    QDir().mkdir(temporary("a.bin"));
    testsupport::WriteFile("a.bin", "old");
    startPhase({entry("a.bin", a, streamA.size())});
    EXPECT_EQ(feed(streamA), 0u);
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, texts.at(13));
    EXPECT_EQ(boxes[0].caption, QString::number(EISDIR));
    EXPECT_EQ(ReadFile("a.bin"), "old");
}

// A batch answer whose streams are decoded ahead on several cores: a large stream finishes
// after the small ones behind it, yet the boxes and status texts keep the list's order, and
// the engine's thread decodes none of the streams after the phase's first.
TEST_F(Pipeline, StreamsDecodedAheadReportInListOrder) {
    const QByteArray large = slowToDecode(3'000'000, 1, 7);
    const QByteArray small = "small file\n";
    const QByteArray streamLarge = testsupport::Bz2Compress(large);
    const QByteArray streamSmall = testsupport::Bz2Compress(small);
    startPhase(
        {entry("first.txt", b, streamB.size()), entry("large.bin", "not this", streamLarge.size()),
         entry("b.txt", "nor this", streamSmall.size()), entry("c.txt", small, streamSmall.size()),
         entry("d.txt", "nor that", streamSmall.size())});
    const QByteArray answer = streamB + streamLarge + streamSmall + streamSmall + streamSmall;
    QStringList placed;
    thr->settings.fileSink = [&](const QString& path, int64_t bytes) {
        placed << path + ":" + QString::number(bytes);
    };

    BeginAnswer(thr.get(), thr->pipeline().current());
    ASSERT_EQ(feed(answer), static_cast<size_t>(answer.size()));
    // Everything has arrived; past the first stream nothing was decoded here.
    EXPECT_EQ(thr->pipeline().current(), &entries[1]);
    ASSERT_TRUE(EndAnswer(thr.get()));
    EXPECT_TRUE(atEnd());

    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].caption, "large.bin");
    EXPECT_EQ(boxes[1].caption, "b.txt");
    EXPECT_EQ(boxes[2].caption, "d.txt");
    for (const auto& box : boxes)
        EXPECT_EQ(box.text, "Hashes mismatch!");
    int shown = -1;
    for (const QString& line : view.log.entries()) {
        if (!line.startsWith("status.caption=Downloading "))
            continue;
        const QString path = line.mid(QString("status.caption=Downloading ").size());
        const auto at = std::find_if(entries.begin(), entries.end(),
                                     [&](const File& e) { return e.path == path; });
        ASSERT_NE(at, entries.end()) << line.toStdString();
        EXPECT_GE(at - entries.begin(), shown) << line.toStdString();
        shown = static_cast<int>(at - entries.begin());
    }
    EXPECT_GE(shown, 1);
    EXPECT_EQ(placed, (QStringList{QString("first.txt:%1").arg(b.size()),
                                   QString("c.txt:%1").arg(small.size())}));
    EXPECT_EQ(ReadFile("first.txt"), b);
    EXPECT_EQ(ReadFile("c.txt"), small);
    EXPECT_EQ(QDir().entryList(QDir::Files), (QStringList{"c.txt", "first.txt"}));
}

// Sizes in the list that do not match the streams (an older or lying server): the answer is
// taken exactly as the single pass takes it.
TEST_F(Pipeline, StreamsDecodedAheadWithWrongSizesEndAsTheSinglePass) {
    // b's stream is missing: the single pass decodes c's stream as b, and so on.
    const QByteArray small = "small file\n";
    const QByteArray other = "other file\n";
    const QByteArray streamSmall = testsupport::Bz2Compress(small);
    const QByteArray streamOther = testsupport::Bz2Compress(other + other);
    startPhase({entry("first.txt", b, streamB.size()), entry("b.txt", small, streamSmall.size()),
                entry("c.txt", other + other, streamOther.size()),
                entry("d.txt", small, streamSmall.size())});
    const QByteArray answer = streamB + streamOther + streamSmall;
    BeginAnswer(thr.get(), thr->pipeline().current());
    ASSERT_EQ(feed(answer), static_cast<size_t>(answer.size()));
    EXPECT_TRUE(EndAnswer(thr.get()));
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "b.txt");
    EXPECT_EQ(boxes[1].caption, "c.txt");
    // d's stream never came.
    EXPECT_EQ(thr->pipeline().current(), &entries[3]);
    CloseOutput(thr.get(), true);
    EXPECT_EQ(QDir().entryList(QDir::Files), (QStringList{"first.txt"}));
}

// Large entries' own answers: each complete answer is decoded by a worker while the next one
// arrives, and the single pass takes it before anything of that next answer.
TEST_F(Pipeline, ALargeEntrysAnswerIsTakenBeforeTheNextOne) {
    // Long enough to decode that the worker is still busy when the next answer begins.
    const QByteArray one = slowToDecode(2'000'000, 7, 11);
    const QByteArray two = a + "two";
    const QByteArray streamOne = testsupport::Bz2Compress(one);
    const QByteArray streamTwo = testsupport::Bz2Compress(two);
    QByteArray corrupt = streamOne;
    const qsizetype at = corrupt.size() * 9 / 10;
    corrupt[at] = static_cast<char>(corrupt[at] ^ 0x55);
    struct Case {
        const char* name;
        QByteArray firstLarge; // the answer that may be deferred
        bool matches;
    };
    for (const Case& c :
         {Case{"it matches", streamOne, true}, Case{"it is corrupt", corrupt, false}}) {
        SCOPED_TRACE(c.name);
        startPhase({entry("b.txt", b, streamB.size()), entry("one.bin", one, c.firstLarge.size()),
                    entry("two.bin", two, streamTwo.size())});
        QStringList placed;
        thr->settings.fileSink = [&](const QString& path, int64_t) { placed << path; };
        QStringList statusBeforeBox;
        sink.setObserver(
            [&](const platform::MessageRequest&) { statusBeforeBox << view.status.caption(); });

        BeginAnswer(thr.get(), &entries[0], true);
        ASSERT_EQ(feed(streamB), static_cast<size_t>(streamB.size()));
        ASSERT_TRUE(EndAnswer(thr.get()));
        // The phase's first output is the single pass's own.
        EXPECT_FALSE(AnswerDeferred(thr.get()));
        ASSERT_EQ(thr->pipeline().current(), &entries[1]);

        BeginAnswer(thr.get(), &entries[1], true);
        const bool firstTaken =
            feed(c.firstLarge) == static_cast<size_t>(c.firstLarge.size()) && EndAnswer(thr.get());
        // A clean answer is still with its worker; a corrupt one may already have failed.
        if (c.matches) {
            ASSERT_TRUE(firstTaken);
            EXPECT_TRUE(AnswerDeferred(thr.get()));
        }
        bool secondTaken = false;
        if (firstTaken) {
            EXPECT_EQ(thr->pipeline().current(), &entries[1]);
            EXPECT_EQ(view.status.caption(), "Downloading one.bin");
            BeginAnswer(thr.get(), &entries[2], true);
            secondTaken = feed(streamTwo) == static_cast<size_t>(streamTwo.size()) &&
                          EndAnswer(thr.get()) && SettleAnswers(thr.get());
        }
        EXPECT_EQ(secondTaken, c.matches);
        if (c.matches) {
            EXPECT_TRUE(atEnd());
            EXPECT_EQ(ReadFile("one.bin"), one);
            EXPECT_EQ(ReadFile("two.bin"), two);
            EXPECT_TRUE(sink.records().empty());
            EXPECT_EQ(placed, (QStringList{"b.txt", "one.bin", "two.bin"}));
        } else {
            // The failure is the deferred answer's, shown before anything of the next one.
            EXPECT_EQ(EarlierAnswerFailed(thr.get()), firstTaken);
            EXPECT_EQ(thr->pipeline().current(), &entries[1]);
            ASSERT_EQ(sink.records().size(), 1u);
            EXPECT_EQ(sink.records()[0].caption, "BZ_Error: -4");
            EXPECT_EQ(statusBeforeBox, QStringList{"Downloading one.bin"});
            CloseOutput(thr.get(), true);
            EXPECT_EQ(placed, QStringList{"b.txt"});
            EXPECT_FALSE(QFileInfo::exists("one.bin"));
            EXPECT_FALSE(QFileInfo::exists("two.bin"));
        }
        for (const QString& name : QDir().entryList(QDir::Files))
            EXPECT_FALSE(name.contains('*')) << name.toStdString();
        for (const QString& name : QDir().entryList(QDir::Files))
            QFile::remove(name);
        sink.setObserver({});
    }
}
