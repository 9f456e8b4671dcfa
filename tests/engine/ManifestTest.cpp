/*
 * Checks how an update list becomes entries the engine can use, and how a folder remembers the
 * release it holds. Text goes through ParseManifest and SplitManifest, then ReadEntries collects
 * the entries and refuses the list with a message at a problem. ReadEntry itself is lenient and
 * leaves the judging to EntryProblem, so the two are tested apart. Stamps are hexadecimal text in
 * the list but eight little-endian bytes in the install stamp file. One test goes on to
 * DecodeWhole, where names that the reader lets through could still meet on disk.
 */
#include "engine/Manifest.h"
#include "engine/RunError.h"
#include "platform/MessageBox.h"
#include "support/FaultServer.h"
#include "support/TestUtil.h"
#include "transfer/DecodeAhead.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

// Both ends of the 64-bit range turn up as results: as stamps written with sixteen digits, and as
// the values that sizes too large or too small are held to.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

} // namespace

// A stamp is taken as the bits of a 64-bit number, so up to sixteen significant digits fit and the
// top bit makes it negative: "ffffffffffffffff" is -1. Code that orders stamps has to expect
// negative ones.
TEST(Manifest, StampIsReadAsHexadecimalAfterAnAddedPrefix) {
    const struct {
        const char* text;
        int64_t stamp;
    } good[] = {
        {"67a1f3c0", 0x67a1f3c0},
        {"0000000067a1f3c0", 0x67a1f3c0},
        {"67A1F3C0", 0x67a1f3c0},
        {"00000000067a1f3c0", 0x67a1f3c0}, // leading zeros are not significant
        {"0", 0},
        {"7fffffffffffffff", kMax},
        {"8000000000000000", kMin}, // sixteen digits from 8 up are negative
        {"ffffffffffffffff", -1},
    };
    for (const auto& c : good)
        EXPECT_EQ(ReadStamp(c.text), c.stamp) << c.text;

    // Refused are an empty text, a prefix of its own, seventeen significant digits, blanks on
    // either side, signs and a letter beyond f. Nothing is trimmed or cut to fit.
    for (const char* text :
         {"", "0x67a1f3c0", "167a1f3c067a1f3c0", " 67a1f3c0", "67a1f3c0 ", "-1", "+1", "6g"}) {
        try {
            ReadStamp(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const RunError& error) {
            // The message shows the text with the prefix already added, so "-1" is reported as
            // '0x-1' and a text that brought its own prefix shows it twice.
            EXPECT_EQ(error.message(),
                      "'0x" + std::string(text) + "' is not a valid integer value");
        }
    }
}

// ReadEntry turns odd attributes into values instead of raising an error. A size of -1 is read as
// it stands here; it is EntryProblem that later calls it invalid.
TEST(Manifest, SizeAndEntryRules) {
    pugi::xml_document doc;
    // Element names are case-sensitive, so "Critical" is an ordinary entry. For "once" the
    // attribute's presence counts, not its value: '0' and '' both set it. A size skips leading
    // blanks, stops at the first character that does not fit and is decimal unless it starts with
    // 0x: '0x5dc' is 1500, but '0755' is 755 and not octal.
    ASSERT_TRUE(doc.load_string(
        "<files><v timestamp='1'/>"
        "<critical path='bin\\core.dll' hash='D41D8CD98F00B204E9800998ECF8427E' size=' 1500'/>"
        "<Critical path='a' size='1500 words'/>"
        "<file path='b' once='0' size='0x5dc'/>"
        "<file path='c' once=''/>"
        "<file path='d' size='-1'/>"
        "<file path='e' size='+7'/>"
        "<file path='f' size='99999999999999999999'/>"
        "<file path='g' size='-99999999999999999999'/>"
        "<file path='h' size='0755'/>"
        "<file path='i' size='abc'/>"
        "<self path='\xc3\xbc&#x4e2d;\\x.exe'/>"
        "</files>"));
    const struct {
        const char* path;
        bool critical;
        bool once;
        int64_t size;
    } expected[] = {
        {"bin\\core.dll", true, false, 1500},
        {"a", false, false, 1500},
        {"b", false, true, 1500},
        {"c", false, true, 0},
        {"d", false, false, -1},
        {"e", false, false, 7},
        {"f", false, false, kMax},
        {"g", false, false, kMin},
        {"h", false, false, 755},
        {"i", false, false, 0},
        {"\xc3\xbc\xe4\xb8\xad\\x.exe", false, false, 0}, // "self" out of place: ordinary
    };
    // The first child is the stamp element, which is not an entry, so reading starts at its
    // sibling.
    pugi::xml_node node = doc.document_element().first_child().next_sibling();
    for (const auto& e : expected) {
        ASSERT_TRUE(node) << e.path;
        const File entry = ReadEntry(node);
        EXPECT_EQ(entry.path, e.path);
        EXPECT_EQ(entry.critical, e.critical) << e.path;
        EXPECT_EQ(entry.once, e.once) << e.path;
        EXPECT_EQ(entry.size, e.size) << e.path;
        node = node.next_sibling();
    }
    // No element is left over, so the table covers the whole list.
    EXPECT_FALSE(node);
    Digest empty{};
    // The list gives this hash in capitals and the digest here is parsed from small letters; they
    // must be equal, since letter case carries no meaning in a hash.
    ASSERT_TRUE(ParseDigest("d41d8cd98f00b204e9800998ecf8427e", empty));
    EXPECT_EQ(ReadEntry(doc.document_element().first_child().next_sibling()).hash, empty);
}

// An empty result means the entry can be used. The path is checked even when the attribute is
// missing, which reads as an empty path and is refused like one that leaves the folder.
TEST(Manifest, EntryProblemsNameWhatIsWrong) {
    const struct {
        const char* element;
        const char* problem; // empty: usable
    } cases[] = {
        {"<f path='a\\b.txt' hash='d41d8cd98f00b204e9800998ecf8427e' size='3'/>", ""},
        {"<f path='..\\b.txt' hash='d41d8cd98f00b204e9800998ecf8427e'/>",
         "Invalid path \"..\\b.txt\": it must stay inside the game folder."},
        {"<f hash='d41d8cd98f00b204e9800998ecf8427e'/>",
         "Invalid path \"\": it must stay inside the game folder."},
        {"<f path='a' hash='d41d8cd98f00b204e9800998ecf8427'/>",
         "Invalid hash \"d41d8cd98f00b204e9800998ecf8427\" of \"a\": it must be 32 hexadecimal "
         "digits."},
        {"<f path='a'/>", "Invalid hash \"\" of \"a\": it must be 32 hexadecimal digits."},
        // Bytes that are not UTF-8 are shown as the replacement character.
        {"<f path='a' hash='d41d\xff'/>",
         "Invalid hash \"d41d\xef\xbf\xbd\" of \"a\": it must be 32 hexadecimal digits."},
        {"<f path='a' hash='d41d8cd98f00b204e9800998ecf8427e' size='-1'/>",
         "Invalid size -1 of \"a\"."},
    };
    for (const auto& c : cases) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(c.element));
        const pugi::xml_node node = doc.first_child();
        // The node is passed beside the entry, and a hash that cannot be parsed is quoted in the
        // message as the list wrote it, here with 31 digits or none.
        EXPECT_EQ(EntryProblem(ReadEntry(node), node), c.problem) << c.element;
    }
}

