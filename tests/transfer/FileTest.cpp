/*
 * Pins down the helpers a transfer relies on: digests and file hashing, text conversion with its
 * size limits, entry path checks, progress texts, and the address and packed list a request
 * carries. Tables of input and expected result drive much of it, so a new case is usually a new
 * row. Message boxes land in a RecordingMessageSink, which HashFile gets as an argument and the
 * text conversions, which take none, reach through a ScopedMessageSink. The sink gathers records
 * until cleared, so the loops clear it before a call whose boxes they count.
 */
#include "transfer/File.h"
#include "platform/MessageBox.h"
#include "platform/Utf.h"
#include "support/FaultServer.h"
#include "support/TestUtil.h"
#include "transfer/ProgressText.h"
#include "transfer/Requests.h"
#include "transfer/TextConvert.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <unistd.h>

using platform::MsgIcon;
using platform::RecordingMessageSink;
using platform::ScopedMessageSink;

namespace {

// MD5 of zero bytes, in the lower case DigestToText has to print, so it serves both as parser
// input and as expected output.
const char* const kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

} // namespace

TEST(Digest, AcceptsExactlyThirtyTwoHexDigitsInEitherCase) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"d41d8cd98f00b204e9800998ecf8427e", true},
        {"D41D8CD98F00B204E9800998ECF8427E", true},
        {"d41D8cd98F00b204E9800998ecf8427E", true},
        {"d41d8cd98f00b204e9800998ecf8427", false},   // 31 digits
        {"d41d8cd98f00b204e9800998ecf8427e0", false}, // 33 digits
        {"g41d8cd98f00b204e9800998ecf8427e", false},
        {"d41d8cd98f00b204e9800998ecf8427 ", false},
        {"0xd41d8cd98f00b204e9800998ecf842", false},
        {"", false},
    };
    // The first and last bytes are checked by value, "d4" to 0xd4 and "7e" to 0x7e, so a parser
    // that reversed the bytes or swapped the digits of a pair could not pass by agreeing with
    // itself.
    Digest expected{};
    ASSERT_TRUE(ParseDigest(kEmptyMd5, expected));
    EXPECT_EQ(expected[0], 0xd4);
    EXPECT_EQ(expected[15], 0x7e);
    for (const auto& c : cases) {
        Digest digest{};
        EXPECT_EQ(ParseDigest(c.text, digest), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(digest, expected) << c.text;
            EXPECT_EQ(DigestToText(digest), kEmptyMd5);
        }
    }
    // The entry converts its digest text; text that is not a digest leaves it zero.
    EXPECT_EQ(File(false, false, "a", "D41D8CD98F00B204E9800998ECF8427E", 5).hash, expected);
    EXPECT_EQ(File(false, false, "a", "xyz", 5).hash, Digest{});
}

class HashFileTest : public ::testing::Test {
protected:
    testutil::TempDir dir;
    // Boxes reach it only through the argument.
    RecordingMessageSink sink;
    std::string path(const std::string& name) const { return dir.filePath(name); }
};

