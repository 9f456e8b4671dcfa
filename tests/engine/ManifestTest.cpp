#include "engine/Manifest.h"
#include "engine/RunError.h"
#include "platform/MessageBox.h"
#include "support/FaultServer.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

} // namespace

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

    for (const char* text :
         {"", "0x67a1f3c0", "167a1f3c067a1f3c0", " 67a1f3c0", "67a1f3c0 ", "-1", "+1", "6g"}) {
        try {
            ReadStamp(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const RunError& error) {
            EXPECT_EQ(error.message(),
                      "'0x" + std::string(text) + "' is not a valid integer value");
        }
    }
}

TEST(Manifest, SizeAndEntryRules) {
    pugi::xml_document doc;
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
    EXPECT_FALSE(node);
    Digest empty{};
    ASSERT_TRUE(ParseDigest("d41d8cd98f00b204e9800998ecf8427e", empty));
    EXPECT_EQ(ReadEntry(doc.document_element().first_child().next_sibling()).hash, empty);
}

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
        EXPECT_EQ(EntryProblem(ReadEntry(node), node), c.problem) << c.element;
    }
}

TEST(Manifest, ParsingStopsAtTheFirstZeroByteAndKeepsWhatCameBeforeAnError) {
    pugi::xml_document doc;
    EXPECT_TRUE(ParseManifest(doc, std::string("<r><v timestamp='2'/></r>\0<garbage", 34)));
    EXPECT_STREQ(doc.document_element().first_child().attribute("timestamp").value(), "2");

    pugi::xml_document cut;
    const pugi::xml_parse_result result =
        ParseManifest(cut, "\xef\xbb\xbf<r><v timestamp='3'/><f path='a'/><f pa");
    EXPECT_FALSE(result);
    EXPECT_STREQ(cut.document_element().first_child().attribute("timestamp").value(), "3");
    EXPECT_STREQ(cut.document_element().first_child().next_sibling().attribute("path").value(),
                 "a");
}

TEST(InstallStamp, LocationLayoutAndShortFiles) {
    EXPECT_EQ(InstallStampPath("/games/Game/", "system\\game.exe"), "/games/Game/system/data.dat");
    EXPECT_EQ(InstallStampPath("/games/Game/", "game.exe"), "/games/Game/data.dat");

    testutil::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("data.dat");
    int64_t stamp = 99;
    ASSERT_TRUE(ReadInstallStamp(path, stamp));
    EXPECT_EQ(stamp, 0); // missing file

    WriteInstallStamp(path, 0x0102030405060708);
    EXPECT_EQ(testsupport::ReadFile(path), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    ASSERT_TRUE(ReadInstallStamp(path, stamp));
    EXPECT_EQ(stamp, 0x0102030405060708);
    WriteInstallStamp(path, -2); // truncates and rewrites
    EXPECT_EQ(testsupport::ReadFile(path), "\xfe" + std::string(7, '\xff'));

    testsupport::WriteFile(path, std::string("\xc0\xf3\xa1\x67", 4));
    ASSERT_TRUE(ReadInstallStamp(path, stamp));
    EXPECT_EQ(stamp, 0x67a1f3c0);
    testsupport::WriteFile(path, std::string("\x01\0\0\0\0\0\0\0\x09", 9));
    ASSERT_TRUE(ReadInstallStamp(path, stamp));
    EXPECT_EQ(stamp, 1);

    // A path under a regular file cannot be created.
    try {
        WriteInstallStamp(path + "/data.dat", 5);
        ADD_FAILURE() << "wrote under a regular file";
    } catch (const RunError& error) {
        EXPECT_TRUE(error.message().starts_with("Cannot create file \"" + path + "/data.dat\". "))
            << error.message();
    }
}