// The third argument of EntryProblem asks for the stricter rules of a signed list. A length of '0'
// is valid there, as an empty file has one, so a missing or empty length must not be treated as
// zero.
TEST(Manifest, SignedEntriesNeedSha256AndLength) {
    const std::string sha = " sha256='" + std::string(64, 'a') + "'";
    const std::string md5 = " hash='d41d8cd98f00b204e9800998ecf8427e'";
    const struct {
        std::string element;
        std::string problem; // empty: usable
    } cases[] = {
        {"<f path='a'" + md5 + sha + " length='0'/>", ""},
        {"<f path='a'" + md5 + " length='0'/>",
         "Invalid or missing SHA-256 of \"a\": it must be 64 hexadecimal digits."},
        // Without a length nothing bounds what the stream decodes to.
        {"<f path='a'" + md5 + sha + "/>",
         "Invalid or missing length of \"a\": it must be a decimal number."},
        {"<f path='a'" + md5 + sha + " length='-1'/>",
         "Invalid or missing length of \"a\": it must be a decimal number."},
        {"<f path='a'" + md5 + sha + " length=''/>",
         "Invalid or missing length of \"a\": it must be a decimal number."},
    };
    for (const auto& c : cases) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(c.element.c_str()));
        const pugi::xml_node node = doc.first_child();
        // Each element is judged twice, with and without the signed rules, so the refusals above
        // come from those rules and not from a fault in the path or MD5.
        EXPECT_EQ(EntryProblem(ReadEntry(node), node, true), c.problem) << c.element;
        // An unsigned list needs neither.
        EXPECT_EQ(EntryProblem(ReadEntry(node), node), "") << c.element;
    }
}