TEST_F(HashFileTest, HashesEmptyLargeAndOpenForWritingFiles) {
    Digest digest{};
    testsupport::WriteFile(path("empty"), std::string());
    ASSERT_TRUE(HashFile(path("empty"), digest, sink));
    EXPECT_EQ(DigestToText(digest), kEmptyMd5);

    // More than one 65,536-byte block, with a partial last block.
    std::string large(200'001, '\0');
    // The fixed seed gives the same bytes on each run. 200,001 bytes make three blocks of 65,536
    // and a last one of 3,393.
    std::mt19937 generator(7);
    for (char& ch : large)
        ch = static_cast<char>(generator() & 0xff);
    testsupport::WriteFile(path("large"), large);
    ASSERT_TRUE(HashFile(path("large"), digest, sink));
    EXPECT_EQ(DigestToText(digest), testsupport::Md5Hex(large));

    // The descriptor stays open across the HashFile call, so hashing has to work beside a writer.
    // write() has no user-space buffer, so the bytes can be read before close().
    const int writer = ::open(path("busy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(writer, 0);
    const std::string written = "being written";
    ASSERT_EQ(::write(writer, written.data(), written.size()),
              static_cast<ssize_t>(written.size()));
    EXPECT_TRUE(HashFile(path("busy"), digest, sink));
    ::close(writer);
    EXPECT_EQ(DigestToText(digest), testsupport::Md5Hex(written));
    EXPECT_TRUE(sink.records().empty());
}

TEST_F(HashFileTest, UnopenableFileShowsPathAndErrorNumber) {
    const struct {
        std::string name;
        int error;
    } cases[] = {{"missing", ENOENT}, {"folder", EISDIR}};
    // "missing" is left uncreated. A directory can be opened read-only on Linux and fails with
    // EISDIR at the first read, so the expected number has to come out whichever step meets the
    // error.
    std::filesystem::create_directory(path("folder"));
    for (const auto& c : cases) {
        sink.clear();
        Digest digest{};
        EXPECT_FALSE(HashFile(path(c.name), digest, sink)) << c.name;
        const auto boxes = sink.records();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, path(c.name));
        EXPECT_EQ(boxes[0].caption, std::to_string(c.error));
        EXPECT_EQ(boxes[0].icon, MsgIcon::None);
        EXPECT_EQ(boxes[0].buttons, platform::MsgButtons::Ok);
    }
}

TEST(TextConvert, KeepsTheBufferLimitsAndWarnsWhenCut) {
    RecordingMessageSink sink;
    ScopedMessageSink scope(&sink);
    const std::string u = "\u00fc";     // 1 unit, 2 UTF-8 bytes
    const std::string g = "\U0001F600"; // 2 units, 4 UTF-8 bytes
    // Both directions stop at 4095, counted in UTF-16 units for Utf8ToText and in bytes for
    // TextToUtf8, so one text can pass one way and be cut the other. 2,048 times u is 2,048 units
    // but 4,096 bytes; a cut at 4,095 would split the last character, so 4,094 remain. 1,024 times
    // g is also 4,096 bytes and drops a whole four-byte character, leaving 4,092.
    const struct {
        std::string text;
        size_t units; // UTF-16 units after Utf8ToText
        size_t bytes; // after TextToUtf8
        bool unitsWarn;
        bool bytesWarn;
    } cases[] = {
        {std::string(4095, 'a'), 4095, 4095, false, false},
        {std::string(4096, 'a'), 4095, 4095, true, true},
        {repeated(u, 2047) + "a", 2048, 4095, false, false},
        {repeated(u, 2048), 2048, 4094, false, true},         // cut before the last character
        {repeated(g, 1024), 2048, 4092, false, true},         // 4096 bytes: cut to whole characters
        {std::string(4094, 'a') + g, 4094, 4094, true, true}, // no half surrogate pair
        {std::string(), 0, 0, false, false},
    };
    for (const auto& c : cases) {
        sink.clear();
        const std::string text = Utf8ToText(c.text);
        // The converted text is held as UTF-8, so it goes back to UTF-16 to be counted. The prefix
        // check then shows that a cut removes the end and changes nothing before it.
        EXPECT_EQ(platform::utf16FromUtf8(text).size(), c.units);
        EXPECT_TRUE(c.text.starts_with(text));
        EXPECT_EQ(sink.records().size(), c.unitsWarn ? 1u : 0u);
        sink.clear();
        const std::string utf8 = TextToUtf8(c.text);
        EXPECT_EQ(utf8.size(), c.bytes);
        EXPECT_TRUE(c.text.starts_with(utf8));
        EXPECT_EQ(sink.records().size(), c.bytesWarn ? 1u : 0u);
    }
    sink.clear();
    // The box quotes the whole text, all 4,096 characters, not the shortened result.
    TextToUtf8(std::string(4096, 'b'));
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Too long: \"" + std::string(4096, 'b') + "\"");
    EXPECT_EQ(boxes[0].caption, "Warning");
    EXPECT_EQ(boxes[0].icon, MsgIcon::Warning);

    // Bytes that are not UTF-8 arrive as replacement characters.
    sink.clear();
    // The literal is split because a hex escape takes in every hex digit that follows: "\xffb"
    // would be one escape, not the byte 0xff and a "b".
    EXPECT_EQ(Utf8ToText("a\xff"
                         "b"),
              "a\ufffd"
              "b");
    EXPECT_TRUE(sink.records().empty());
}

TEST(EntryPath, RefusesPathsThatLeaveTheGameFolderOrBreakTheList) {
    // Both slashes separate components, and a component that is empty, "." or ".." refuses the
    // path, which also rules out leading, trailing and doubled separators. Dots within a longer
    // name are fine, as in "..a\b..".
    const struct {
        const char16_t* path;
        bool safe;
    } cases[] = {
        {u"readme.txt", true},   {u"data\\maps\\level 1.map", true},
        {u"data/maps/x", true},  {u"\u00fcber\\\u540d\u524d.txt", true},
        {u"..a\\b..", true},     {u"", false},
        {u"..\\evil", false},    {u"a\\..\\..\\evil", false},
        {u"a/../evil", false},   {u".", false},
        {u"a\\.\\b", false},     {u"\\evil", false},
        {u"/etc/evil", false},   {u"a\\\\b", false},
        {u"a\\", false},         {u"C:\\evil", false},
        {u"c:evil", false},      {u"a*b", false},
        {u"a\u0001b", false},    {u"a\nb", false},
        {u"a\u007fb", false},    {u"a\u0085b", false}, // C1 control
        {u"\u00e9:evil", false},                       // any letter before the colon
        {u"\u20ac:x", true},                           // a symbol is no drive letter
        {u"1:x", true},
    };
    for (const auto& c : cases) {
        const std::string path = platform::utf8FromUtf16(c.path);
        EXPECT_EQ(IsSafeEntryPath(path), c.safe) << path;
    }
    // Built with an explicit length, since a NUL would end the table's pointer-based strings early
    // and the character under test would be lost.
    EXPECT_FALSE(IsSafeEntryPath(std::string("\0a", 2)));
}

TEST(ProgressText, SpeedAndSizeTexts) {
    // Units are decimal and change at 1,000 and 1,000,000; megabytes get one decimal, so
    // 12,345,678 becomes 12.3.
    const struct {
        double speed;
        const char* text;
    } speeds[] = {{0, "0 B/s"},          {999, "999 B/s"},        {1000, "1 KB/s"},
                  {999'499, "999 KB/s"}, {1'000'000, "1.0 MB/s"}, {12'345'678, "12.3 MB/s"}};
    for (const auto& s : speeds)
        EXPECT_EQ(SpeedText(s.speed), s.text) << s.speed;

    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    // Amounts are rounded but the percentage is cut down: 2,999,999 of 3,000,000 reads as 3 MB yet
    // stays at 99%. Exactly 1,000,000,000 is still shown in MB, and one byte more switches to GB.
    // In the last row, multiplying by 100 in 64 bits would overflow.
    const struct {
        int64_t received, total;
        const char* text;
    } sizes[] = {
        {0, 3'000'000, "0 MB of 3 MB (0%)"},
        {1'500'000, 3'000'000, "2 MB of 3 MB (50%)"},
        {1'000'000'000, 2'000'000'000, "1000 MB of 2.0 GB (50%)"},
        {1'000'000'001, 2'000'000'000, "1.0 GB of 2.0 GB (50%)"},
        {2'999'999, 3'000'000, "3 MB of 3 MB (99%)"},
        {5'000, 0, "0 MB of 0 MB (0%)"}, // no division by zero
        {max, max, "9223372036.9 GB of 9223372036.9 GB (100%)"},
    };
    for (const auto& s : sizes)
        EXPECT_EQ(SizeText(s.received, s.total), s.text) << s.received;
    // max is odd, so this is a hair over 200% and is cut to 200; the result is not capped at 100.
    EXPECT_EQ(Percentage(max, max / 2), 200);
}

TEST(Requests, SingleAddressAndCompressedBatchList) {
    // Backslashes turn into slashes, other special characters are escaped byte by byte in UTF-8
    // (the u-umlaut gives %C3%BC), and ".bz2" is appended after the escaping.
    EXPECT_EQ(SingleRequestUrl("http://h/x/", "dir\\sub dir\\\u00fc+%.txt"),
              "http://h/x/dir/sub%20dir/%C3%BC%2B%25.txt.bz2");

    const std::string list = "a.txt.bz2*dir\\\xc3\xbc b.bin.bz2*c.bz2";
    const std::string packed = CompressList(list);
    // A bzip2 stream starts with "BZh" and its block size digit, here 9 for 900,000-byte blocks.
    ASSERT_TRUE(packed.starts_with("BZh9"));
    std::string unpacked(1024, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written, hence the
    // substr below.
    unsigned int length = 1024;
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(unpacked.data(), &length, const_cast<char*>(packed.data()),
                                         static_cast<unsigned>(packed.size()), 0, 0),
              BZ_OK);
    EXPECT_EQ(unpacked.substr(0, length), list);
}