// Two names clash when they match after backslash and slash are taken as the same and ASCII letter
// case is ignored. Whole paths are compared: "data\x" clashes neither with "x" nor with
// "data\x.txt".
TEST(Manifest, TwoEntriesForOneFileRefuseTheList) {
    const std::string md5 = "' hash='d41d8cd98f00b204e9800998ecf8427e'/>";
    const struct {
        const char* first;
        const char* second;
        bool refused;
    } cases[] = {
        {"data\\x", "data/x", true},
        {"data/x", "data\\x", true},
        {"a.txt", "a.txt", true},
        {"Data\\Readme.TXT", "data\\readme.txt", true},
        {"data\\x", "data\\x.txt", false},
        {"data\\x", "x", false},
        {"a\\b", "a_b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        pugi::xml_document doc;
        // Harmless entries stand before and after the pair, so the clash is found in the middle of
        // a list, and an accepted list must give all four entries.
        const std::string xml = "<r><f path='ok.txt" + md5 + "<f path='" + c.first + md5 +
                                "<f path='" + c.second + md5 + "<f path='z.txt" + md5 + "</r>";
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        std::vector<File> entries;
        const std::string problem =
            ReadEntries(doc.document_element().first_child(), true, entries);
        if (!c.refused) {
            EXPECT_EQ(problem, "");
            EXPECT_EQ(entries.size(), 4u);
            continue;
        }
        // Both names are shown, the later one first.
        EXPECT_EQ(problem, "Invalid path \"" + std::string(c.second) +
                               "\": it names the same file as \"" + c.first + "\".");
    }
}

// Names that differ beyond ASCII letter case pass the reader, yet are one file in a folder that
// ignores case: a stream decoded ahead never writes into a temporary that is already there.
TEST(Manifest, StreamsDecodedAheadNeverShareATemporary) {
    namespace fs = std::filesystem;
    testutil::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string content = "the second entry's content\n";
    // The entry's hash belongs to this very content and the stream below is its proper
    // compression. A failed decode in the loop can therefore come only from the name being taken,
    // as the success at the end confirms.
    File entry(false, false, "x", testsupport::Md5Hex(content), 0);
    AheadJob job;
    // The job holds a plain pointer to the entry, so the entry must outlive it.
    job.entry = &entry;
    job.input = std::make_shared<const std::string>(testsupport::Bz2Compress(content));
    job.output = AheadName(dir.filePath("x"));
    const std::string victim = dir.filePath("victim");
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link there" : "another job's file there");
        // Removing a link takes away the link and not its target, and a name that does not exist
        // is no error, so this also works on the first pass.
        fs::remove(job.output);
        if (link) {
            testsupport::WriteFile(victim, "victim\n");
            // The link leads to an existing file. Opening the name for writing in the ordinary way
            // would follow it and overwrite the victim.
            fs::create_symlink(victim, job.output);
        } else {
            testsupport::WriteFile(job.output, "the first entry's content\n");
        }
        int64_t decoded = 0;
        // Refusing is not enough: the file already there, or the one behind the link, must also
        // keep its content.
        EXPECT_FALSE(DecodeWhole(job, decoded));
        if (link)
            EXPECT_EQ(testsupport::ReadFile(victim), "victim\n");
        else
            EXPECT_EQ(testsupport::ReadFile(job.output), "the first entry's content\n");
    }
    // Once the name is free the stream is decoded there.
    fs::remove(job.output);
    // The same job is used again, so a refused decode leaves it fit for another try.
    int64_t decoded = 0;
    EXPECT_TRUE(DecodeWhole(job, decoded));
    EXPECT_EQ(testsupport::ReadFile(job.output), content);
}

// Where a list may carry something new that launchers reading only stamp, self and entries
// pass over: inside an element, or as an attribute. A new element among the entries is
// read as an entry and refuses the list.
TEST(Manifest, AdditionsInsideElementsLeaveTheListAsItWas) {
    const std::string md5 = " hash='d41d8cd98f00b204e9800998ecf8427e'";
    const std::string self = "<self path='Quellmarch'" + md5 + "/>";
    const std::string entry = "<file path='a.txt'" + md5 + " size='3'/>";
    const std::string removed = "<removed path='old.txt' timestamp='c8'/>";
    // The two refused lists differ in where the extra element stands, yet give the same message:
    // it is read as an entry in both places, and having no hash it fails there. Before self it
    // also takes the position in which self is recognised.
    const struct {
        const char* name;
        std::string xml;
        const char* problem; // empty: the list reads as the plain one
    } cases[] = {
        {"plain", "<files><version timestamp='c8'/>" + self + entry + "</files>", ""},
        {"elements inside the stamp element",
         "<files><version timestamp='c8'>" + removed + removed + "text</version>" + self + entry +
             "</files>",
         ""},
        {"elements inside self and an entry",
         "<files><version timestamp='c8'/><self path='Quellmarch'" + md5 + ">" + removed +
             "</self><file path='a.txt'" + md5 + " size='3'>" + removed + "</file></files>",
         ""},
        {"unknown attributes",
         "<files new='1'><version timestamp='c8' new='1'/><self new='1' path='Quellmarch'" + md5 +
             "/><file new='1' path='a.txt'" + md5 + " size='3'/></files>",
         ""},
        {"an element after the entries",
         "<files><version timestamp='c8'/>" + self + entry + removed + "</files>",
         "Invalid hash \"\" of \"old.txt\": it must be 32 hexadecimal digits."},
        {"an element between the stamp and self",
         "<files><version timestamp='c8'/>" + removed + self + entry + "</files>",
         "Invalid hash \"\" of \"old.txt\": it must be 32 hexadecimal digits."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pugi::xml_document doc;
        ASSERT_TRUE(ParseManifest(doc, c.xml));
        const ManifestParts parts = SplitManifest(doc);
        // The stamp is readable in the refused lists as well, because the fault lies in the
        // entries behind it.
        EXPECT_EQ(ReadStamp(parts.stamp.attribute("timestamp").value()), 0xc8);
        std::vector<File> entries;
        EXPECT_EQ(ReadEntries(parts.firstEntry, true, entries), c.problem);
        // For a refused list the message is the whole result; self and the entries are compared
        // just for lists that read as the plain one.
        if (*c.problem != '\0')
            continue;
        ASSERT_TRUE(parts.self);
        EXPECT_STREQ(parts.self.attribute("path").value(), "Quellmarch");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].path, "a.txt");
        EXPECT_EQ(entries[0].size, 3);
    }
}

TEST(Manifest, ParsingStopsAtTheFirstZeroByteAndKeepsWhatCameBeforeAnError) {
    pugi::xml_document doc;
    // The length is given because a string built from the literal alone would end at the zero
    // byte, and the text after it would never reach the parser.
    EXPECT_TRUE(ParseManifest(doc, std::string("<r><v timestamp='2'/></r>\0<garbage", 34)));
    EXPECT_STREQ(doc.document_element().first_child().attribute("timestamp").value(), "2");

    pugi::xml_document cut;
    // The text starts with a UTF-8 byte order mark and breaks off inside its second entry. The
    // result reports the error, but the stamp and the entry completed before the break stay in the
    // document, so a caller must check the result and not just look for content.
    const pugi::xml_parse_result result =
        ParseManifest(cut, "\xef\xbb\xbf<r><v timestamp='3'/><f path='a'/><f pa");
    EXPECT_FALSE(result);
    EXPECT_STREQ(cut.document_element().first_child().attribute("timestamp").value(), "3");
    EXPECT_STREQ(cut.document_element().first_child().next_sibling().attribute("path").value(),
                 "a");
}

TEST(InstallStamp, LocationLayoutAndShortFiles) {
    // The stamp file stands beside the program the path names, in its subfolder if it has one, and
    // the list's backslash becomes a slash.
    EXPECT_EQ(InstallStampPath("/games/Game/", "system\\game.exe"), "/games/Game/system/data.dat");
    EXPECT_EQ(InstallStampPath("/games/Game/", "game.exe"), "/games/Game/data.dat");

    testutil::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("data.dat");
    // Starting from 99 shows that a missing file sets the stamp to 0 and counts as success, rather
    // than leaving the variable as it was.
    int64_t stamp = 99;
    ASSERT_TRUE(ReadInstallStamp(path, stamp));
    EXPECT_EQ(stamp, 0); // missing file

    // The lowest byte is written first, so 0x0102030405060708 begins with 08 in the file.
    WriteInstallStamp(path, 0x0102030405060708);
    EXPECT_EQ(testsupport::ReadFile(path), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    ASSERT_TRUE(ReadInstallStamp(path, stamp));
    EXPECT_EQ(stamp, 0x0102030405060708);
    WriteInstallStamp(path, -2); // truncates and rewrites
    EXPECT_EQ(testsupport::ReadFile(path), "\xfe" + std::string(7, '\xff'));

    // A file of fewer than eight bytes is still read, with the missing high bytes as zero: c0 f3
    // a1 67 gives 0x67a1f3c0.
    testsupport::WriteFile(path, std::string("\xc0\xf3\xa1\x67", 4));
    ASSERT_TRUE(ReadInstallStamp(path, stamp));
    EXPECT_EQ(stamp, 0x67a1f3c0);
    // Bytes after the eighth are ignored. The explicit length is needed because the text contains
    // zero bytes.
    testsupport::WriteFile(path, std::string("\x01\0\0\0\0\0\0\0\x09", 9));
    ASSERT_TRUE(ReadInstallStamp(path, stamp));
    EXPECT_EQ(stamp, 1);

    // A path under a regular file cannot be created.
    try {
        // By now the path is a regular file from the steps above. Unlike a missing file on
        // reading, a failed write is an error the caller has to handle.
        WriteInstallStamp(path + "/data.dat", 5);
        ADD_FAILURE() << "wrote under a regular file";
    } catch (const RunError& error) {
        EXPECT_TRUE(error.message().starts_with("Cannot create file \"" + path + "/data.dat\". "))
            << error.message();
    }
}

// Writing must put a new regular file in the link's place. Following the link would overwrite the
// victim, or create it where the link dangles.
TEST(InstallStamp, PlantedLinkIsReplacedNotFollowed) {
    namespace fs = std::filesystem;
    testutil::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("data.dat");
    const std::string victim = dir.filePath("victim.txt");
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
        // The second pass starts clean: both the stamp file and the victim of the first pass have
        // to go, or the link could not be created and would not dangle.
        fs::remove(path);
        fs::remove(victim);
        if (!dangling)
            testsupport::WriteFile(victim, "not a stamp\n");
        fs::create_symlink(victim, path);

        WriteInstallStamp(path, 0x0102030405060708);
        EXPECT_FALSE(fs::is_symlink(path));
        EXPECT_EQ(testsupport::ReadFile(path), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
        if (dangling)
            EXPECT_FALSE(fs::exists(victim));
        else
            EXPECT_EQ(testsupport::ReadFile(victim), "not a stamp\n");
        // Nothing left beside it.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        // With a dangling link just the stamp file may remain, otherwise that and the victim. A
        // temporary left behind by the write would raise the count.
        EXPECT_EQ(names.size(), dangling ? 1u : 2u) << testutil::join(names, ", ");
    }
}
